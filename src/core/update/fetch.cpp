// The updater's HTTP client: libcurl's easy interface, called on the blocking pool.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

constexpr long kConnectTimeoutSecs = 15;
// A transfer slower than this many bytes a second for this long is given up.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSecs = 30;
constexpr long kMaxRedirects = 5;

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_big = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_big = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

bool is_loopback(const std::string& host) { return host == "localhost" || host == "[::1]" || host.starts_with("127."); }

}  // namespace

Result<void> check_address(const std::string& url) {
  ensure_curl();
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return tl::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return {};
  if (scheme == "http" && is_loopback(part(CURLUPART_HOST))) return {};
  return tl::unexpected("only https addresses are used (" + scheme + " isn’t)");
}

Result<Fetched> http_get(const std::string& url, std::size_t max_bytes, const std::string& user_agent,
                         long timeout_secs) {
  ensure_curl();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return tl::unexpected(std::string("couldn’t start the HTTP client"));
  Sink sink;
  sink.max_bytes = max_bytes;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSecs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_secs);
  // This computer's own addresses never go through a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c);
  if (sink.too_big) return tl::unexpected("the answer is larger than " + std::to_string(max_bytes) + " bytes");
  if (rc != CURLE_OK) return tl::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  Fetched out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(sink.body);
  return out;
}

}  // namespace vellomar::update
