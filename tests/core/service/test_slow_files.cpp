// A slow file system against the run time: the hooks, the tool calls and the page's task commands
// share the two workers, so file work done there by a few stuck calls would leave health and
// every other call unanswered. Reads are held at the file reader's seam until the test lets go.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/dispatch/dispatch.hpp"
#include "service_fixture.hpp"
#include "shell/fake/fake_shell.hpp"

namespace vellomar::test {
namespace {

using namespace std::chrono_literals;

// More stuck calls than the run time has workers.
constexpr int kStuck = static_cast<int>(Runtime::kDefaultWorkers) + 1;
// How long a call that must not wait for the stuck ones may take, on a busy machine too: far
// more than it takes, and far less than the gate holds a read (30 s), so that a call that waits
// for the stuck ones is still caught.
constexpr auto kPrompt = 10s;

// The seam's gate: the next reads of one path are held until released.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  fs::path path;
  int left = 0;
  int held = 0;
  bool released = false;
};
Gate g_gate;

void hold_read(const fs::path& path) {
  std::unique_lock lock(g_gate.lock);
  if (g_gate.left == 0 || path != g_gate.path) return;
  --g_gate.left;
  ++g_gate.held;
  g_gate.changed.notify_all();
  g_gate.changed.wait_for(lock, 30s, [] { return g_gate.released; });
}

class SlowFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    slow = (work / "slow").string();
    other = (work / "other").string();
    fs::create_directories(slow);
    write_file(fs::path(other) / ".vellomar/state.json", R"({"artifacts":[{"path":"CLAUDE.md"}]})");
    set_guarded({slow, other});
    testing_seams::set_before_read_hook(&hold_read);
  }
  void TearDown() override {
    release();
    for (auto& caller : callers) caller.join();
    // The replies still owed refer to this test's members.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (owed > 0 && std::chrono::steady_clock::now() < until) shell().run_one(10ms);
    testing_seams::set_before_read_hook(nullptr);
  }

  static App& app() { return test_service().state->app; }
  static shell::FakeShell& shell() { return *test_service().shell; }

  void hold(const fs::path& path, int reads) {
    std::lock_guard lock(g_gate.lock);
    g_gate.path = path;
    g_gate.left = reads;
    g_gate.held = 0;
    g_gate.released = false;
  }
  int held_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(g_gate.lock);
    g_gate.changed.wait_for(lock, wait, [] { return g_gate.held == kStuck; });
    return g_gate.held;
  }
  static void release() {
    std::lock_guard lock(g_gate.lock);
    g_gate.released = true;
    g_gate.left = 0;
    g_gate.changed.notify_all();
  }

  // Sends a command and returns at once; its reply lands in the slot given back, which lives as
  // long as the test (a reply may come after the test has given up on it).
  std::optional<ReplyValue>& send(const std::string& name, Json args) {
    std::optional<ReplyValue>& slot = replies.emplace_back();
    ++owed;
    bool taken = dispatch_command(app(), {name, std::move(args), [this, &slot](ReplyValue v) {
                                            slot = std::move(v);
                                            --owed;
                                          }});
    EXPECT_TRUE(taken) << name;
    return slot;
  }
  // A command's reply within the wait, running the fake main thread meanwhile.
  std::optional<ReplyValue> command(const std::string& name, Json args, std::chrono::milliseconds wait) {
    std::optional<ReplyValue>& reply = send(name, std::move(args));
    auto until = std::chrono::steady_clock::now() + wait;
    while (!reply && std::chrono::steady_clock::now() < until) shell().run_one(10ms);
    return reply;
  }
  std::optional<HttpAnswer> request(const std::string& method, const std::string& path, const Json& body,
                                    std::chrono::milliseconds wait) {
    std::vector<Header> headers = {{"Authorization", bearer()}};
    if (!body.is_null()) headers.push_back({"Content-Type", "application/json"});
    HttpConnection connection(test_service().port);
    if (!connection.send(request_bytes(method, path, headers, body.is_null() ? "" : dump_compact(body)))) return {};
    return connection.answer(wait);
  }
  Json pre_edit_body(const std::string& root, const std::string& file) const {
    return Json{{"cwd", root}, {"sessionId", "s-" + file}, {"filePath", file}};
  }

  // Whatever is stuck, health, a hook and a tool call on the other project, and three of the
  // page's task commands answer at once, with their usual replies.
  void expect_the_rest_answers() {
    struct Call {
      const char* what;
      std::string method, path;
      Json body;
      std::string part;  // of the answer's body
    };
    const std::vector<Call> calls = {
        {"health", "GET", "/v1/health", nullptr, R"("ok":true)"},
        {"pre-edit", "POST", "/v1/hook/pre-edit", pre_edit_body(other, "CLAUDE.md"), R"("decision":"deny")"},
        {"tool call", "POST", "/v1/mcp/call", Json{{"tool", "memory_index"}, {"cwd", other}},
         "other has no agent memory yet."},
    };
    for (const Call& call : calls) {
      auto answer = request(call.method, call.path, call.body, kPrompt);
      ASSERT_TRUE(answer) << call.what << " waited for the stuck calls";
      EXPECT_EQ(answer->status, 200) << call.what;
      EXPECT_NE(answer->body.find(call.part), std::string::npos) << call.what << ": " << answer->body;
    }
    for (const char* name : {"project_info", "memory_list", "maps_list"}) {
      Json args = std::string(name) == "project_info" ? Json{{"path", other}} : Json{{"projectPath", other}};
      auto reply = command(name, args, kPrompt);
      ASSERT_TRUE(reply) << name << " waited for the stuck calls";
      EXPECT_TRUE(*reply) << name << ": " << dump_compact(reply->error());
    }
  }

  // The hooks' reads take turns on a thread of their own: the ones behind a stuck read must still
  // reach the file, and every other call must still be answered; once the reads go on, each
  // stuck hook gets its usual answer.
  void expect_stuck_hooks_hold_up_only_themselves(const fs::path& file, const std::string& path,
                                                  const std::function<Json(int)>& body,
                                                  const std::function<bool(const std::string&)>& usual) {
    hold(file, kStuck);
    for (int i = 0; i < kStuck; ++i) {
      callers.emplace_back([this, path, usual, request_body = body(i)] {
        auto answer = request("POST", path, request_body, 40s);
        if (answer && usual(answer->body)) ++answered;
      });
    }
    EXPECT_EQ(held_within(kPatience), kStuck);
    expect_the_rest_answers();
    EXPECT_EQ(answered.load(), 0);
    release();
    for (auto& caller : callers) caller.join();
    callers.clear();
    EXPECT_EQ(answered.load(), kStuck);
  }

  TempDir work;
  std::string slow, other;
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  std::deque<std::optional<ReplyValue>> replies;
  std::atomic<int> owed{0};
};

TEST_F(SlowFiles, AHookStuckOnAProjectFileHoldsUpOnlyItsOwnAnswer) {
  expect_stuck_hooks_hold_up_only_themselves(
      fs::path(slow) / ".vellomar/state.json", "/v1/hook/pre-edit",
      [this](int i) { return pre_edit_body(slow, "f" + std::to_string(i)); },
      [](const std::string& body) { return body == R"({"decision":"allow"})"; });
}

// Every hook reads the setup first, so this holds up the hooks' own thread before any project.
TEST_F(SlowFiles, AHookStuckReadingTheSetupHoldsUpOnlyItsOwnAnswer) {
  expect_stuck_hooks_hold_up_only_themselves(
      test_service().app_data / "setup.json", "/v1/hook/session-start",
      [this](int i) {
        return Json{{"cwd", slow}, {"sessionId", "start-" + std::to_string(i)}};
      },
      [](const std::string& body) {
        return body.starts_with(R"({"context":"Vellomar Pro is guarding slow (playbooks )");
      });
}

TEST_F(SlowFiles, ACommandStuckReadingTheSetupHoldsUpOnlyItsOwnReply) {
  hold(test_service().app_data / "setup.json", kStuck);
  const char* names[] = {"sessions_list", "dashboard", "activity_list"};
  const Json args[] = {Json::object(), Json{{"includePlugin", false}}, Json{{"days", 7}}};
  std::vector<std::optional<ReplyValue>*> stuck;
  for (int i = 0; i < kStuck; ++i) stuck.push_back(&send(names[i % 3], args[i % 3]));
  EXPECT_EQ(held_within(kPatience), kStuck);
  expect_the_rest_answers();
  for (const auto* reply : stuck) EXPECT_FALSE(*reply) << "answered while its read was held";
  release();
  auto until = std::chrono::steady_clock::now() + 30s;
  while (owed > 0 && std::chrono::steady_clock::now() < until) shell().run_one(10ms);
  for (const auto* reply : stuck) {
    ASSERT_TRUE(*reply);
    EXPECT_TRUE(**reply) << dump_compact((*reply)->error());
  }
}

}  // namespace
}  // namespace vellomar::test
