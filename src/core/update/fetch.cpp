// The updater's requests, on the program's HTTP client; called on the blocking pool.
#include "core/http/http.hpp"
#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(15);
// A transfer slower than this many bytes a second for this long is given up.
constexpr long kLowSpeedBytes = 1024;
constexpr auto kLowSpeedTime = std::chrono::seconds(30);
constexpr long kMaxRedirects = 5;

bool is_loopback(const std::string& host) { return host == "localhost" || host == "[::1]" || host.starts_with("127."); }

}  // namespace

Result<void> check_address(const std::string& url) {
  auto address = http::parse_address(url);
  VELLOMAR_TRY(address);
  if (address->scheme == "https") return {};
  if (address->scheme == "http" && is_loopback(address->host)) return {};
  return tl::unexpected("only https addresses are used (" + address->scheme + " isn’t)");
}

Result<Fetched> http_get(const std::string& url, std::size_t max_bytes, const std::string& user_agent,
                         long timeout_secs) {
  http::Request request;
  request.url = url;
  request.user_agent = user_agent;
  request.max_redirects = kMaxRedirects;
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = std::chrono::seconds(timeout_secs);
  request.low_speed_bytes = kLowSpeedBytes;
  request.low_speed_time = kLowSpeedTime;
  // This computer's own addresses never go through a proxy.
  request.no_proxy = "localhost,127.0.0.0/8,::1";
  request.max_body_bytes = max_bytes;
  http::Response response = http::perform(request);
  switch (response.failure) {
    case http::Failure::None:
      return Fetched{response.status, std::move(response.body)};
    case http::Failure::NotStarted:
      return tl::unexpected(std::string("couldn’t start the HTTP client"));
    case http::Failure::TooLarge:
      return tl::unexpected("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    case http::Failure::Unreachable:
    case http::Failure::Other:
      break;
  }
  return tl::unexpected(std::move(response.error_text));
}

}  // namespace vellomar::update
