/*
 * Builds signed, compressed releases in memory and serves them over HTTP from a background thread.
 * Entries become tar blocks, the blocks are compressed, and sign passes bytes through files beside
 * the secret key because minisign works on files. A failing command, compression or socket setup
 * throws, so a test stops there instead of going on with half a release. Callers and the server
 * thread share the answer table and hit counts under one mutex.
 */
#include "release_kit.hpp"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/base/json.hpp"
#include "support/support.hpp"

namespace vellomar::test {
namespace {

// The shell parses the command, so callers put paths in single quotes, and no path or trusted
// comment may contain one itself.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Writes len - 1 zero-padded digits and leaves the field's last byte as the NUL already in the
// header. Size 700 in a 12-byte field becomes 00000001274. The value must fit in len - 1 octal
// digits, since only the leading ones are copied.
void put_octal(std::string& header, std::size_t at, std::size_t len, std::uint64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", int(len - 1), static_cast<unsigned long long>(value));
  std::memcpy(header.data() + at, buf, len - 1);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return; SIGPIPE would end the whole test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(std::size_t(n));
  }
}

}  // namespace

std::string base64(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte above 127 would otherwise spread ones over the
    // higher bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  // One or two bytes are left over and the missing bits count as zero: "M" gives "TQ==" and "Ma"
  // gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

SigningKey make_signing_key(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path pub = folder / "key.pub", sec = folder / "key.sec";
  // -W skips the password prompt, which would hang a test run, and -f lets a second call on the
  // same folder replace the pair.
  run("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null");
  return SigningKey{sec, base64(read_file(pub))};
}

std::string sign(const SigningKey& key, const std::string& bytes, SigForm form, const std::string& trusted_comment) {
  fs::path folder = key.secret.parent_path();
  // Both file names are fixed, so each call overwrites the last one's files, and two threads must
  // not sign with keys from the same folder at once.
  fs::path file = folder / "signed", sig = folder / "signed.minisig";
  write_file(file, bytes);
  run(std::string("minisign -S") + (form == SigForm::Legacy ? " -l" : "") + " -s '" + key.secret.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "' >/dev/null");
  return base64(read_file(sig));
}

std::string tar_archive(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    std::string header(512, '\0');
    // Longer names are cut at 100 bytes, the width of the field. Nothing else about a name, link
    // or type is checked.
    std::memcpy(header.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    put_octal(header, 100, 8, e.mode);
    put_octal(header, 108, 8, 0);
    put_octal(header, 116, 8, 0);
    put_octal(header, 124, 12, e.data.size());
    put_octal(header, 136, 12, 0);
    header[156] = e.type;
    std::memcpy(header.data() + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    // The literal is split so that the zeros of the version don't join the escape before them and
    // become one octal character.
    std::memcpy(header.data() + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is taken with its own field read as spaces, so this must come after every other
    // field is filled in.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", sum & 0777777);
    // Six digits and a NUL are copied; the eighth byte keeps its space.
    std::memcpy(header.data() + 148, buf, 7);
    out += header;
    out += e.data;
    // Pads to a full block: 700 bytes need 324 more. The outer remainder keeps a size of 0 or 512
    // from getting an extra block.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of the archive.
  out.append(1024, '\0');
  return out;
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // Goes in as the room available and comes back as the length written, to which the buffer is
  // then trimmed.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

// program_says goes into the shell script unquoted, so it should be plain words. The share folders
// get no entries of their own, which leaves their creation to the unpacker.
std::string release_archive(const std::string& version, const std::string& program_says) {
  std::string release = dump_compact(Json{{"identifier", "dev.vellomar.pro"}, {"version", version}});
  return brotli(tar_archive({
      {"./", '5', "", "", 0755},
      {"release.json", '0', release, "", 0644},
      {"bin/", '5', "", "", 0755},
      {"bin/vellomar-pro", '0', "#!/bin/sh\necho " + program_says + "\n", "", 0755},
      {"share/vellomar-pro/about.txt", '0', "release " + version + "\n", "", 0644},
  }));
}

LoopbackServer::LoopbackServer() {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one and getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("couldn’t start the loopback server");
  }
  m_port = ntohs(addr.sin_port);
  // Started last, once the socket is listening and the port is known, so a client can connect as
  // soon as the constructor returns.
  m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  m_stop = true;
  // The thread notices m_stop after at most one 50 ms poll when idle. It must be finished before
  // the socket it polls is closed.
  m_thread.join();
  ::close(m_listen);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackServer::set(const std::string& path, Answer answer) {
  std::lock_guard lock(m_lock);
  m_answers[path] = std::move(answer);
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(m_lock);
  // Uses find, because indexing would add an entry for a path nobody has asked for.
  auto it = m_hits.find(path);
  return it == m_hits.end() ? 0 : it->second;
}

int LoopbackServer::total_hits() const {
  std::lock_guard lock(m_lock);
  int n = 0;
  for (const auto& [path, count] : m_hits) n += count;
  return n;
}

// One request per connection: read the head, answer, close.
void LoopbackServer::serve() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    // The head can arrive in several pieces, so reading goes on until the blank line or until the
    // client stops sending.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, std::size_t(n));
    }
    std::string path;
    if (auto sp = request.find(' '); sp != std::string::npos) {
      // Takes what lies between the first two spaces: "GET /a HTTP/1.1" gives "/a".
      path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    }
    Answer answer{404, "", std::nullopt};
    {
      // The answer is copied under the lock and sent after it is released, so a slow client
      // doesn't block set or hits. Unknown paths are counted too and get the 404.
      std::lock_guard lock(m_lock);
      ++m_hits[path];
      if (auto it = m_answers.find(path); it != m_answers.end()) answer = it->second;
    }
    // Content-Length states the full body size even when cut_after is set. With 100 bytes cut
    // after 40, the client is promised 100 and sees the connection close early.
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                       " X\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    send_all(fd, head);
    send_all(fd, std::string_view(answer.body).substr(0, answer.cut_after.value_or(answer.body.size())));
    ::close(fd);
  }
}

}  // namespace vellomar::test
