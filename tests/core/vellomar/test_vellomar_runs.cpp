// Runs of the vellomar tool through fake `vellomar` and `npx` scripts on the search path: the
// arguments and command texts, the guard, a missing, failing, garbling or hanging tool, the
// replies and the activity records.
#include <gtest/gtest.h>
#include <chrono>

#include "core/activity/activity.hpp"
#include "core/base/clock.hpp"
#include "core/vellomar/vellomar.hpp"
#include "support/fake_app.hpp"

namespace vellomar {
namespace {

// Prints its working folder, then its arguments one a line; a word on standard error; exits
// with FAKE_EXIT.
const char* kEchoTool =
    "pwd\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
    "printf 'said on stderr' >&2\n"
    "exit ${FAKE_EXIT:-0}\n";

// A test gets its own temporary folder with the scripts, the project, the home folder and the app
// data. `dir` is declared first because the members below build their paths from it.
class VellomarRuns : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path bin = dir / "bin";
  std::string project = (dir / "proj").string();
  // The search path holds `bin` alone, so a real `vellomar` or `npx` on the machine is not found
  // through it. The scripts therefore use shell built-ins and name other programs by full path,
  // such as /bin/sleep.
  test::ScopedEnv path_env{"PATH", bin.string()};
  test::ScopedEnv home_env{"HOME", (dir / "home").string()};
  test::ScopedEnv exit_env{"FAKE_EXIT", std::nullopt};
  shell::FakeShell fake{{dir / "app-data", {}, {}}};
  Runtime runtime;
  App app{fake, runtime};

  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(project);
    // The second guarded folder is never created: it passes the guard and so reaches the check for
    // a folder that no longer exists.
    test::write_file(dir / "app-data/setup.json", Json{{"guarded", {project, (dir / "gone").string()}}}.dump());
    testing_seams::set_fixed_clock(1'700'000'000);
  }
  // The clock and the time limit outlive the fixture object, so both are put back here, even when
  // a test stopped early at a failed ASSERT.
  void TearDown() override {
    testing_seams::set_fixed_clock(std::nullopt);
    testing_seams::reset_cli_timeout();
  }

  ReplyValue call(TaskCommand command, const char* name, Json args) {
    return test::run_task(app, fake, command, name, std::move(args));
  }
  ReplyValue run(const std::string& path, const std::string& action) {
    return call(&cmd_vellomar_run, "vellomar_run", Json{{"path", path}, {"action", action}});
  }
  ReplyValue init(const std::string& path, bool apply) {
    return call(&cmd_vellomar_init, "vellomar_init", Json{{"path", path}, {"apply", apply}});
  }
  std::string log() const { return test::read_file(dir / "app-data/activity.jsonl"); }
  static std::string text(const ReplyValue& reply) { return dump_compact(reply ? *reply : reply.error()); }
};

TEST_F(VellomarRuns, EachActionRunsTheToolInTheProjectWithItsArguments) {
  test::write_script(bin / "vellomar", kEchoTool);
  struct Case {
    std::string action, command, args;
  } cases[] = {
      {"check", "vellomar --no-color check", "--no-color\ncheck\n"},
      {"sync", "vellomar --no-color sync", "--no-color\nsync\n"},
      {"sync-dry-run", "vellomar --no-color sync --dry-run", "--no-color\nsync\n--dry-run\n"},
      {"doctor", "vellomar --no-color doctor --json", "--no-color\ndoctor\n--json\n"},
  };
  for (const auto& c : cases) {
    auto reply = run(project, c.action);
    ASSERT_TRUE(reply) << text(reply);
    // The script's `pwd` puts the project path at the head of stdout, which shows where the tool
    // ran. For sync-dry-run the rest is `--no-color`, `sync` and `--dry-run`, one argument a line.
    EXPECT_EQ(dump_compact(*reply), dump_compact(Json{{"action", c.action},
                                                      {"command", c.command},
                                                      {"exitCode", 0},
                                                      {"stdout", project + "\n" + c.args},
                                                      {"stderr", "said on stderr"}}));
  }
  // Four runs leave two records: sync-dry-run and doctor write none, though they succeeded too.
  EXPECT_EQ(log(), "{\"time\":1700000000,\"kind\":\"vellomar_check\",\"project\":\"" + project +
                       "\",\"detail\":\"in sync\"}\n"
                       "{\"time\":1700000000,\"kind\":\"vellomar_sync\",\"project\":\"" +
                       project + "\",\"detail\":\"files written\"}\n");
}

TEST_F(VellomarRuns, WithoutTheToolNpxRunsTheNewestPackage) {
  // With no `vellomar` in `bin` the lookup falls through to `npx`, whose own arguments `--yes
  // vellomar@latest` come ahead of the tool's.
  test::write_script(bin / "npx", kEchoTool);
  auto checked = run(project, "check");
  ASSERT_TRUE(checked) << text(checked);
  EXPECT_EQ((*checked)["command"], "npx --yes vellomar@latest --no-color check");
  EXPECT_EQ((*checked)["stdout"], project + "\n--yes\nvellomar@latest\n--no-color\ncheck\n");
  auto plan = init(project, false);
  ASSERT_TRUE(plan) << text(plan);
  // init goes without `--no-color`, and its reply joins both streams: the echoed lines lose their
  // last newline, then one newline and the standard error text follow.
  EXPECT_EQ(dump_compact(*plan),
            dump_compact(Json{{"ok", true},
                              {"command", "npx --yes vellomar@latest init"},
                              {"output", project + "\n--yes\nvellomar@latest\ninit\nsaid on stderr"}}));
  auto applied = init(project, true);
  ASSERT_TRUE(applied) << text(applied);
  EXPECT_EQ((*applied)["command"], "npx --yes vellomar@latest init --yes");
  // Three runs, two records: the plan made with `apply` false is not logged.
  EXPECT_EQ(log(), "{\"time\":1700000000,\"kind\":\"vellomar_check\",\"project\":\"" + project +
                       "\",\"detail\":\"in sync\"}\n"
                       "{\"time\":1700000000,\"kind\":\"vellomar_init\",\"project\":\"" +
                       project + "\",\"detail\":\"created .vellomar/\"}\n");
}

TEST_F(VellomarRuns, TheGuardComesFirstAndNothingRunsWithoutIt) {
  test::write_script(bin / "vellomar", "/usr/bin/touch \"" + (dir / "ran").string() + "\"\n");
  // The rows pin the order of the checks. An unknown action on an unguarded path gets the guard's
  // error, so the guard is asked before the action. A trailing slash on the project is refused, so
  // the path is not normalised first, and `Check` shows that action names are case-sensitive.
  struct Case {
    std::string path, action, error;
  } cases[] = {
      {"/not/guarded", "check", "That folder isn’t one of your guarded projects."},
      {"/not/guarded", "bogus", "That folder isn’t one of your guarded projects."},
      {project + "/", "check", "That folder isn’t one of your guarded projects."},
      {(dir / "gone").string(), "check", "That folder no longer exists."},
      {project, "Check", "unknown action `Check`"},
  };
  for (const auto& c : cases) {
    auto reply = run(c.path, c.action);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error) << c.path << " " << c.action;
  }
  auto reply = init("/not/guarded", true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "That folder isn’t one of your guarded projects.");
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_FALSE(fs::exists(dir / "app-data/activity.jsonl"));
}

TEST_F(VellomarRuns, AMissingToolIsNamedWithItsRemedy) {
  const std::string missing =
      "Neither `vellomar` nor `npx` was found. Install Node.js, or the Vellomar CLI with Homebrew.";
  EXPECT_EQ(run(project, "check").error(), missing);
  EXPECT_EQ(init(project, false).error(), missing);
}

TEST_F(VellomarRuns, AFailingToolIsRepliedAndRecordedByItsExitCode) {
  // Both outputs are printed before the script ends. With SELF_KILL=1 it dies by signal 9 and
  // never reaches `exit`, so the 0 in those rows plays no part and the reply's exit code is null.
  test::write_script(bin / "vellomar",
                     "printf out\nprintf err >&2\n[ \"$SELF_KILL\" = 1 ] && kill -9 $$\nexit $FAKE_EXIT\n");
  struct Case {
    std::string action;
    int exit;
    bool signal;
    Json exit_code;
    std::string detail;  // empty: nothing recorded
  } cases[] = {
      {"check", 1, false, 1, "drift found"},
      {"check", 3, false, 3, "didn’t finish"},
      {"check", 0, true, nullptr, "didn’t finish"},
      {"sync", 1, false, 1, "refused or failed"},
      {"sync", 2, false, 2, "refused or failed"},
      {"sync", 0, true, nullptr, "refused or failed"},
      {"doctor", 1, false, 1, ""},
      {"sync-dry-run", 2, false, 2, ""},
  };
  for (const auto& c : cases) {
    // A record left by the row before would otherwise count in this row's check of the log.
    fs::remove(dir / "app-data/activity.jsonl");
    test::ScopedEnv code("FAKE_EXIT", std::to_string(c.exit));
    test::ScopedEnv kill_self("SELF_KILL", c.signal ? "1" : "0");
    auto reply = run(project, c.action);
    // A tool that fails still gives a value reply; the failure is told by `exitCode`.
    ASSERT_TRUE(reply) << text(reply);
    EXPECT_EQ((*reply)["exitCode"], c.exit_code) << c.action << " " << c.exit;
    EXPECT_EQ((*reply)["stdout"], "out");
    EXPECT_EQ((*reply)["stderr"], "err");
    std::string logged = fs::exists(dir / "app-data/activity.jsonl") ? log() : "";
    // For check, exit code 1 is drift, while 3 or a signal is a run that didn’t finish. For sync,
    // codes 1 and 2 and a signal share one text.
    if (c.detail.empty())
      EXPECT_EQ(logged, "") << c.action;
    else
      EXPECT_NE(logged.find("\"detail\":\"" + c.detail + "\""), std::string::npos) << c.action << " " << logged;
  }
}

TEST_F(VellomarRuns, InitJoinsTheTrimmedOutputsAndRecordsOnlyAnAppliedSuccess) {
  // In the first row `plan` loses its two newlines and spaces, `  warn  ` loses the blanks on both
  // sides, and one newline joins them. When one stream is blank no joining newline is added, as
  // the second row shows, and two blank streams give an empty output.
  struct Case {
    std::string script;
    bool apply;
    bool ok;
    std::string output;
  } cases[] = {
      {"printf 'plan\\n\\n  '\nprintf '  warn  \\n' >&2\n", false, true, "plan\n  warn"},
      {"printf 'only on stderr\\n' >&2\n", true, true, "only on stderr"},
      {"printf ' \\n\\t'\nprintf '\\n ' >&2\n", false, true, ""},
      {"printf 'no room\\n' >&2\nexit 1\n", true, false, "no room"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "app-data/activity.jsonl");
    test::write_script(bin / "vellomar", c.script);
    auto reply = init(project, c.apply);
    ASSERT_TRUE(reply) << text(reply);
    EXPECT_EQ((*reply)["ok"], c.ok);
    EXPECT_EQ((*reply)["output"], c.output);
    EXPECT_EQ((*reply)["command"], c.apply ? "vellomar init --yes" : "vellomar init");
    // A record needs both: the first and third rows succeed without apply, the last applies and
    // fails, so only the second is logged.
    EXPECT_EQ(fs::exists(dir / "app-data/activity.jsonl"), c.apply && c.ok);
  }
}

TEST_F(VellomarRuns, OutputThatIsNotUtf8ReachesThePageEmpty) {
  // `\351` is the single byte 0xE9, which in UTF-8 must be followed by two more bytes. None
  // follow, so the whole of stdout is dropped, `caf` with it, while stderr is judged apart and
  // kept.
  test::write_script(bin / "vellomar", "printf 'caf\\351'\nprintf 'fine' >&2\n");
  auto reply = run(project, "doctor");
  ASSERT_TRUE(reply) << text(reply);
  EXPECT_EQ((*reply)["stdout"], "");
  EXPECT_EQ((*reply)["stderr"], "fine");
}

// Through npx the tool is a grandchild that holds the pipes open; the whole group is stopped at
// the deadline and the command fails at once, recording nothing.
TEST_F(VellomarRuns, AToolThatHangsIsStoppedAtTheLimitWithItsChildren) {
  testing_seams::set_cli_timeout(std::chrono::seconds(1));
  test::write_script(bin / "npx", "printf 'started'\n/bin/sleep 30 &\n/bin/sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  auto reply = run(project, "check");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  // A timeout is an error, not a value with an exit code, so the `started` already printed does
  // not reach the caller.
  EXPECT_EQ(reply.error(), "`npx --yes vellomar@latest --no-color check` timed out after 1s and was stopped");
  // Stopped at 1 s, its group with it, so the pipes close at once: about a second. Left to run,
  // it would take the 30 s of its sleep.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(dir / "app-data/activity.jsonl"));

  auto plan = init(project, true);
  ASSERT_FALSE(plan);
  // init names the program by its full path in this message, whereas run shows the file name
  // alone.
  EXPECT_EQ(plan.error(),
            "`" + (bin / "npx").string() + " --yes vellomar@latest init --yes` timed out after 1s and was stopped");
  EXPECT_FALSE(fs::exists(dir / "app-data/activity.jsonl"));
}

// The folder is dropped from the program and the arguments are joined by single spaces; a bare
// name such as `npx` stays as it is.
TEST(VellomarCommandText, TheProgramIsShownByItsFileName) {
  EXPECT_EQ(cli_command_text("/opt/homebrew/bin/vellomar", {"--no-color", "doctor", "--json"}),
            "vellomar --no-color doctor --json");
  EXPECT_EQ(cli_command_text("npx", {"--yes", "vellomar@latest", "init"}), "npx --yes vellomar@latest init");
}

}  // namespace
}  // namespace vellomar
