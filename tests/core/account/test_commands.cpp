// The account commands through the command driver, against the loopback stand-in for the
// service: what each sends, what it replies, and what happens to the session file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account_server.hpp"
#include "support/live_driver.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using test::AccountServer;

const char* kSignedOut = R"({"code":"signed_out","message":"You’re not signed in.","status":401})";
const char* kUnreachable =
    R"({"code":"offline","message":"Can’t reach the Vellomar server. Check your connection and try again.","status":0})";

// "ok " and the value, or "error " and the error value.
std::string outcome(const std::optional<Json>& reply) {
  // Gives a text instead of reading an empty optional, so a missing reply shows up as an ordinary
  // failed comparison.
  if (!reply) return "<no reply>";
  bool ok = (*reply)["ok"].get<bool>();
  return (ok ? "ok " : "error ") + dump_compact((*reply)[ok ? "value" : "error"]);
}

// Drivers are made inside the test bodies while the folder and the server belong to the fixture,
// so a test can run several drivers in turn against the same files and the same recorded requests.
class AccountCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path app_data = dir / "app-data";
  fs::path home = dir / "home";
  AccountServer server;

  AccountCommands() { fs::create_directories(home); }

  // Starts a driver on this test's data folder. `base` replaces the server's address, which is how
  // tests make the service unreachable, and `extra` adds options after the base address.
  std::unique_ptr<test::LiveDriver> driver(std::vector<std::string> extra = {}, std::optional<std::string> base = {},
                                           test::Env env = {}) {
    extra.insert(extra.begin(), {"--account-base", base.value_or(server.base())});
    // emplace leaves an entry that is already there untouched, so a test can pass its own HOME, or
    // one without a value, and still have it respected.
    env.emplace("HOME", home.string());
    env.emplace("NO_PROXY", "127.0.0.1");  // the stand-in is on this machine, whatever proxy is set
    return std::make_unique<test::LiveDriver>(app_data, extra, env);
  }
  void sign_in(const std::string& token = "tok_old") {
    fs::create_directories(app_data);
    test::write_file(session(), token);
  }
  fs::path session() const { return app_data / "session"; }
  std::string closed_base() const { return "http://127.0.0.1:" + std::to_string(test::closed_port()); }
};

TEST_F(AccountCommands, SigningInSendsNoSessionStoresTheTokenAndTheNextRequestUsesIt) {
  // Starting with an old token shows two things at once: the sign-in requests don't send it, and
  // verifying replaces it.
  sign_in("tok_old");
  server.reply(200, R"({"resendAfter":60,"sent":true})");
  server.reply(200, R"({"token":"tok_new","created":true,"account":{"name":"Ann","email":"ann@example.com"}})");
  server.reply(200, R"({"account":{"name":"Ann","email":"ann@example.com"}})");
  auto d = driver();
  EXPECT_EQ(outcome(d->call(1, "auth_start", Json{{"email", "ann@example.com"}})),
            R"(ok {"resendAfter":60,"sent":true})");
  // The reply's token is missing from the value: it goes to the session file and isn't handed to
  // the caller.
  EXPECT_EQ(outcome(d->call(2, "auth_verify", Json{{"email", "ann@example.com"}, {"code", "123456"}})),
            R"(ok {"account":{"email":"ann@example.com","name":"Ann"},"created":true})");
  EXPECT_EQ(test::read_file(session()), "tok_new");
  struct stat st {};
  ASSERT_EQ(::stat(session().c_str(), &st), 0);
  // Only the owner may read or write the file, because the token in it is enough to act for the
  // user.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(outcome(d->call(3, "account_get")), R"(ok {"email":"ann@example.com","name":"Ann"})");
  EXPECT_EQ(d->finish(), 0);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target + " " + seen[0].body,
            R"(POST /v1/auth/start {"email":"ann@example.com"})");
  EXPECT_EQ(seen[1].method + " " + seen[1].target + " " + seen[1].body,
            R"(POST /v1/auth/verify {"code":"123456","email":"ann@example.com"})");
  // Signing in sends neither the old token nor a machine identifier; the third request is the
  // first to carry both.
  for (int i : {0, 1}) {
    EXPECT_EQ(seen[i].header("authorization"), std::nullopt);
    EXPECT_EQ(seen[i].header("x-machine-id"), std::nullopt);
  }
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "GET /v1/account");
  EXPECT_EQ(seen[2].header("authorization"), "Bearer tok_new");
  EXPECT_EQ(seen[2].header("x-machine-id"), test::read_file(app_data / "machine-id"));
  // The token shows up nowhere in what the program prints.
  for (const auto& line : d->seen) EXPECT_EQ(dump_compact(line).find("tok_new"), std::string::npos);
}

// The cases pin down the order of the steps. The token is checked and stored before `account` is
// looked up, so the reply with only "t3" is reported as an error and still leaves the user signed
// in. `created` is optional: when it is missing or isn't a boolean, as with "yes", it becomes
// false.
TEST_F(AccountCommands, VerifyTakesApartTheReply) {
  struct Case {
    const char* reply;
    const char* outcome;
    std::optional<std::string> stored;  // the session file afterwards
  } cases[] = {
      {R"({"token":"t1","account":{"email":"a@b.c"}})", R"(ok {"account":{"email":"a@b.c"},"created":false})", "t1"},
      {R"({"token":"t2","account":null,"created":"yes"})", R"(ok {"account":null,"created":false})", "t2"},
      {R"({"token":12345,"account":{}})",
       R"(error {"code":"bad_response","message":"The server’s token isn’t text.","status":0})", std::nullopt},
      {R"({"account":{}})",
       R"(error {"code":"bad_response","message":"The server’s reply has no `token`.","status":0})", std::nullopt},
      {R"({"token":"t3"})",
       R"(error {"code":"bad_response","message":"The server’s reply has no `account`.","status":0})", "t3"},
      {R"({"error":{"code":"invalid_code","message":"That code isn’t right.","attemptsLeft":2}})",
       R"(error {"attemptsLeft":2,"code":"invalid_code","message":"That code isn’t right.","status":400})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each case starts with no session and no identifier, so whatever is found afterwards was made
    // by this one call.
    fs::remove_all(app_data);
    std::string body = c.reply;
    // The status follows from the body: a reply that contains "error" is sent as 400, which is the
    // status its expected outcome shows, and the others are sent as 200.
    server.reply(body.find("\"error\"") == std::string::npos ? 200 : 400, body);
    auto d = driver();
    EXPECT_EQ(outcome(d->call(1, "auth_verify", Json{{"email", "a@b.c"}, {"code", "000000"}})), c.outcome);
    EXPECT_EQ(d->finish(), 0);
    if (c.stored) {
      EXPECT_EQ(test::read_file(session()), *c.stored);
    } else {
      EXPECT_FALSE(fs::exists(session()));
    }
    EXPECT_FALSE(fs::exists(app_data / "machine-id"));  // signing in makes no identifier
  }
}

// The cases that give null have different error codes behind them but share the status 401, and
// that includes the client's own answer when there is no session. Other failures are passed on, so
// the caller can tell "signed out" from "couldn't find out".
TEST_F(AccountCommands, AccountGetIsNullWhenSignedOutOrRefusedAndRejectsOtherFailures) {
  struct Case {
    const char* what;
    bool signed_in;
    bool reachable;
    std::optional<std::string> reply;  // none: nothing is sent
    std::string outcome;
    // This is separate from the outcome: a 401 that isn't JSON gives null like a real refusal but
    // leaves the file in place.
    bool session_stays;
  } cases[] = {
      {"no session: nothing sent", false, true, std::nullopt, "ok null", false},
      {"401 with JSON", true, true, test::reply_bytes(401, R"({"error":{"code":"unauthorized"}})"), "ok null", false},
      {"401 not JSON", true, true, test::reply_bytes(401, "no", "text/plain"), "ok null", true},
      {"unreachable", true, false, std::nullopt, std::string("error ") + kUnreachable, true},
      {"the account", true, true, test::reply_bytes(200, R"({"account":{"name":"B","email":"b@c.d"},"x":1})"),
       R"(ok {"email":"b@c.d","name":"B"})", true},
      {"no account member", true, true, test::reply_bytes(200, R"({"profile":{}})"),
       R"(error {"code":"bad_response","message":"The server’s reply has no `account`.","status":0})", true},
      {"another error", true, true, test::reply_bytes(500, R"({"error":{"code":"oops","message":"Try later."}})"),
       R"(error {"code":"oops","message":"Try later.","status":500})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_data);
    if (c.signed_in) sign_in();
    std::size_t before = server.requests().size();
    if (c.reply) server.reply_raw({*c.reply});
    // The unreachable case points the driver at a port where nothing listens; the server still
    // runs, so the count below can show that nothing reached it.
    auto d = c.reachable ? driver() : driver({}, closed_base());
    EXPECT_EQ(outcome(d->call(1, "account_get")), c.outcome);
    EXPECT_EQ(d->finish(), 0);
    EXPECT_EQ(fs::exists(session()), c.session_stays);
    // One more request when a reply was scripted, otherwise none.
    EXPECT_EQ(server.requests().size(), before + (c.reply ? 1 : 0));
  }
}

// Every call finds no identifier on disk, so they compete to create it. Each request must carry
// the one that ends up in the file, not one that its own call made and lost.
TEST_F(AccountCommands, FirstRequestsAtOnceAgreeOnOneMachineId) {
  for (int at_once : {2, 10}) {
    SCOPED_TRACE(std::to_string(at_once) + " at once");
    fs::remove_all(app_data);
    sign_in();
    std::size_t before = server.requests().size();
    std::string lines;
    for (int i = 1; i <= at_once; ++i) {
      server.reply(200, R"({"account":{"name":"Ann"}})");
      // The calls are separated by newlines, with none after the last, so that they can go out
      // together as one text.
      lines += (i > 1 ? "\n" : "") + test::call_line(i, "account_get");
    }
    auto d = driver();
    ASSERT_TRUE(d->send(lines));  // one write: the driver starts them together
    int replies = 0;
    while (replies < at_once) {
      auto line = d->next_line();
      ASSERT_TRUE(line) << replies << " replies";
      // The driver also prints lines that aren't replies to calls; those have no `ok` member and
      // aren't counted.
      if (!line->contains("ok")) continue;
      ++replies;
      // Replies may come back in any order, so every call gets the same scripted answer and only
      // the number of replies matters.
      EXPECT_EQ(outcome(*line), R"(ok {"name":"Ann"})");
    }
    EXPECT_EQ(d->finish(), 0);

    std::string id = test::read_file(app_data / "machine-id");
    EXPECT_EQ(id.size(), 36u);
    struct stat st {};
    ASSERT_EQ(::stat((app_data / "machine-id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + at_once);
    // Starts at `before` because the server still holds the requests of the earlier round, which
    // used another identifier.
    for (std::size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].header("x-machine-id"), id);
    // The competing calls must clean up after themselves: a leftover temporary file would show up
    // here as a third name.
    for (const auto& entry : fs::directory_iterator(app_data)) {
      EXPECT_TRUE(entry.path().filename() == "session" || entry.path().filename() == "machine-id") << entry.path();
    }
  }
}

// Arguments are checked for presence and type only. Whether a name or an address makes sense is
// left to the service, so an empty name goes out as it is.
TEST_F(AccountCommands, ArgumentsMustBeTextAndAreSentUnchecked) {
  sign_in();
  server.reply(200, R"({"account":{"name":""}})");
  auto d = driver();
  auto missing = outcome(d->call(1, "account_set_name"));
  // The error value here is a plain text and not an object with a code, hence the quote after
  // "error". Only the start is compared, since the text goes on to describe the problem.
  EXPECT_EQ(missing.rfind("error \"invalid args `name` for command `account_set_name`", 0), 0u) << missing;
  auto number = outcome(d->call(2, "auth_start", Json{{"email", 5}}));
  EXPECT_EQ(number.rfind("error \"invalid args `email` for command `auth_start`", 0), 0u) << number;
  auto no_code = outcome(d->call(3, "auth_verify", Json{{"email", "a@b.c"}}));
  EXPECT_EQ(no_code.rfind("error \"invalid args `code` for command `auth_verify`", 0), 0u) << no_code;
  auto no_confirm = outcome(d->call(4, "account_delete", Json::object()));
  EXPECT_EQ(no_confirm.rfind("error \"invalid args `confirmEmail` for command `account_delete`", 0), 0u) << no_confirm;
  // All four bad calls end before anything is sent, which also means that the single scripted
  // reply is still waiting for call 5.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(outcome(d->call(5, "account_set_name", Json{{"name", ""}})), R"(ok {"name":""})");
  EXPECT_EQ(d->finish(), 0);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target + " " + seen[0].body, R"(PATCH /v1/account {"name":""})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok_old");
}

// The session file must go whether or not the service could be told. Signing out on a machine
// without a network still has to work, and doing it without a session is no error.
TEST_F(AccountCommands, SignOutAlwaysEndsTheSessionHere) {
  struct Case {
    const char* what;
    bool signed_in;
    bool reachable;
    // The number of requests the server should see, which also decides whether a reply is queued.
    // An unused reply would stay in the queue and be given to a later case.
    std::size_t sent;
  } cases[] = {
      {"the service answers", true, true, 1},
      {"the network is down", true, false, 0},
      {"no session: nothing sent", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_data);
    if (c.signed_in) sign_in();
    std::size_t before = server.requests().size();
    if (c.sent) server.reply(204, "");
    auto d = c.reachable ? driver() : driver({}, closed_base());
    EXPECT_EQ(outcome(d->call(1, "sign_out")), "ok null");
    EXPECT_EQ(d->finish(), 0);
    EXPECT_FALSE(fs::exists(session()));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + c.sent);
    if (c.sent) {
      // The brackets make the empty body visible in the comparison.
      EXPECT_EQ(seen.back().method + " " + seen.back().target + " [" + seen.back().body + "]",
                "POST /v1/auth/logout []");
      // The logout request carries the old token, so the token has to be read before the file is
      // removed.
      EXPECT_EQ(seen.back().header("authorization"), "Bearer tok_old");
    }
  }
}

// Unlike signing out, a failed deletion must leave the user signed in, because the account still
// exists and they may want to try again.
TEST_F(AccountCommands, DeleteEndsTheSessionOnlyWhenTheServiceAgrees) {
  sign_in();
  server.reply(422, R"({"error":{"code":"email_mismatch","message":"That isn’t your address."}})");
  server.reply(200, R"({"deleted":true})");
  auto d = driver();
  EXPECT_EQ(outcome(d->call(1, "account_delete", Json{{"confirmEmail", "wrong@x.y"}})),
            R"(error {"code":"email_mismatch","message":"That isn’t your address.","status":422})");
  EXPECT_TRUE(fs::exists(session()));
  // The service's {"deleted":true} isn't passed on; success is simply null.
  EXPECT_EQ(outcome(d->call(2, "account_delete", Json{{"confirmEmail", "ann@example.com"}})), "ok null");
  EXPECT_FALSE(fs::exists(session()));
  // The second call removed the session, so this one is refused before anything is sent. That is
  // why two scripted replies are enough and the server sees two requests.
  EXPECT_EQ(outcome(d->call(3, "account_delete", Json{{"confirmEmail", "ann@example.com"}})),
            std::string("error ") + kSignedOut);
  EXPECT_EQ(d->finish(), 0);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method + " " + seen[1].target + " " + seen[1].body,
            R"(DELETE /v1/account {"confirmEmail":"ann@example.com"})");
}

TEST_F(AccountCommands, ExportWritesThePrettyReplyIntoDownloadsAndShowsIt) {
  fs::path downloads = dir / "Downloads";
  fs::create_directories(downloads);
  sign_in();
  // The members are out of order at both levels, so the file text below shows that sorting reaches
  // into nested objects.
  server.reply(200, R"({"sessions":[{"id":2,"at":1}],"account":{"name":"Ann","email":"a@b.c"},"empty":{}})");
  // --now fixes the clock, which makes the file name predictable: 1800000000 becomes
  // vellomar-pro-account-1800000000.json.
  auto d = driver({"--downloads", downloads.string(), "--now", "1800000000"});
  fs::path file = downloads / "vellomar-pro-account-1800000000.json";
  EXPECT_EQ(outcome(d->call(1, "account_export")), "ok " + dump_compact(Json(file.string())));
  EXPECT_EQ(d->finish(), 0);
  // Indented by two spaces, with an empty object kept on one line and no newline at the end of the
  // file.
  EXPECT_EQ(test::read_file(file),
            "{\n"
            "  \"account\": {\n"
            "    \"email\": \"a@b.c\",\n"
            "    \"name\": \"Ann\"\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"at\": 1,\n"
            "      \"id\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
  bool revealed = false;
  // The driver reports what the shell was asked to do as lines of its own, so the request to show
  // the file can be anywhere among them.
  for (const auto& line : d->seen) revealed |= line == Json{{"shell", "reveal"}, {"path", file.string()}};
  EXPECT_TRUE(revealed);
  EXPECT_EQ(server.requests().at(0).method + " " + server.requests().at(0).target, "GET /v1/account/export");
}

// The two cases fail on either side of the request: in the first the folder exists but the service
// refuses, and in the second the service answers but the file can't be written.
TEST_F(AccountCommands, ExportFailuresWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::string reply;
    std::string outcome;
    fs::path file;  // must not exist afterwards
  };
  // This folder is never created; the export must report that instead of making the folder itself.
  fs::path missing = dir / "no-such-folder";
  std::vector<Case> cases = {
      {"the service refuses",
       {"--downloads", (dir / "dl").string(), "--now", "5"},
       test::reply_bytes(500, R"({"error":{"code":"export_failed"}})"),
       R"(error {"code":"export_failed","message":"The server answered 500.","status":500})",
       dir / "dl" / "vellomar-pro-account-5.json"},
      {"the Downloads folder is missing",
       {"--downloads", missing.string(), "--now", "6"},
       test::reply_bytes(200, "{}"),
       "error " + dump_compact(Json{{"code", "io"},
                                    {"message", "Couldn’t save " + (missing / "vellomar-pro-account-6.json").string() +
                                                    ": No such file or directory (os error 2)"},
                                    {"status", 0}}),
       missing / "vellomar-pro-account-6.json"},
  };
  // Only the first case's folder is made, so its missing file is due to the refusal and not to a
  // folder that can't be written to.
  fs::create_directories(dir / "dl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in();
    server.reply_raw({c.reply});
    auto d = driver(c.extra);
    EXPECT_EQ(outcome(d->call(1, "account_export")), c.outcome);
    EXPECT_EQ(d->finish(), 0);
    EXPECT_FALSE(fs::exists(c.file));
  }
}

TEST_F(AccountCommands, WithoutADownloadsFolderTheExportGoesToTheHomeFolder) {
  sign_in();
  server.reply(200, R"([1,2])");
  auto d = driver({"--now", "7"});  // the fake shell resolves no Downloads folder
  // `home` is the folder that driver() passes as HOME, and the fixture has already created it.
  fs::path file = home / "vellomar-pro-account-7.json";
  EXPECT_EQ(outcome(d->call(1, "account_export")), "ok " + dump_compact(Json(file.string())));
  EXPECT_EQ(d->finish(), 0);
  // The reply is an array, which shows that the export writes whatever JSON the service sends and
  // doesn't expect an object.
  EXPECT_EQ(test::read_file(file), "[\n  1,\n  2\n]");
}

TEST_F(AccountCommands, WithoutADownloadsOrHomeFolderTheExportHasNowhereToGo) {
  sign_in();
  server.reply(200, "{}");
  // Entries without a value take the variables away, and because driver() doesn't overwrite
  // entries it is given, HOME stays unset.
  auto d = driver({"--now", "8"}, std::nullopt, test::Env{{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
  // The delimiter x is needed because the message contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(outcome(d->call(1, "account_export")),
            R"x(error {"code":"io","message":"Couldn’t find the Downloads folder: no home folder (HOME is not set)",)x"
            R"("status":0})");
  EXPECT_EQ(d->finish(), 0);
}

}  // namespace
}  // namespace vellomar
