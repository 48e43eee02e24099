/*
 * Speaks just enough HTTP/1.1 over a loopback socket for tests to send raw bytes and take answers
 * apart. Received bytes gather in m_in through fill(); answer() cuts one head and body off its
 * front and leaves the surplus for the next call, and rest() hands over what remains. A read's
 * wait becomes a fixed deadline first, so many small reads cannot stretch it.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace vellomar::test {

namespace {
// What is left of a wait, rounded up: a wait of under a millisecond still polls.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  // With 0.3 ms left this gives 1, where truncation would give 0 and end the wait early; zero or
  // less means the deadline has passed.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}
}  // namespace

HttpConnection::HttpConnection(std::uint16_t port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (m_fd >= 0) ::close(m_fd);
}

bool HttpConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; otherwise SIGPIPE would by default end the process.
    ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends the bytes of one read to m_in. False covers a passed deadline, a failed poll or read,
// and a peer that has closed; callers cannot tell these apart.
bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
  auto left = time_left(deadline);
  if (left.count() <= 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[65536];
  ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  m_in.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<HttpAnswer> HttpConnection::answer(std::chrono::milliseconds wait) {
  if (m_fd < 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t end;
  while ((end = m_in.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string head = m_in.substr(0, end);
  m_in.erase(0, end + 4);
  HttpAnswer out;
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // Nine characters of "HTTP/1.1 " and three of status make the minimum of 12: "HTTP/1.1 204"
  // passes and yields 204.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.1 ")) return std::nullopt;
  out.status = std::stoi(status_line.substr(9, 3));
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t next = head.find("\r\n", at);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(at, next - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Lower case lets the content-length lookup below work however the peer wrote the name; a
      // repeated header keeps its last value.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out.headers[name] = value;
    }
    at = next + 2;
  }
  // Without the header the length counts as 0, and any body bytes stay in m_in for rest() or the
  // next answer().
  std::size_t length = out.headers.count("content-length") ? std::stoul(out.headers["content-length"]) : 0;
  // A 100 Continue has no body and is followed by the real answer.
  while (m_in.size() < length) {
    if (!fill(deadline)) return std::nullopt;
  }
  out.body = m_in.substr(0, length);
  m_in.erase(0, length);
  return out;
}

bool HttpConnection::closed_by_peer(std::chrono::milliseconds wait) {
  if (m_fd < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = time_left(deadline);
    if (left.count() <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    // Bytes that arrive here are thrown away, not added to m_in; only an end of stream or a read
    // error counts as closed.
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

std::string HttpConnection::rest(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (m_fd >= 0 && fill(deadline)) {
  }
  return std::exchange(m_in, {});
}

std::string request_bytes(const std::string& method, const std::string& target, const std::vector<Header>& headers,
                          const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool has_length = false;
  for (const Header& h : headers) {
    std::string name = h.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length" || name == "transfer-encoding") has_length = true;
    out += h.name + ": " + h.value + "\r\n";
  }
  // A body of "abc" gets "Content-Length: 3" unless the caller's headers already frame it, so a
  // test can send a length of its own choosing.
  if (!body.empty() && !has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

std::optional<HttpAnswer> http_exchange(std::uint16_t port, const std::string& bytes) {
  HttpConnection connection(port);
  if (!connection.connected() || !connection.send(bytes)) return std::nullopt;
  return connection.answer();
}

std::optional<HttpAnswer> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       std::vector<Header> headers, const std::string& body) {
  headers.push_back({"Connection", "close"});
  headers.push_back({"Content-Length", std::to_string(body.size())});
  HttpConnection connection(port);
  if (!connection.connected()) return std::nullopt;
  // A service may answer and close before it has read the whole body: the answer still counts.
  connection.send(request_bytes(method, target, headers, body));
  auto answer = connection.answer();
  // With no length given the body runs until the peer closes, so rest() collects what answer()
  // left; the "Connection: close" header asks for that close.
  if (answer && !answer->headers.contains("content-length")) answer->body += connection.rest();
  return answer;
}

}  // namespace vellomar::test
