#pragma once
// What the update tests build releases from: real minisign keys and signatures (the minisign
// program), ustar archives written entry by entry (so that unsafe ones can be made too), Brotli,
// and a loopback HTTP server that serves manifests and archives and can break off a download.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellomar::test {

namespace fs = std::filesystem;

std::string base64(std::string_view bytes);

// A minisign key pair made without a password.
struct SigningKey {
  fs::path secret;
  std::string setting;  // the public-key file as the build's setting: its Base64 text
};
SigningKey make_signing_key(const fs::path& folder);

enum class SigForm { Prehashed, Legacy };
// The .minisig file of `bytes` (Base64, as the manifest carries it).
std::string sign(const SigningKey& key, const std::string& bytes, SigForm form = SigForm::Prehashed,
                 const std::string& trusted_comment = "vellomar-pro release");

struct TarEntry {
  TarEntry(std::string name, char type = '0', std::string data = "", std::string link = "", unsigned mode = 0644)
      : name(std::move(name)), type(type), data(std::move(data)), link(std::move(link)), mode(mode) {}
  std::string name;
  char type;
  std::string data;
  std::string link;
  unsigned mode;
};
std::string tar_archive(const std::vector<TarEntry>& entries);
std::string brotli(const std::string& bytes);

// A whole release: release.json with this version, bin/vellomar-pro printing `program_says`,
// and a resource file; Brotli-compressed.
std::string release_archive(const std::string& version, const std::string& program_says = "new");

class LoopbackServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::optional<std::size_t> cut_after;  // send this many body bytes, then close
  };

  LoopbackServer();
  ~LoopbackServer();

  std::string url(const std::string& path) const;
  void set(const std::string& path, Answer answer);
  // How many requests each path has had.
  int hits(const std::string& path) const;
  int total_hits() const;

 private:
  void serve();

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::map<std::string, Answer> m_answers;
  std::map<std::string, int> m_hits;
  std::thread m_thread;
};

}  // namespace vellomar::test
