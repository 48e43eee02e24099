/*
 * Each connection gets its own thread: the accept loop starts a worker, which parses requests,
 * appends each to a shared list and then takes the next reply from a shared queue. One mutex
 * guards the queue, the list and the connection count, and a condition variable tells waiting
 * tests that a request was recorded. The queue belongs to the whole server, so a test must queue a
 * reply before sending the request that needs it, or the request gets a 500. Every endless wait
 * also polls a stop pipe, whose write end the destructor closes before joining the threads.
 */
#include "account_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vellomar::test {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// *port. The socket isn't listening yet, and the caller owns the descriptor.
int bound_socket(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a client that has hung up
// into an error return; otherwise SIGPIPE could end the test process.
void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> SeenRequest::header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// extra_headers goes in as it is, so each header in it must end with its own CRLF: the blank line
// before the body follows at once.
std::string reply_bytes(int status, const std::string& body, const std::string& content_type,
                        const std::string& extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
  return out;
}

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  int fd = bound_socket(&port);
  ::close(fd);  // bound but never listening, then closed: connections are refused
  return port;
}

AccountServer::AccountServer() {
  // Listening starts before the constructor returns, so a client can connect at once and wait in
  // the backlog until the acceptor gets to it.
  m_listen = bound_socket(&m_port);
  ::listen(m_listen, 16);
  if (::pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  m_acceptor = std::thread([this] { accept_loop(); });
}

AccountServer::~AccountServer() {
  ::close(m_stop[1]);  // wakes every thread that polls the stop pipe
  // The acceptor is joined first because it adds to m_workers; after that the list no longer
  // changes and can be walked without the lock.
  m_acceptor.join();
  for (auto& t : m_workers) t.join();
  ::close(m_stop[0]);
  ::close(m_listen);
}

std::string AccountServer::base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void AccountServer::reply(int status, const std::string& body, const std::string& content_type) {
  reply_raw({reply_bytes(status, body, content_type)});
}

void AccountServer::reply_raw(ScriptedReply reply) {
  std::lock_guard lock(m_lock);
  m_replies.push_back(std::move(reply));
}

std::vector<SeenRequest> AccountServer::requests() const {
  std::lock_guard lock(m_lock);
  return m_seen;
}

// Returns false when the time runs out first. Requests recorded before the call count too.
bool AccountServer::wait_for_requests(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, wait, [&] { return m_seen.size() >= count; });
}

std::size_t AccountServer::connections() const {
  std::lock_guard lock(m_lock);
  return m_connections;
}

std::optional<ScriptedReply> AccountServer::next_reply() {
  std::lock_guard lock(m_lock);
  if (m_replies.empty()) return std::nullopt;
  ScriptedReply r = std::move(m_replies.front());
  m_replies.pop_front();
  return r;
}

void AccountServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Stopping is checked before accepting, so a connection that arrives during shutdown gets no
    // worker.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(m_lock);
      ++m_connections;
      m_workers.emplace_back([this, fd] { serve(fd); });
    }
  }
}

// Reads requests on one connection (keep-alive) and answers each in turn.
void AccountServer::serve(int fd) {
  std::string in;
  // Appends whatever has arrived to `in`. False means the server is stopping, the client has
  // closed or the read failed, and the callers then drop the connection.
  auto fill = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) return false;
    char buffer[8192];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    in.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  // A sleep that the destructor can cut short: true when the server is stopping, false when the
  // whole wait has passed.
  auto stopped_within = [&](std::chrono::milliseconds wait) {
    pollfd stop{m_stop[0], POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(wait.count())) > 0;
  };
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return (void)::close(fd);
    }
    SeenRequest req;
    std::string head = in.substr(0, end);
    // What follows the blank line stays in `in`: it is the start of the body or of the next
    // request.
    in.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::size_t sp1 = request_line.find(' ');
    std::size_t sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A header sent twice keeps only its last value.
        req.headers[lower(line.substr(0, colon))] = value;
      }
      pos = next + 2;
    }
    std::size_t length = 0;
    if (auto cl = req.header("content-length")) length = std::stoul(*cl);
    while (in.size() < length) {
      if (!fill()) return (void)::close(fd);
    }
    req.body = in.substr(0, length);
    in.erase(0, length);
    {
      std::lock_guard lock(m_lock);
      // Recorded before the reply goes out, so a test that has its answer finds the request in
      // requests() without waiting.
      m_seen.push_back(req);
    }
    m_changed.notify_all();

    auto reply = next_reply();
    if (!reply) reply = ScriptedReply{reply_bytes(500, "no reply scripted", "text/plain")};
    if (reply->delay.count() > 0 && stopped_within(reply->delay)) return (void)::close(fd);
    send_all(fd, reply->bytes);
    if (reply->hang) {
      stopped_within(std::chrono::hours(1));
      return (void)::close(fd);
    }
    if (reply->close) return (void)::close(fd);
  }
}

}  // namespace vellomar::test
