// The account service client against a loopback server that plays the service: the requests as
// they are sent, and every shape of reply, error and failure to reach it.
#include <gtest/gtest.h>
#include <future>

#include "account_server.hpp"
#include "core/account/client.hpp"
#include "core/account/storage.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AccountServer;
using test::ScriptedReply;

// The strings and the body are taken by value because the coroutine can outlive the expressions
// that made them. `app` and `out` are plain pointers, so both objects must last until the promise
// is set.
boost::asio::awaitable<void> run_request(App* app, std::string method, std::string path, std::optional<SortedJson> body,
                                         bool needs_session, std::promise<ApiResult<SortedJson>>* out) {
  auto result = co_await api_request(*app, std::move(method), std::move(path), std::move(body), needs_session);
  out->set_value(std::move(result));
}

// The result as the page would see it: the value, or "error " and the error object.
std::string shown(const ApiResult<SortedJson>& r) {
  if (r) return dump_compact(sorted_to_json(*r));
  return "error " + dump_compact(r.error().to_json());
}

Settings settings_for(const std::string& base) {
  Settings s = Settings::built_in();
  s.account_base = base;
  return s;
}

// Members are built from top to bottom and destroyed in reverse. The server must come before the
// app, whose settings take the server's base address, and the app is gone before the runtime, the
// shell and the server it was set up with.
class AccountClient : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path app_data = dir / "app-data";
  test::ScopedEnv no_proxy{"NO_PROXY", "127.0.0.1"};  // the stand-in is on this machine
  AccountServer server;
  shell::FakeShell shell{{app_data, dir / "resources", dir / "downloads"}};
  Runtime runtime;
  App app{shell, runtime, settings_for(server.base())};

  // The timeouts are set through a free function, not on the app, so a test that shortens them
  // would otherwise leave them short for the tests that follow in the same process.
  void TearDown() override { testing_seams::set_account_timeouts(10s, 30s); }

  // Makes the asynchronous call blocking: it spawns run_request on the runtime and waits for the
  // future. That wait also keeps `done` in place while the coroutine holds a pointer to it.
  ApiResult<SortedJson> request(const std::string& method, const std::string& path,
                                std::optional<SortedJson> body = std::nullopt, bool needs_session = true) {
    std::promise<ApiResult<SortedJson>> done;
    auto future = done.get_future();
    runtime.spawn(run_request(&app, method, path, std::move(body), needs_session, &done));
    return future.get();
  }
  // Writes the session file by hand instead of going through the sign-in requests, so a test can
  // store any content, even one that isn't a usable token.
  void sign_in(const std::string& token = "tok_1") {
    fs::create_directories(app_data);
    test::write_file(app_data / "session", token);
  }
  fs::path session() const { return app_data / "session"; }
};

TEST_F(AccountClient, RequestsCarryTheSessionOnlyWhenTheyActForTheUser) {
  // The stored token ends in a newline, yet the header expected below is "Bearer tok_abc": space
  // around the token must be trimmed before use.
  sign_in("tok_abc\n");
  struct Case {
    const char* method;
    const char* path;
    std::optional<SortedJson> body;
    bool needs_session;
    // Empty means that no body is sent, and then no Content-Type is expected either. Members are
    // expected in name order, so the verify body given as email, code goes out as code, email.
    const char* sent_body;
  } cases[] = {
      {"POST", "/auth/start", SortedJson{{"email", "ann@example.com"}}, false, R"({"email":"ann@example.com"})"},
      {"POST", "/auth/verify", SortedJson{{"email", "a@b.c"}, {"code", "123456"}}, false,
       R"({"code":"123456","email":"a@b.c"})"},
      {"POST", "/auth/logout", std::nullopt, true, ""},
      {"GET", "/account", std::nullopt, true, ""},
      {"PATCH", "/account", SortedJson{{"name", "Ann “Nan” Lee"}}, true, R"({"name":"Ann “Nan” Lee"})"},
      {"DELETE", "/account", SortedJson{{"confirmEmail", ""}}, true, R"({"confirmEmail":""})"},
      {"GET", "/account/export", std::nullopt, true, ""},
  };
  // Stays empty until the first request with the session, which is the logout case, and from then
  // on holds the identifier that the later requests must repeat.
  std::optional<std::string> machine_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The server keeps its records across the cases, so each case compares with the count taken
    // just before it.
    std::size_t before = server.requests().size();
    server.reply(200, R"({"ok":true})");
    EXPECT_EQ(shown(request(c.method, c.path, c.body, c.needs_session)), R"({"ok":true})");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& r = seen.back();
    EXPECT_EQ(r.method, c.method);
    // The client puts /v1 in front of the path; the base address from the server doesn't contain
    // it.
    EXPECT_EQ(r.target, std::string("/v1") + c.path);
    EXPECT_EQ(r.body, c.sent_body);
    EXPECT_EQ(r.header("user-agent"), "VellomarPro/0.1.0");
    if (*c.sent_body) {
      EXPECT_EQ(r.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(r.header("content-type"), std::nullopt);
    }
    if (c.needs_session) {
      EXPECT_EQ(r.header("authorization"), "Bearer tok_abc");
      ASSERT_TRUE(r.header("x-machine-id"));
      // The identifier is made at the first request with the session and reused after.
      if (!machine_id) machine_id = r.header("x-machine-id");
      EXPECT_EQ(r.header("x-machine-id"), machine_id);
      EXPECT_EQ(test::read_file(app_data / "machine-id"), *machine_id);
    } else {
      EXPECT_EQ(r.header("authorization"), std::nullopt);
      EXPECT_EQ(r.header("x-machine-id"), std::nullopt);
      // Both cases without the session come first, so the file must not exist yet. If such a case
      // were placed after logout, this line would expect the file to be there.
      EXPECT_EQ(fs::exists(app_data / "machine-id"), machine_id.has_value());
    }
  }
}

TEST_F(AccountClient, NoStoredSessionIsSignedOutBeforeAnythingIsSentOrMade) {
  // A file that is empty or holds only white space must count as no session, the same as the
  // missing file tried after the loop.
  for (const char* content : {"", " \n\t"}) {
    SCOPED_TRACE(std::string("session holding \"") + content + "\"");
    sign_in(content);
    EXPECT_EQ(shown(request("GET", "/account")),
              R"(error {"code":"signed_out","message":"You’re not signed in.","status":401})");
  }
  fs::remove(session());
  EXPECT_EQ(shown(request("POST", "/auth/logout")),
            R"(error {"code":"signed_out","message":"You’re not signed in.","status":401})");
  // These two checks cover all three requests above: the refusal comes from the client itself,
  // before it contacts the server or creates a machine identifier.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(app_data / "machine-id"));
}

// All cases send the same request without a session, so only the reply decides the result. A body
// that can't be parsed as a whole gives bad_response, whatever the status. A JSON error gives the
// service's own members, with gaps filled in: a code that isn't text becomes "server", and a
// message that isn't text becomes "The server answered 400." with the actual status.
TEST_F(AccountClient, RepliesAndErrorRepliesBecomeAValueOrTheServicesError) {
  struct Case {
    const char* what;
    // The braces fill bytes, delay, hang and close in that order. The 204 case sets close because
    // its head has no Content-Length: on a connection that stayed open, the extra body bytes could
    // be taken for the start of the next reply.
    ScriptedReply reply;
    const char* result;
  } cases[] = {
      {"members come in ascending name order",
       {test::reply_bytes(200, R"({"b":{"z":1,"y":[{"d":1,"c":2}]},"a":2})")},
       R"({"a":2,"b":{"y":[{"c":2,"d":1}],"z":1}})"},
      {"a 204 with a body is null",
       {"HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\n\r\n{\"ignored\":1}", 0ms, false, true},
       "null"},
      {"an empty 200",
       {test::reply_bytes(200, "")},
       R"(error {"code":"bad_response","message":"The server sent a reply Vellomar Pro doesn’t understand.","status":200})"},
      {"a 502 HTML page",
       {test::reply_bytes(502, "<html><body>Bad gateway</body></html>", "text/html")},
       R"(error {"code":"bad_response","message":"The server sent a reply Vellomar Pro doesn’t understand.","status":502})"},
      {"JSON with trailing bytes",
       {test::reply_bytes(200, R"({"a":1} x)")},
       R"(error {"code":"bad_response","message":"The server sent a reply Vellomar Pro doesn’t understand.","status":200})"},
      {"a service code with its own members",
       {test::reply_bytes(429, R"({"error":{"code":"rate_limited","message":"Slow down.","retryAfter":30}})")},
       R"(error {"code":"rate_limited","message":"Slow down.","retryAfter":30,"status":429})"},
      {"an error that is a text",
       {test::reply_bytes(400, R"({"error":"nope"})")},
       R"(error {"code":"server","message":"The server answered 400.","status":400})"},
      {"a numeric code and no message",
       {test::reply_bytes(400, R"({"error":{"code":7}})")},
       R"(error {"code":"server","message":"The server answered 400.","status":400})"},
      {"a code but a message that is not text",
       {test::reply_bytes(409, R"({"error":{"code":"taken","message":5}})")},
       R"(error {"code":"taken","message":"The server answered 409.","status":409})"},
      {"the service's status member wins",
       {test::reply_bytes(418, R"({"error":{"code":"x","status":"teapot"}})")},
       R"(error {"code":"x","message":"The server answered 418.","status":"teapot"})"},
      {"a message without a code, nested members sorted",
       {test::reply_bytes(500, R"({"error":{"message":"Down for maintenance.","detail":{"z":1,"a":null}}})")},
       R"(error {"code":"server","detail":{"a":null,"z":1},"message":"Down for maintenance.","status":500})"},
      {"an error reply that is not an object",
       {test::reply_bytes(503, "[1,2]")},
       R"(error {"code":"server","message":"The server answered 503.","status":503})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.reply_raw(c.reply);
    EXPECT_EQ(shown(request("POST", "/auth/start", SortedJson{{"email", "a@b.c"}}, false)), c.result);
  }
}

TEST_F(AccountClient, AReplyBodyIsTakenUpToEightMebibytesAndNoFurther) {
  // 8 << 20 is 8,388,608 bytes. The limit applies to the raw body, so `whole` is two quotes and
  // 8,388,606 letters, exactly at the limit, and the parsed text is two shorter than the body.
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  const std::string whole = "\"" + std::string(kLimit - 2, 'a') + "\"";
  server.reply(200, whole);
  auto taken = request("GET", "/account", std::nullopt, false);
  ASSERT_TRUE(taken) << shown(taken);
  EXPECT_EQ(taken->get<std::string>().size(), kLimit - 2);

  // One letter more makes 8,388,609 bytes, the smallest body that must be refused. The error still
  // carries the status 200 that came with the reply.
  server.reply(200, "\"" + std::string(kLimit - 1, 'a') + "\"");
  EXPECT_EQ(
      shown(request("GET", "/account", std::nullopt, false)),
      R"(error {"code":"bad_response","message":"The server sent a reply Vellomar Pro doesn’t understand.","status":200})");
}

// Three things must hold together before the session file goes: the status is 401, the body is
// JSON and the request carried the session. Each case that keeps the file breaks exactly one of
// them, so a plain text 401, such as one from a proxy on the way, doesn't sign the user out.
TEST_F(AccountClient, AJsonRefusalOfTheSessionRemovesItAndNothingElseDoes) {
  struct Case {
    const char* what;
    std::string reply;
    bool needs_session;
    const char* result;
    bool session_stays;
  } cases[] = {
      {"401 with a JSON error, with the session",
       test::reply_bytes(401, R"({"error":{"code":"session_expired","message":"Sign in again."}})"), true,
       R"(error {"code":"session_expired","message":"Sign in again.","status":401})", false},
      {"401 with an empty JSON object, with the session", test::reply_bytes(401, "{}"), true,
       R"(error {"code":"server","message":"The server answered 401.","status":401})", false},
      {"401 that is not JSON, with the session", test::reply_bytes(401, "Unauthorized", "text/plain"), true,
       R"(error {"code":"bad_response","message":"The server sent a reply Vellomar Pro doesn’t understand.","status":401})",
       true},
      {"401 to a request without the session", test::reply_bytes(401, R"({"error":{"code":"invalid_code"}})"), false,
       R"(error {"code":"invalid_code","message":"The server answered 401.","status":401})", true},
      {"403 with a JSON error, with the session", test::reply_bytes(403, R"({"error":{"code":"forbidden"}})"), true,
       R"(error {"code":"forbidden","message":"The server answered 403.","status":403})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case because the one before may have removed the file. It is there
    // for the request without the session too, which must leave it alone.
    sign_in();
    server.reply_raw({c.reply});
    auto path = c.needs_session ? "/account" : "/auth/verify";
    auto body = c.needs_session ? std::nullopt : std::optional<SortedJson>(SortedJson{{"code", "1"}, {"email", "e"}});
    EXPECT_EQ(shown(request(c.needs_session ? "GET" : "POST", path, body, c.needs_session)), c.result);
    EXPECT_EQ(fs::exists(session()), c.session_stays);
  }
}

TEST_F(AccountClient, NoReplyIsOfflineAndABodyThatNeverEndsIsNotUnderstood) {
  // The second value is the deadline for the whole exchange, cut to 600 ms so that the cases in
  // which the server stalls end quickly.
  testing_seams::set_account_timeouts(2s, 600ms);
  const char* unreachable =
      R"(error {"code":"offline","message":"Can’t reach the Vellomar server. Check your connection and try again.","status":0})";
  struct Case {
    const char* what;
    std::optional<ScriptedReply> reply;  // none: the base address is a closed port
    // Only the beginning is compared, because in the last case the message goes on with a
    // description of the failure that isn't fixed here.
    const char* result_prefix;
  } cases[] = {
      {"connection refused", std::nullopt, unreachable},
      {"no reply within the deadline", ScriptedReply{test::reply_bytes(200, "{}"), 30s}, unreachable},
      {"a head, then the body stalls",
       ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", 0ms, true},
       R"(error {"code":"bad_response","message":"The server sent a reply Vellomar Pro doesn’t understand.","status":200})"},
      {"the connection closes without a reply", ScriptedReply{"", 0ms, false, true},
       R"(error {"code":"offline","message":"The request didn’t go through: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in();
    if (c.reply)
      server.reply_raw(*c.reply);
    else
      app.settings.account_base = "http://127.0.0.1:" + std::to_string(test::closed_port());
    // Each ends at once or at the 600 ms of the whole exchange; a client that waited for the
    // reply the server holds back would take its 30 s, and one that waited for the stalled body
    // would wait for ever.
    auto started = std::chrono::steady_clock::now();
    std::string result = shown(request("GET", "/account"));
    // rfind with position 0 can match only at the very start, so it gives 0 when the result begins
    // with the prefix and npos otherwise.
    EXPECT_EQ(result.rfind(c.result_prefix, 0), 0u) << result;
    // The bound is loose on purpose: far above the 600 ms deadline, so a slow machine passes, and
    // far below the 30 s that the server holds one reply back.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // None of these failures is a refusal by the service, so the user must still be signed in
    // afterwards.
    EXPECT_TRUE(fs::exists(session()));
    // Undoes the closed port of the first case, so that the cases after it reach the server again.
    app.settings.account_base = server.base();
  }
}

// The bad characters stand inside the value or are control characters, so trimming white space at
// the ends doesn't remove them. In the last case the token is good, which lets the check get as
// far as the identifier.
TEST_F(AccountClient, ATokenOrIdentifierThatIsNoHeaderValueIsNeverSent) {
  struct Case {
    const char* token;
    const char* machine_id;
    const char* message;
  } cases[] = {
      {"tok\r\nX-Injected: 1", "mch_ok", "The request didn’t go through: invalid value for header Authorization"},
      {"tok\x01", "mch_ok", "The request didn’t go through: invalid value for header Authorization"},
      {"tok", "mch_a\nX-Injected: 1", "The request didn’t go through: invalid value for header X-Machine-Id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    sign_in(c.token);
    // An identifier already on disk is used as it stands, which is how a bad one gets into the
    // header here.
    test::write_file(app_data / "machine-id", c.machine_id);
    auto r = request("GET", "/account");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "offline");
    EXPECT_EQ(r.error().message, c.message);
    // Status 0 means that no HTTP reply was involved; the code is "offline" even though the
    // network was never tried.
    EXPECT_EQ(r.error().status, 0);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountClient, AMachineIdThatCannotBeStoredEndsTheRequestBeforeSending) {
  sign_in();
  // A folder that cannot be removed stands where the identifier's temporary file goes.
  fs::create_directories(app_data / "machine-id.tmp" / "inside");
  // There is no stored identifier yet, so this request has to create one and fails while saving
  // it. That gives the code "storage", not "offline", and the rest of the message is left
  // unchecked because it describes the system's error.
  auto r = request("GET", "/account");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "storage");
  EXPECT_EQ(r.error().message.rfind("Couldn’t save to this computer: ", 0), 0u) << r.error().message;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountClient, OneConnectionServesRequestsOneAfterAnotherAndSimultaneousFirstRequestsAllGo) {
  sign_in();
  for (int i = 0; i < 3; ++i) server.reply(200, R"({"n":1})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(request("GET", "/account")), R"({"n":1})");
  // Three requests in a row over one connection show that the client keeps it open and uses it
  // again. The count isn't checked after the second part, where requests that overlap may need
  // more connections.
  EXPECT_EQ(server.connections(), 1u);

  constexpr int kAtOnce = 4;
  // The four replies are the same because the order in which the requests reach the queue isn't
  // fixed.
  for (int i = 0; i < kAtOnce; ++i) server.reply(200, R"({"n":2})");
  std::promise<ApiResult<SortedJson>> done[kAtOnce];
  // All four are started before the first is waited for; waiting inside this loop would send them
  // one after another.
  for (auto& d : done) runtime.spawn(run_request(&app, "GET", "/account", std::nullopt, true, &d));
  // Taking the future only now is fine even if the result is already set, since the promise keeps
  // it until it is asked for.
  for (auto& d : done) EXPECT_EQ(shown(d.get_future().get()), R"({"n":2})");
}

TEST(ReplyField, TakesOneMemberOrSaysWhichIsMissing) {
  // A member that is present but null counts as found; only a member that isn't there is an error.
  SortedJson reply{{"token", "t"}, {"account", nullptr}};
  EXPECT_EQ(*reply_field(reply, "token"), "t");
  EXPECT_TRUE(reply_field(reply, "account")->is_null());
  // None of these has a member named `created`: an object without it, a text, a null and an array
  // that merely contains that word. The error has status 0 because reply_field is given the parsed
  // reply and not the HTTP status.
  for (const SortedJson& r : {reply, SortedJson("text"), SortedJson(nullptr), SortedJson::array({"created"})}) {
    auto missing = reply_field(r, "created");
    ASSERT_FALSE(missing);
    EXPECT_EQ(dump_compact(missing.error().to_json()),
              R"({"code":"bad_response","message":"The server’s reply has no `created`.","status":0})");
  }
}

}  // namespace
}  // namespace vellomar
