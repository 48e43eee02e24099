/*
 * Carries out one blocking HTTP exchange per call and sorts its outcome into a Response. perform
 * makes a fresh easy handle, sets it up from the Request and lets curl call back into on_header
 * and on_body, which fill the Response through a Transfer on perform's stack. The handles are
 * separate, but requests that ask for it join one process-wide share guarded by mutexes. Both
 * public functions go through library() first, because curl's global set-up must come before its
 * other calls.
 */
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/http/http.hpp"

namespace vellomar::http {

namespace {

// libcurl's global set-up, made once for the process, and the share of connections, DNS answers
// and TLS sessions that requests with Connections::Shared join, so connections to a server are
// reused. Built on first use.
class Library {
 public:
  // If the share cannot be made, m_share stays null and perform carries on without it. The lock
  // callbacks are in place before any kind of data is shared.
  Library() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_share = curl_share_init();
    if (!m_share) return;
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Library::lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Library::unlock);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // curl keeps `this` as the callbacks' user pointer, so the object must stay where it was built.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  // Kept for the life of the process: handles may still be in use on the pool while static
  // objects go, so the share is never torn down.

  CURLSH* share() const { return m_share; }

 private:
  // Each kind of data has its own mutex, so a thread using the DNS answers does not hold up one
  // taking a connection. The access mode is ignored: shared access locks exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Library*>(self)->m_locks[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Library*>(self)->m_locks[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    // An unexpected kind falls back to slot 0 and does not index past the array; lock and unlock
    // map it alike, so they stay paired.
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* m_share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

Library& library() {
  // A static local is built once even when the first requests start together.
  static Library* once = new Library();
  return *once;
}

// What the callbacks reach through their user pointer. too_large tells a stop made by on_body from
// other write errors.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body_bytes = 0;
  Response* out = nullptr;
  bool too_large = false;
};

// curl calls this once per header line, and the blank line marks the end of a head. When redirects
// are followed each reply's head passes here, so the last one's status stays. Returning anything
// but n would abort the transfer.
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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, 2 more are taken, but 3 stop the transfer and the body stays at 8. A limit of 0
  // refuses any content.
  if (n > t->max_body_bytes - t->out->body.size()) {
    t->too_large = true;
    return 0;  // curl stops with a write error
  }
  t->out->body.append(data, n);
  return n;
}

// A timeout counts here even after part of the reply arrived, so Unreachable can come with a head
// and some body. curl reports a transfer given up as too slow with the same code.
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
struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

class HeaderList {
 public:
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(m_list.get(), line.c_str());
    // Appending to a non-empty list returns the same head pointer, so it must be released before
    // the reset, which would otherwise free the list just extended. A null result leaves the old
    // list whole and still owned.
    if (next) {
      (void)m_list.release();
      m_list.reset(next);
    }
  }
  curl_slist* get() const { return m_list.get(); }

 private:
  std::unique_ptr<curl_slist, ListCloser> m_list;
};

void set_method_and_body(CURL* h, const Request& req) {
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    // curl does not copy these bytes, so req.body must stay unchanged until the transfer ends. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  } else if (req.method == "POST") {
    // A POST with no fields set would make curl read the body from its read callback, standard
    // input by default.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
}

void set_limits(CURL* h, const Request& req) {
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  if (req.low_speed_bytes > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
  }
  // At 0 curl's default stands and a redirect reply is returned as it is. At 2, a third redirect
  // fails the request as Failure::Other. The first address may be http, but a redirect to http
  // fails.
  if (req.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.max_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
}

}  // namespace

Response perform(const Request& req) {
  Response out;
  Library& lib = library();
  std::unique_ptr<CURL, HandleCloser> handle(curl_easy_init());
  if (!handle) {
    out.failure = Failure::NotStarted;
    out.error_text = curl_easy_strerror(CURLE_FAILED_INIT);
    return out;
  }
  CURL* h = handle.get();
  char errors[CURL_ERROR_SIZE] = {0};
  Transfer transfer{h, req.max_body_bytes, &out, false};

  HeaderList headers;
  for (const auto& header : req.headers) headers.add(header);
  // curl would add a form content type to a POST without a body, and ask for 100-continue.
  if (!req.body) headers.add("Content-Type:");
  headers.add("Expect:");

  if (req.connections == Connections::Shared && lib.share()) curl_easy_setopt(h, CURLOPT_SHARE, lib.share());
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which matters because requests run on pool
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
  if (req.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, req.no_proxy->c_str());
  set_limits(h, req);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  set_method_and_body(h, req);

  CURLcode code = curl_easy_perform(h);
  // A reply with an error status such as 404 ends here too; callers must look at status.
  if (code == CURLE_OK) return out;
  // curl does not fill the buffer for every failure, hence the general text. The size check comes
  // first because on_body's stop reaches here as a plain write error, which would otherwise count
  // as Other.
  out.error_text = errors[0] ? std::string(errors) : curl_easy_strerror(code);
  out.failure = transfer.too_large ? Failure::TooLarge : is_unreachable(code) ? Failure::Unreachable : Failure::Other;
  return out;
}

// No flags are passed, so an address without a scheme is an error and none is guessed.
Result<Address> parse_address(const std::string& url) {
  library();
  std::unique_ptr<CURLU, UrlCloser> handle(curl_url());
  if (!handle) return tl::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  }
  // A part that cannot be had becomes an empty string. curl allocates the value, so it is copied
  // and then given back with curl_free, which accepts null.
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  return Address{part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

}  // namespace vellomar::http
