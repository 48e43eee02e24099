// Finding the app's local service and calling it over loopback HTTP/1.1 with a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/base/descriptor.hpp"
#include "core/base/files.hpp"
#include "core/base/home.hpp"
#include "core/base/text.hpp"
#include "plugin/plugin.hpp"

namespace vellomar::plugin {
namespace {

// Rounds down, so a remainder under one millisecond already counts as passed. The floor at 0
// matters because poll() takes a negative timeout as "wait forever".
int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready for `events`, or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // A signal can cut poll() short with EINTR, and each turn then recomputes what is left, so
  // interruptions cannot stretch the wait beyond the deadline.
  for (;;) {
    int left = millis_left(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, left);
    // Also true when poll() reports only an error or a hang-up, so the caller must learn the real
    // state from its next call on the socket.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool connect_loopback(int fd, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  // A non-blocking connect normally reports EINPROGRESS and finishes later. Writability says only
  // that the attempt has ended; SO_ERROR then tells whether it succeeded, since a refused
  // connection wakes poll() too.
  if (errno != EINPROGRESS) return false;
  if (!wait_for(fd, POLLOUT, deadline)) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a connection the service has closed into an EPIPE error;
    // without it SIGPIPE would end the process by default. A send may take only part of the bytes,
    // so the sent part is cut off and the loop goes on with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the bytes so far hold a whole reply: the head and as much body as it announces (or the
// last chunk). A reply without either ends when the service closes the connection.
bool reply_complete(const std::string& reply) {
  auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = ascii_lower(std::string_view(reply).substr(0, head_end));
  if (head.find("transfer-encoding:") != std::string::npos && head.find("chunked") != std::string::npos) {
    // The 9 is the 4 bytes of the blank line plus the 5 of the last chunk. Without the size test,
    // a head that itself ends in "0", such as "timeout=0", would match together with its own blank
    // line before any body had come.
    return reply.size() >= head_end + 9 && reply.compare(reply.size() - 5, 5, "0\r\n\r\n") == 0;
  }
  // The leading line break ties the match to the start of a header line, so "x-content-length:"
  // doesn't count. The name with that break is 17 characters, hence the offset below. With the
  // head ending at 80 and a length of 20, the reply is whole at 104 bytes.
  auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  return reply.size() >= head_end + 4 + length;
}

// The service's reply: until it is whole or the service closes the connection.
std::optional<std::string> read_reply(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // The limit counts head and body together, and going over it drops the whole reply instead
      // of cutting it.
      if (out.size() > kReplyLimit) return std::nullopt;
      if (reply_complete(out)) return out;
    } else if (n == 0) {
      // The close may have come too early. ok_body() finds that out: it refuses a missing head, a
      // body shorter than its announced length and a chunked body without its last chunk.
      return out;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

// Each chunk is a hex size line, that many bytes and a line break: "4\r\nabcd\r\n0\r\n\r\n" gives
// "abcd". strtoul stops at the first character that is not a hex digit, so an extension after ";"
// is ignored, and whatever follows the zero size is not read.
std::optional<std::string> decode_chunked(std::string_view body) {
  std::string out;
  for (;;) {
    auto line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string size_text(body.substr(0, line_end));
    char* end = nullptr;
    unsigned long size = std::strtoul(size_text.c_str(), &end, 16);
    if (end == size_text.c_str()) return std::nullopt;
    body.remove_prefix(line_end + 2);
    if (size == 0) return out;
    if (body.size() < size + 2) return std::nullopt;
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

// The body of a 200 reply, none for anything else.
std::optional<std::string> ok_body(const std::string& reply) {
  auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  std::string_view head(reply.data(), head_end);
  std::string_view body(reply.data() + head_end + 4, reply.size() - head_end - 4);
  auto status_end = head.find("\r\n");
  std::string_view status = head.substr(0, status_end);
  // The first space must be the one that starts " 200": in "HTTP/1.1 200 OK" both searches give 8,
  // while a 404 whose reason text mentions 200 gives two different places.
  if (status.substr(0, 5) != "HTTP/" || status.find(" 200") != status.find(' ')) return std::nullopt;
  std::optional<std::size_t> length;
  bool chunked = false;
  // Walks the header lines by cutting off the line before each one. The last line has no line
  // break after it, so the search gives npos and ends the loop.
  while (status_end != std::string_view::npos) {
    head.remove_prefix(status_end + 2);
    status_end = head.find("\r\n");
    std::string line = ascii_lower(head.substr(0, status_end));
    if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
    if (line.rfind("transfer-encoding:", 0) == 0 && line.find("chunked") != std::string::npos) chunked = true;
  }
  // Chunked framing wins over a length when both are given. With a length alone, bytes past it are
  // dropped; with neither, the body is all that came before the close.
  if (chunked) return decode_chunked(body);
  if (length) {
    if (body.size() < *length) return std::nullopt;
    body = body.substr(0, *length);
  }
  return std::string(body);
}

// Accepts only visible ASCII, 33 to 126. The token is pasted into a header line of the request,
// where a line break would end that header and start another.
bool usable_token(const std::string& token) {
  if (token.empty()) return false;
  for (unsigned char c : token) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

}  // namespace

std::optional<Service> find_service() {
  auto found = daemon_file_path();
  if (!found) return std::nullopt;
  const fs::path& path = *found;
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kDiscoveryFileLimit || ec) return std::nullopt;
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& file = *parsed;
  auto port = file.find("port");
  auto token = file.find("token");
  if (port == file.end() || !port->is_number_unsigned() || token == file.end() || !token->is_string()) {
    return std::nullopt;
  }
  auto port_number = port->get<std::uint64_t>();
  // The range is checked on the 64-bit value, because the cast to 16 bits further down would turn
  // 65537 into port 1.
  if (port_number == 0 || port_number > 65535 || !usable_token(token->get<std::string>())) return std::nullopt;
  // A file left behind by a run that was killed names a process that is gone.
  auto pid = file.find("pid");
  if (pid != file.end() && pid->is_number_unsigned()) {
    auto pid_number = pid->get<std::uint64_t>();
    // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH rules the
    // file out: EPERM means the process lives under another user. The bounds keep the cast within
    // pid_t and keep out 0, which would address the caller's own process group. A file without a
    // usable pid is still accepted.
    if (pid_number > 0 && pid_number < (1u << 31) && ::kill(static_cast<pid_t>(pid_number), 0) != 0 && errno == ESRCH) {
      return std::nullopt;
    }
  }
  return Service{static_cast<std::uint16_t>(port_number), token->get<std::string>()};
}

std::optional<Json> call_service(const Service& service, const std::string& path, const Json& body,
                                 Clock::time_point deadline) {
  // The socket has to be non-blocking, or connect, send and recv could hang past the deadline. All
  // three steps share the one deadline, so it bounds the whole exchange and not each step.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0 || !connect_loopback(socket.get(), service.port, deadline)) return std::nullopt;
  const std::string payload = dump_compact(body);
  const std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) + "\r\nAuthorization: Bearer " +
      service.token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
      "\r\nConnection: close\r\n\r\n" + payload;
  if (!send_all(socket.get(), request, deadline)) return std::nullopt;
  auto reply = read_reply(socket.get(), deadline);
  if (!reply) return std::nullopt;
  auto reply_body = ok_body(*reply);
  if (!reply_body) return std::nullopt;
  auto parsed = parse_json(*reply_body);
  // A JSON reply that isn't an object is refused like any other failure, so callers can look up
  // keys directly but cannot tell the failures apart.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

}  // namespace vellomar::plugin
