#pragma once
// The one way the program talks to the account service: api_request builds one request (with
// the stored session and the machine identifier when it acts for the signed-in user), sends it on
// the process's one shared HTTP client and turns every outcome into a JSON value or an ApiError.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/api_error.hpp"
#include "core/context/app.hpp"

namespace vellomar {

// method: GET, POST, PATCH or DELETE; path: one of the service's fixed paths under "/v1"
// ("/auth/start"); body: sent as compact JSON when given. Replies are read with their members
// in ascending name order; a 204 gives null.
boost::asio::awaitable<ApiResult<SortedJson>> api_request(App& app, std::string method, std::string path,
                                                          std::optional<SortedJson> body, bool needs_session);

// A copy of the reply's member; a reply that is not an object, or lacks it, is `bad_response`.
ApiResult<SortedJson> reply_field(const SortedJson& reply, std::string_view name);

namespace testing_seams {
// Shortens the client's connect and whole-exchange time-outs (10 s and 30 s) for tests.
void set_account_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
}  // namespace testing_seams

}  // namespace vellomar
