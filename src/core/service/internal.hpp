#pragma once
// What the service's own files share: the cells' writers, the request records, the routes'
// handlers and the caller check. Not for other areas.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/verb.hpp>
#include <functional>

#include "core/base/json.hpp"
#include "core/base/record.hpp"
#include "core/base/result.hpp"
#include "core/service/service.hpp"

namespace vellomar::service_detail {

namespace http = boost::beast::http;

// Each sets its cell once; a later value is dropped. Return whether this value was taken.
bool set_running(std::shared_ptr<ServiceState> state);
bool set_start_error(std::string text);

// 32 bytes of the secure random source in URL-safe Base64 without padding (43 characters).
std::string make_token();
// The discovery file's bytes: pid, port, startedAt, token, version, compact.
std::string daemon_file_content(const ServiceState& state, std::uint32_t pid);

// The caller check looks at the header block as it was sent: a parsed field value loses the
// blanks around it, and a blank after the token must refuse the caller.
enum class CallerCheck { Pass, Forbidden, Unauthorized };
CallerCheck check_caller(const ServiceState& state, std::string_view raw_header);
// The value of the first header of that name (compared without regard to case) as sent, with
// the blanks after the colon removed and nothing else; none when there is no such header.
std::optional<std::string_view> raw_header_value(std::string_view raw_header, std::string_view name);

struct SessionStartIn {
  std::string cwd;
  std::optional<std::string> session_id;
  std::optional<std::string> source;
};
struct PreEditIn {
  std::string cwd;
  std::optional<std::string> session_id;
  std::optional<std::string> file_path;
};
struct McpIn {
  std::string tool;
  Json args;  // null when missing
  std::optional<std::string> cwd;
};
Complaint read_value(const Json& v, SessionStartIn& out);
Complaint read_value(const Json& v, PreEditIn& out);
Complaint read_value(const Json& v, McpIn& out);

// The routes' work once the request is read, each awaited by the connection's task. Health
// answers at once; the hooks hand all their file work (setup.json, the project's files, the
// activity log) to the run time's lane, and the tool calls to the blocking pool, which the page's
// task commands share, so that a slow or stuck file delays only its own answer and the run time's
// workers never wait on anything but sockets and timers.
asio::awaitable<Json> health(ServiceState& state);
asio::awaitable<Json> session_start(ServiceState& state, const SessionStartIn& in);
asio::awaitable<Json> pre_edit(ServiceState& state, const PreEditIn& in);
asio::awaitable<Json> tool_call(ServiceState& state, const McpIn& in);

// A route's work bound to its record; the record lives in the handler, which outlives the wait.
using Handler = std::function<asio::awaitable<Json>(ServiceState&)>;
struct Route {
  http::verb method;
  std::string_view path;
  // Reads the body (null for a route without one) into the route's record; the complaint is the
  // detail of the 422 text.
  Result<Handler> (*bind)(const Json* body);
};
std::span<const Route> routes();

struct Deadlines {
  std::chrono::milliseconds idle;  // waiting for the first byte of a request
  std::chrono::milliseconds read;  // reading one whole request, and writing its answer
};
Deadlines deadlines();

// Accepts connections on the listener and serves each as its own task, until the listener is
// closed.
asio::awaitable<void> serve(asio::ip::tcp::acceptor& listener, std::shared_ptr<ServiceState> state);

}  // namespace vellomar::service_detail
