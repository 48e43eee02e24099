#include "core/account/client.hpp"

#include <curl/curl.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/account/storage.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/context/build_settings.hpp"
#include "core/runtime/runtime.hpp"

namespace vellomar {

namespace {

const std::string kUserAgent = std::string("VellomarPro/") + build::kVersion;
constexpr const char* kUnreachable = "Can’t reach the Vellomar server. Check your connection and try again.";
constexpr const char* kNotUnderstood = "The server sent a reply Vellomar Pro doesn’t understand.";

std::atomic<long> g_connect_ms{10'000};
std::atomic<long> g_total_ms{30'000};

// The process's one client: a share of connections, DNS answers and TLS sessions that every
// request's handle joins, so connections to the service are reused. Built on first use.
class SharedClient {
 public:
  SharedClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_share = curl_share_init();
    if (!m_share) return;
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedClient::lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;
  // Kept for the life of the process: handles may still be in use on the pool while static
  // objects go, so the share is never torn down.

  CURLSH* share() const { return m_share; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedClient*>(self)->m_locks[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedClient*>(self)->m_locks[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* m_share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

SharedClient& shared_client() {
  // A static local is built once even when the first requests start together.
  static SharedClient* client = new SharedClient();
  return *client;
}

struct Request {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct Outcome {
  CURLcode code = CURLE_OK;
  std::string error_text;  // the client's description when code is not OK
  bool head = false;       // the head of a final reply arrived
  long status = 0;
  std::string body;
};

struct Transfer {
  CURL* handle = nullptr;
  Outcome* out = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by the real one.
    if (status >= 200) {
      t->out->head = true;
      t->out->status = status;
    }
  }
  return n;
}

// The largest reply body taken in. The service's replies are small records (the account
// export is the largest); a body that runs past this is not read further, and so is not
// understood, rather than filling memory until the request's deadline.
constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (n > kMaxReplyBytes - t->out->body.size()) return 0;  // curl stops with a write error
  t->out->body.append(data, n);
  return n;
}

// Failures to set up a connection, and time-outs, which the page shows as "can't reach".
bool is_unreachable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return true;
    default:
      return false;
  }
}

struct HandleCloser {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs on the blocking pool.
Outcome perform(const Request& req) {
  Outcome out;
  SharedClient& client = shared_client();
  std::unique_ptr<CURL, HandleCloser> handle(curl_easy_init());
  if (!handle) {
    out.code = CURLE_FAILED_INIT;
    out.error_text = curl_easy_strerror(out.code);
    return out;
  }
  CURL* h = handle.get();
  char errors[CURL_ERROR_SIZE] = {0};
  Transfer transfer{h, &out};

  std::unique_ptr<curl_slist, ListCloser> list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& header : req.headers) add(header);
  // curl would add a form content type to a POST without a body, and ask for 100-continue.
  if (!req.body) add("Content-Type:");
  add("Expect:");

  if (client.share()) curl_easy_setopt(h, CURLOPT_SHARE, client.share());
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connect_ms.load());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_total_ms.load());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  out.code = curl_easy_perform(h);
  if (out.code != CURLE_OK) out.error_text = errors[0] ? std::string(errors) : curl_easy_strerror(out.code);
  return out;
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
ApiResult<Request> prepare(App& app, std::string method, const std::string& path, const std::optional<SortedJson>& body,
                           bool needs_session) {
  Request req;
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
ApiResult<SortedJson> conclude(App& app, const Outcome& out, bool needs_session) {
  if (!out.head) {
    if (is_unreachable(out.code)) return tl::unexpected(ApiError("offline", kUnreachable));
    return tl::unexpected(didnt_go_through(out.error_text));
  }
  auto status = static_cast<std::uint16_t>(out.status);
  if (status == 204) return SortedJson(nullptr);
  if (out.code != CURLE_OK) return tl::unexpected(ApiError("bad_response", kNotUnderstood, status));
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
    Outcome out = perform(*req);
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
