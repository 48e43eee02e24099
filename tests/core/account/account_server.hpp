#pragma once
// A loopback HTTP/1.1 server that plays the account service in tests: it records every request
// (method, target, headers, body) and answers each with the next scripted reply, in order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellomar::test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct ScriptedReply {
  std::string bytes;                   // sent as they are
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool hang = false;                   // then keep the connection open, sending nothing more
  bool close = false;                  // then close the connection
};

class AccountServer {
 public:
  AccountServer();
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  std::uint16_t port() const { return m_port; }
  std::string base() const;  // "http://127.0.0.1:{port}"

  // A whole reply with a Content-Length; the content type is left out when empty.
  void reply(int status, const std::string& body, const std::string& content_type = "application/json");
  void reply_raw(ScriptedReply reply);

  std::vector<SeenRequest> requests() const;
  // Waits until this many requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
  std::size_t connections() const;

 private:
  void accept_loop();
  void serve(int fd);
  std::optional<ScriptedReply> next_reply();

  int m_listen = -1;
  int m_stop[2] = {-1, -1};
  std::uint16_t m_port = 0;
  std::thread m_acceptor;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::deque<ScriptedReply> m_replies;
  std::vector<SeenRequest> m_seen;
  std::vector<std::thread> m_workers;
  std::size_t m_connections = 0;
};

// An HTTP reply's bytes with a Content-Length.
std::string reply_bytes(int status, const std::string& body, const std::string& content_type = "application/json",
                        const std::string& extra_headers = "");

// A loopback port that nothing listens on.
std::uint16_t closed_port();

}  // namespace vellomar::test
