#include "core/account/client.hpp"

#include <atomic>

#include "core/account/storage.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/context/build_settings.hpp"
#include "core/http/http.hpp"
#include "core/runtime/runtime.hpp"

namespace vellomar {

namespace {

const std::string kUserAgent = std::string("VellomarPro/") + build::kVersion;
constexpr const char* kUnreachable = "Can’t reach the Vellomar server. Check your connection and try again.";
constexpr const char* kNotUnderstood = "The server sent a reply Vellomar Pro doesn’t understand.";

std::atomic<long> g_connect_ms{10'000};
std::atomic<long> g_total_ms{30'000};

// The largest reply body taken in. The service's replies are small records (the account
// export is the largest); a body that runs past this is not read further, and so is not
// understood, rather than filling memory until the request's deadline.
constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;

// Runs on the blocking pool. Connections to the service are kept for the next request.
http::Response exchange(http::Request req) {
  req.user_agent = kUserAgent;
  req.connections = http::Connections::Shared;
  req.connect_timeout = std::chrono::milliseconds(g_connect_ms.load());
  req.total_timeout = std::chrono::milliseconds(g_total_ms.load());
  req.max_body_bytes = kMaxReplyBytes;
  return http::perform(req);
}

// A header value may hold visible characters, blanks and tabs, and bytes above 127; a line
// break or another control character would end the header early, so such a value is refused.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

ApiError didnt_go_through(const std::string& why) {
  return ApiError("offline", "The request didn’t go through: " + why);
}

}  // namespace

namespace {

// Steps before sending: the URL, the session's two headers when needed, the body.
ApiResult<http::Request> prepare(App& app, std::string method, const std::string& path,
                                 const std::optional<SortedJson>& body, bool needs_session) {
  http::Request req;
  req.method = std::move(method);
  req.url = app.settings.account_base + "/v1" + path;
  if (needs_session) {
    auto token = read_session_token(app);
    if (!token) return tl::unexpected(ApiError("signed_out", "You’re not signed in.", 401));
    // Never part of any text: the check names the header, not its value.
    if (!valid_header_value(*token)) return tl::unexpected(didnt_go_through("invalid value for header Authorization"));
    req.headers.push_back("Authorization: Bearer " + *token);
    auto id = load_machine_id(app);
    VELLOMAR_TRY(id);
    if (!valid_header_value(*id)) return tl::unexpected(didnt_go_through("invalid value for header X-Machine-Id"));
    req.headers.push_back("X-Machine-Id: " + *id);
  }
  if (body) {
    req.body = dump_compact(*body);
    req.headers.push_back("Content-Type: application/json");
  }
  return req;
}

// Steps after sending: what the outcome means.
ApiResult<SortedJson> conclude(App& app, const http::Response& out, bool needs_session) {
  if (!out.head) {
    if (out.failure == http::Failure::Unreachable) return tl::unexpected(ApiError("offline", kUnreachable));
    return tl::unexpected(didnt_go_through(out.error_text));
  }
  auto status = static_cast<std::uint16_t>(out.status);
  if (status == 204) return SortedJson(nullptr);
  if (out.failure != http::Failure::None) return tl::unexpected(ApiError("bad_response", kNotUnderstood, status));
  auto parsed = parse_json(out.body);
  if (!parsed) return tl::unexpected(ApiError("bad_response", kNotUnderstood, status));
  SortedJson reply = to_sorted(*parsed);
  if (status >= 200 && status <= 299) return reply;

  if (status == 401 && needs_session) {
    // The stored session was refused: this computer now counts as signed out.
    if (auto session = session_path(app)) remove_file_quietly(*session);
  }
  SortedJson error = SortedJson::object();
  if (reply.is_object()) {
    auto found = reply.find("error");
    if (found != reply.end() && found->is_object()) error = *found;
  }
  std::string code = "server";
  std::string message = "The server answered " + std::to_string(status) + ".";
  if (auto c = error.find("code"); c != error.end()) {
    if (c->is_string()) code = c->get<std::string>();
    error.erase(c);
  }
  if (auto m = error.find("message"); m != error.end()) {
    if (m->is_string()) message = m->get<std::string>();
    error.erase(m);
  }
  ApiError failure(std::move(code), std::move(message), status);
  failure.extra = std::move(error);
  return tl::unexpected(std::move(failure));
}

}  // namespace

boost::asio::awaitable<ApiResult<SortedJson>> api_request(App& app, std::string method, std::string path,
                                                          std::optional<SortedJson> body, bool needs_session) {
  // Reading the session and machine-id files, and removing a refused session, are file work like
  // the request itself: all of it in one job.
  auto work = [&app, &method, &path, &body, needs_session]() -> ApiResult<SortedJson> {
    auto req = prepare(app, std::move(method), path, body, needs_session);
    VELLOMAR_TRY(req);
    http::Response out = exchange(std::move(*req));
    return conclude(app, out, needs_session);
  };
  co_return co_await run_blocking(app.runtime, work);
}

ApiResult<SortedJson> reply_field(const SortedJson& reply, std::string_view name) {
  if (reply.is_object()) {
    auto found = reply.find(std::string(name));
    if (found != reply.end()) return *found;
  }
  return tl::unexpected(ApiError("bad_response", "The server’s reply has no `" + std::string(name) + "`."));
}

namespace testing_seams {
void set_account_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  g_connect_ms.store(static_cast<long>(connect.count()));
  g_total_ms.store(static_cast<long>(total.count()));
}
}  // namespace testing_seams

}  // namespace vellomar
