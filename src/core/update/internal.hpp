#pragma once
// The self-updater's parts, for the commands in update.cpp and for the tests: the version rule,
// the minisign check, the HTTP fetch, the release manifest, the archive and the replacement of
// the installed application folder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace vellomar {
struct App;
}

namespace vellomar::update {

namespace fs = std::filesystem;

// ---- Semantic versions (semver.org 2.0.0) ----

// Numbers are kept as their digits (no leading zeros), so no size limits them.
struct SemVer {
  std::string major, minor, patch;
  std::vector<std::string> pre;  // the pre-release identifiers, empty for a release
  std::string build;             // build metadata: kept, never compared
};

// A leading "v" is allowed ("v1.2.3"); anything else off the grammar is none.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 as a ranks below, with or above b; build metadata does not count.
int compare_semver(const SemVer& a, const SemVer& b);

// ---- minisign (Ed25519) ----

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The build's key setting: the Base64 text of the two-line minisign public-key file. A failure
// says what is wrong with it ("it is empty").
Result<PublicKey> parse_public_key(std::string_view setting);
// Checks a signature (the Base64 text of a four-line .minisig file) over exactly `bytes`, as
// minisign does: the key id, the signature ("Ed" over the bytes, "ED" over their BLAKE2b-512
// hash), then the global signature over the signature and the trusted comment.
Result<void> verify_signature(const PublicKey& key, std::string_view signature, std::string_view bytes);

// ---- HTTP ----

// https, or http to this computer only (127.0.0.0/8, ::1, localhost).
Result<void> check_address(const std::string& url);

struct Fetched {
  long status = 0;
  std::string body;
};
// One GET on the program's HTTP client; blocking. A body over `max_bytes` is an error, and so is a transfer that
// takes longer than `timeout_secs` (0: no limit but a stalled transfer's). Redirects are followed
// to https addresses only.
Result<Fetched> http_get(const std::string& url, std::size_t max_bytes, const std::string& user_agent,
                         long timeout_secs);

// ---- The release manifest ----

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the archive
  std::string signature;  // its .minisig file, Base64
};

// This machine's key in the manifest's "platforms" ("linux-x86_64", "linux-aarch64").
std::string platform_key();

// The release the manifest offers to `running`, none when it offers nothing newer.
Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& running, std::string_view platform);

// ---- The archive ----

// Unpacks a ustar archive into `folder` (which exists and is empty). Every name stays inside
// the folder: no absolute names, no "..", no entry through or beside a link, no link leading
// out; only files, folders and links.
Result<void> unpack_tar(std::string_view tar, const fs::path& folder);
// Brotli-decompresses a release archive, with a cap on the result.
Result<std::string> decompress_release(std::string_view compressed);

// ---- The installed application ----

inline constexpr const char* kReleaseFile = "release.json";
inline constexpr const char* kProgramPath = "bin/vellomar-pro";

// installed_app_folder (update.hpp) accepts a folder when this holds.
Result<void> check_app_folder(const fs::path& folder);

// Unpacks the (already verified) archive beside the application folder, checks that it is this
// program's release `version`, and swaps it in with one rename; the old tree is removed.
// Returns the new program's path.
Result<fs::path> replace_app_folder(const fs::path& app_folder, std::string_view archive, const SemVer& version);

// Ends the program through the shell's exit (its exit steps run first) and, once the process
// has ended, runs `program` in its place. Tests put a seam in its stead.
void request_restart(App& app, const fs::path& program);

}  // namespace vellomar::update
