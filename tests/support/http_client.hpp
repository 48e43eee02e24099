#pragma once
// A plain-socket HTTP/1.1 client for the tests that talk to a loopback service: raw bytes out,
// one parsed answer in.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellomar::test {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return m_fd >= 0; }
  bool send(const std::string& bytes);
  // The next answer, or none when the connection ends or the wait runs out first.
  std::optional<HttpAnswer> answer(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Whether the service closes the connection within the wait (nothing more is read).
  bool closed_by_peer(std::chrono::milliseconds wait);
  // Everything the service sends until it closes the connection or the wait runs out.
  std::string rest(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int m_fd = -1;
  std::string m_in;
};

struct Header {
  std::string name;
  std::string value;
};

// A request's bytes: the request line, the headers as given, Content-Length when there is a
// body (unless a header already names a length or chunked coding), then the body.
std::string request_bytes(const std::string& method, const std::string& target, const std::vector<Header>& headers,
                          const std::string& body = "");

// One request on a fresh connection.
std::optional<HttpAnswer> http_exchange(std::uint16_t port, const std::string& bytes);

// One request with a Content-Length (0 for none) on a fresh connection that it asks the service
// to close; an answer without a length has all that comes before the close as its body. None
// when the service cannot be reached or does not answer.
std::optional<HttpAnswer> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       std::vector<Header> headers, const std::string& body = "");

}  // namespace vellomar::test
