/*
 * Carries out the account commands: each sends its request through api_request, then turns the
 * reply into page JSON or an ApiError into a rejection. The session file is the state they share:
 * verifying a code writes it, signing out and deleting the account remove it, and api_request
 * reads it for the calls that need a session. File work is handed to run_blocking, and showing the
 * export to the main thread. Jobs capture locals by reference, which holds because the coroutine
 * awaits each job before those locals go away.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "core/account/account.hpp"
#include "core/base/clock.hpp"
#include "core/base/descriptor.hpp"
#include "core/base/files.hpp"
#include "core/base/home.hpp"
#include "core/base/log.hpp"
#include "core/base/result.hpp"
#include "core/context/main_thread.hpp"

namespace vellomar {

namespace {

ReplyValue reject(const ApiError& error) { return tl::unexpected(error.to_json()); }

// Makes a body with one member; cmd_auth_verify adds its second member afterwards.
SortedJson body_of(const char* key, const std::string& value) {
  SortedJson body = SortedJson::object();
  body[key] = value;
  return body;
}

// The account member of a reply, for the page.
ReplyValue account_of(const SortedJson& reply) {
  auto account = reply_field(reply, "account");
  if (!account) return reject(account.error());
  return sorted_to_json(*account);
}

ApiError io_error(std::string message) { return ApiError("io", std::move(message)); }

// Straight to the path, created or truncated, with the process's default permissions.
Status write_whole_file(const fs::path& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return tl::unexpected(os_error_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return tl::unexpected(os_error_text(written.error()));
  // Closed by hand because a file system may report a failed write only at close, and the
  // destructor could not pass that on as a failed save.
  if (auto closed = fd.close(); !closed) return tl::unexpected(os_error_text(closed.error()));
  return {};
}

// Removes the stored session on this computer. Blocking.
ApiResult<void> forget_session(App& app) {
  // Only an unresolved path makes this fail; the removal itself reports nothing back.
  auto path = session_path(app);
  VELLOMAR_TRY(path);
  remove_file_quietly(*path);
  return {};
}

// Writes the account's export into the Downloads folder (else the home folder) and gives its
// path. Blocking: the desktop's folder settings are a file too.
ApiResult<fs::path> save_export(App& app, const SortedJson& reply) {
  fs::path folder;
  auto downloads = app.shell.download_folder();
  // A failed lookup and an empty answer are treated alike: both fall back to the home folder.
  if (downloads && !downloads->empty()) {
    folder = *downloads;
  } else if (auto home = home_folder()) {
    folder = *home;
  } else {
    return tl::unexpected(io_error("Couldn’t find the Downloads folder: no home folder (HOME is not set)"));
  }
  // The clock's seconds tell exports apart: a reading of 1000 gives
  // vellomar-pro-account-1000.json. A second export within the same second has the same name and
  // replaces the first.
  fs::path path = folder / ("vellomar-pro-account-" + std::to_string(now_unix_secs()) + ".json");
  if (auto written = write_whole_file(path, dump_pretty(sorted_to_json(reply))); !written) {
    return tl::unexpected(io_error("Couldn’t save " + path.string() + ": " + written.error()));
  }
  return path;
}

}  // namespace

boost::asio::awaitable<ApiResult<void>> sign_out_local(App& app) {
  // Has to come before the file is removed, since the request reads its token from that file. With
  // no token stored, api_request fails before sending anything.
  auto ended = co_await api_request(app, "POST", "/auth/logout", std::nullopt, true);
  (void)ended;  // offline, refused or already signed out: this computer signs out all the same
  auto forget = [&app] { return forget_session(app); };
  co_return co_await run_blocking(app.runtime, forget);
}

boost::asio::awaitable<ReplyValue> cmd_auth_start(App& app, Args args) {
  auto email = args.required<std::string>("email");
  VELLOMAR_CO_TRY(email);
  auto body = body_of("email", *email);
  auto reply = co_await api_request(app, "POST", "/auth/start", std::move(body), false);
  if (!reply) co_return reject(reply.error());
  co_return sorted_to_json(*reply);
}

// The token is stored before the account member is looked at, so a reply without an account
// rejects the command but still leaves this computer signed in.
boost::asio::awaitable<ReplyValue> cmd_auth_verify(App& app, Args args) {
  auto email = args.required<std::string>("email");
  VELLOMAR_CO_TRY(email);
  auto code = args.required<std::string>("code");
  VELLOMAR_CO_TRY(code);
  SortedJson body = body_of("email", *email);
  body["code"] = *code;
  auto reply = co_await api_request(app, "POST", "/auth/verify", std::move(body), false);
  if (!reply) co_return reject(reply.error());

  auto token = reply_field(*reply, "token");
  if (!token) co_return reject(token.error());
  // Must precede get_ref, which throws when the value is not a string.
  if (!token->is_string()) co_return reject(ApiError("bad_response", "The server’s token isn’t text."));
  // Refers into token, which lives in the coroutine's frame until the store job is done.
  const std::string& token_text = token->get_ref<const std::string&>();
  auto store = [&app, &token_text]() -> ApiResult<void> {
    auto path = session_path(app);
    VELLOMAR_TRY(path);
    return write_file_atomic(*path, token_text);
  };
  ApiResult<void> stored = co_await run_blocking(app.runtime, store);
  if (!stored) co_return reject(stored.error());

  auto account = reply_field(*reply, "account");
  if (!account) co_return reject(account.error());  // the token stays stored
  bool created = false;
  // A reply with no created member, or one that is not a boolean, counts as false.
  if (auto c = reply->find("created"); c != reply->end() && c->is_boolean()) created = c->get<bool>();
  SortedJson out = SortedJson::object();
  out["account"] = std::move(*account);
  out["created"] = created;
  co_return sorted_to_json(out);
}

boost::asio::awaitable<ReplyValue> cmd_account_get(App& app, Args) {
  // Without a stored token the answer is null and no request is made. Only the token's presence is
  // kept, as api_request reads the file again for itself.
  auto read_token = [&app] { return read_session_token(app).has_value(); };
  const bool signed_in = co_await run_blocking(app.runtime, read_token);
  if (!signed_in) co_return reply_null();
  auto reply = co_await api_request(app, "GET", "/account", std::nullopt, true);
  // The client gives its own "signed_out" error status 401 too, so one test covers both a missing
  // token and a refusal by the service. Other failures, such as being offline with status 0,
  // reject, so the page can tell them from being signed out.
  if (!reply) {
    // Refused (the service's 401) or signed out in the meantime: no account to show.
    if (reply.error().status == 401) co_return reply_null();
    co_return reject(reply.error());
  }
  co_return account_of(*reply);
}

boost::asio::awaitable<ReplyValue> cmd_account_set_name(App& app, Args args) {
  auto name = args.required<std::string>("name");
  VELLOMAR_CO_TRY(name);
  auto body = body_of("name", *name);
  auto reply = co_await api_request(app, "PATCH", "/account", std::move(body), true);
  if (!reply) co_return reject(reply.error());
  // The page gets the account as the service returned it, not the name that was sent.
  co_return account_of(*reply);
}

boost::asio::awaitable<ReplyValue> cmd_sign_out(App& app, Args) {
  auto done = co_await sign_out_local(app);
  if (!done) co_return reject(done.error());
  co_return reply_null();
}

boost::asio::awaitable<ReplyValue> cmd_account_delete(App& app, Args args) {
  auto confirm = args.required<std::string>("confirmEmail");
  VELLOMAR_CO_TRY(confirm);
  auto body = body_of("confirmEmail", *confirm);
  auto reply = co_await api_request(app, "DELETE", "/account", std::move(body), true);
  if (!reply) co_return reject(reply.error());
  // Reached only once the service has accepted the deletion. A wrong confirmation or a lost
  // connection rejects above, and this function then leaves the session file alone.
  auto forget = [&app] { return forget_session(app); };
  ApiResult<void> forgotten = co_await run_blocking(app.runtime, forget);
  if (!forgotten) co_return reject(forgotten.error());
  co_return reply_null();
}

boost::asio::awaitable<ReplyValue> cmd_account_export(App& app, Args) {
  auto reply = co_await api_request(app, "GET", "/account/export", std::nullopt, true);
  if (!reply) co_return reject(reply.error());

  // The whole reply is saved, not one member of it, so its shape is not checked here.
  const SortedJson& exported = *reply;
  auto save = [&app, &exported] { return save_export(app, exported); };
  ApiResult<fs::path> saved = co_await run_blocking(app.runtime, save);
  if (!saved) co_return reject(saved.error());

  // The opener lives on the main thread; a failure to show the file is of no consequence.
  const fs::path& shown = *saved;
  // The coroutine waits for done, so it is called whether or not reveal succeeded; leaving it out
  // on failure would keep the command from answering. The page gets the saved path either way.
  auto revealed = co_await on_main<bool>(app, [&app, &shown](std::function<void(bool)> done) {
    log_if_failed("showing the export", app.shell.reveal(shown));
    done(true);
  });
  (void)revealed;
  co_return Json(shown.string());
}

}  // namespace vellomar
