#pragma once
// The account: sign-in by a code sent by e-mail, the profile, sign-out, deletion and export.
// Every command runs as a task and rejects with an ApiError object (see api_error.hpp); the
// service client is client.hpp, the two local files storage.hpp.
#include <boost/asio/awaitable.hpp>

#include "core/account/api_error.hpp"
#include "core/account/client.hpp"
#include "core/account/storage.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

// Asks the service to end the session (its answer, whatever it is, is dropped) and always
// removes the session file here. Fails only when the app data folder cannot be resolved.
boost::asio::awaitable<ApiResult<void>> sign_out_local(App& app);

boost::asio::awaitable<ReplyValue> cmd_auth_start(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_auth_verify(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_account_get(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_account_set_name(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_sign_out(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_account_delete(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_account_export(App& app, Args args);

}  // namespace vellomar
