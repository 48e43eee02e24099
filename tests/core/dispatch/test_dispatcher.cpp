/*
 * Runs dispatch_command over a small table of commands that echo, throw or double a number, with a
 * fake shell standing in for the main thread. Quick commands are plain functions whose reply is in
 * before the dispatch returns, while task commands are coroutines that run on a worker and reply
 * through the main thread. A test of a task therefore has to keep running the fake main thread
 * until the reply lands, which the fixture's call does up to a deadline. Failures, thrown or
 * returned, arrive as the error side of the same reply.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "core/dispatch/dispatch.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

ReplyValue quick_echo(App&, const Args& args) {
  auto n = args.required<std::uint32_t>("n");
  if (!n) return reply_error(n.error());
  return Json(*n);
}

ReplyValue quick_throws(App&, const Args&) { throw std::runtime_error("quick went wrong"); }

asio::awaitable<ReplyValue> task_blocking_throws(App& app, Args) {
  co_await run_blocking(app.runtime, []() -> int { throw std::runtime_error("blocking work crashed"); });
  co_return reply_null();
}

std::thread::id g_worker;
asio::awaitable<ReplyValue> task_optional(App& app, Args args) {
  g_worker = std::this_thread::get_id();
  auto n = args.optional<std::uint32_t>("n");
  if (!n) co_return reply_error(n.error());
  // The value is copied into the closure, so the blocking work holds no reference to the
  // coroutine's locals. An absent n becomes 7 and gives 14; 21 gives 42.
  auto work = [v = n->value_or(7)] { return v * 2; };
  auto doubled = co_await run_blocking(app.runtime, work);
  co_return Json(doubled);
}

// Each row fills one of the two function slots and leaves the other null, which decides whether
// the command runs as a quick one or as a task.
const CommandDef kTable[] = {
    {"echo", &quick_echo, nullptr},
    {"boom", &quick_throws, nullptr},
    {"crash", nullptr, &task_blocking_throws},
    {"twice", nullptr, &task_optional},
};

class Dispatcher : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Declaration order matters: the shell takes dir's path and app refers to both fake and runtime,
  // so app is destroyed before what it refers to.
  shell::FakeShell fake{{dir.path(), {}, {}}};
  Runtime runtime;
  App app{fake, runtime};

  // Dispatches and waits (running the fake main thread) until the reply arrives.
  std::optional<ReplyValue> call(const std::string& name, Json args) {
    std::optional<ReplyValue> reply;
    std::thread::id replied_on;
    bool taken = dispatch_command(
        app, {name, std::move(args), [&](ReplyValue v) {
                reply = std::move(v);
                replied_on = std::this_thread::get_id();
              }},
        kTable);
    // An empty result means either that no command took the name or that the deadline passed; the
    // latter also fails the thread check below, as replied_on then still names no thread.
    if (!taken) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (!reply && std::chrono::steady_clock::now() < deadline) fake.run_one(std::chrono::milliseconds(10));
    EXPECT_EQ(replied_on, std::this_thread::get_id()) << "replies are delivered on the main thread";
    return reply;
  }
};

TEST_F(Dispatcher, AQuickCommandRepliesAtOnce) {
  std::optional<ReplyValue> reply;
  ASSERT_TRUE(dispatch_command(app, {"echo", Json{{"n", 3}}, [&](ReplyValue v) { reply = v; }}, kTable));
  ASSERT_TRUE(reply);
  EXPECT_EQ(**reply, 3);
}

TEST_F(Dispatcher, ATaskRunsOnAWorkerAndRepliesThroughTheMainThread) {
  auto reply = call("twice", Json{{"n", 21}});
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, 42);
  EXPECT_NE(g_worker, std::this_thread::get_id());
  auto defaulted = call("twice", Json(nullptr));
  EXPECT_EQ(**defaulted, 14);
}

TEST_F(Dispatcher, ATaskReadsItsArgumentsAtItsStart) {
  // The name is taken even though the argument is bad: -1 is no u32, so the error comes back as
  // the reply and not as a refused dispatch.
  auto reply = call("twice", Json{{"n", -1}});
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), "invalid args `n` for command `twice`: invalid value: integer `-1`, expected u32");
}

TEST_F(Dispatcher, FailuresInsideCommandsBecomeTheRejectionTextAndTheProcessGoesOn) {
  auto crashed = call("crash", Json::object());
  ASSERT_TRUE(crashed && !*crashed);
  EXPECT_EQ(crashed->error(), "blocking work crashed");
  auto boom = call("boom", Json::object());
  ASSERT_TRUE(boom && !*boom);
  EXPECT_EQ(boom->error(), "quick went wrong");
  EXPECT_EQ(**call("echo", Json{{"n", 1}}), 1);
}

TEST_F(Dispatcher, ANameNoCommandHasIsNotTaken) {
  // A changed last letter, a prefix, an extra letter, the empty name and another case are all
  // refused, so names must match exactly.
  for (const char* name : {"echp", "ech", "echoo", "", "ECHO"}) EXPECT_FALSE(call(name, Json::object())) << name;
}

TEST_F(Dispatcher, TheShellAdapterRepliesWithJsonTexts) {
  shell::CommandReply got;
  bool replied = false;
  // Here the arguments are an empty text, and the reply must be in without the fake main thread
  // being run.
  shell::CommandCall shell_call{"main", "get_setup", "", [&](shell::CommandReply r) {
                                  got = r;
                                  replied = true;
                                }};
  ASSERT_TRUE(dispatch_shell_call(app, shell_call));
  ASSERT_TRUE(replied);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json,
            R"({"complete":false,"method":null,"account":null,"guarded":[],"openAtLogin":false,"completedAt":null})");
  shell::CommandCall unknown{"main", "no_such", "{}", [](shell::CommandReply) {}};
  EXPECT_FALSE(dispatch_shell_call(app, unknown));
  EXPECT_EQ(command_not_found_text("no_such"), "command no_such not found");
}

}  // namespace
}  // namespace vellomar
