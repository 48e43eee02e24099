#pragma once
// The program's one HTTP client, libcurl underneath, for the account client and the updater:
// one request at a time with its caller's limits, blocking (callers run it on the blocking
// pool). What came back is told apart without texts, so that each caller says it in its own.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace vellomar::http {

enum class Connections {
  Own,     // a connection of the request's own, closed after it
  Shared,  // the process's pool of connections, DNS answers and TLS sessions, kept between requests
};

// http and https only, each way.
struct Request {
  std::string method = "GET";  // POST and GET as such, any other sent as the request's verb
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::string user_agent;
  Connections connections = Connections::Own;
  // How many redirects are followed, each to https only; none by default.
  long max_redirects = 0;
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own
  std::chrono::milliseconds total_timeout{0};    // the whole exchange; 0: no limit
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time` is given up; 0: never.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Hosts reached without the environment's proxy, libcurl's list form; none: the environment's rule.
  std::optional<std::string> no_proxy;
  // The largest reply body taken in; past it the transfer stops (Failure::TooLarge).
  std::size_t max_body_bytes = 0;
};

enum class Failure {
  None,
  NotStarted,   // the client could not be set up
  Unreachable,  // no connection came about (name, connection, TLS set-up), or time ran out
  TooLarge,     // the body ran past max_body_bytes
  Other,
};

struct Response {
  Failure failure = Failure::None;
  std::string error_text;  // libcurl's description of the failure, empty without one
  bool head = false;       // the head of a final (not 1xx) reply arrived
  long status = 0;         // that head's status
  std::string body;        // as much as arrived
};

Response perform(const Request& request);

// The scheme and host of an address, in libcurl's reading; a failure is its text for why not.
struct Address {
  std::string scheme;
  std::string host;
};
Result<Address> parse_address(const std::string& url);

}  // namespace vellomar::http
