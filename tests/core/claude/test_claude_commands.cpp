// startup_checks, pro_plugin_status and install_plugin through the command driver, with the fake
// `claude` on the search path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_claude.hpp"
#include "support/live_driver.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::FakeClaude;

// The driver is a process of its own and does not see the settings FakeClaude changed in this one,
// so the marketplace source is passed again as an argument.
test::DriverRun drive(const FakeClaude& bed, const std::vector<std::string>& input) {
  return test::run_driver(
      {bed.app_data(),
       {"--resources", bed.resources().string(), "--marketplace-source", test::kTestMarketplaceSource},
       bed.env()},
      input);
}

// Folds a reply into one comparable text, such as `ok "1.4.0"` or `ok null`; texts keep their JSON
// quotes. A missing reply gives a marker that matches no expected value, so the test fails with a
// readable message.
std::string value_of(const test::DriverRun& run, int id) {
  const Json* r = run.reply(id);
  if (!r) return "<no reply>";
  return ((*r)["ok"].get<bool>() ? "ok " : "error ") + dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
}

// The setup reported when the data folder holds no setup.json. Replies are compared as text, so
// the key order counts too.
const char* kDefaultSetup =
    R"({"complete":false,"method":null,"account":null,"guarded":[],"openAtLogin":false,"completedAt":null})";

// A missing program is a normal answer for the two status commands and an error for the install
// alone. The install gives up before its first step, so no event is sent.
TEST(ClaudeCommands, WithoutClaudeTheChecksStillAnswer) {
  FakeClaude bed(false);
  auto run =
      drive(bed, {call_line(1, "startup_checks"), call_line(2, "pro_plugin_status"), call_line(3, "install_plugin")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(value_of(run, 1), std::string("ok {\"setup\":") + kDefaultSetup +
                                  R"(,"claude":{"found":false,"path":null,"version":null,"error":null},)"
                                  R"("plugin":{"installed":false,"version":null,"enabled":false,"error":null}})");
  EXPECT_EQ(value_of(run, 2), "ok null");
  EXPECT_EQ(value_of(run, 3), "error \"Claude Code isn’t installed on this computer\"");
  EXPECT_TRUE(run.events().empty());
}

// The free plugin is off and the Pro one on, with different versions, so mixing them up would show
// in either reply. setup.json gives two keys and the rest come back with their defaults.
TEST(ClaudeCommands, StartupChecksReportTheSetupClaudeAndTheFreePlugin) {
  FakeClaude bed;
  bed.add_plugin("vellomar@vellomar", false);
  bed.add_plugin("vellomar-pro@vellomar-pro", true);
  test::write_file(bed.app_data() / "setup.json", R"({"complete":true,"guarded":["/w/a"]})");
  auto run = drive(bed, {call_line(1, "startup_checks"), call_line(2, "pro_plugin_status")});
  EXPECT_EQ(value_of(run, 1),
            R"(ok {"setup":{"complete":true,"method":null,"account":null,"guarded":["/w/a"],"openAtLogin":false,)"
            R"("completedAt":null},"claude":{"found":true,"path":")" +
                bed.claude_path().string() +
                R"(","version":"2.1.347","error":null},)"
                R"("plugin":{"installed":true,"version":"1.4.0","enabled":false,"error":null}})");
  EXPECT_EQ(value_of(run, 2), R"(ok {"installed":true,"version":"0.1.0","enabled":true,"error":null})");
}

TEST(ClaudeCommands, AnUnreadableListEndsUpInTheReplyNotAsARejection) {
  FakeClaude bed;
  // Exit status 0 and valid JSON, but an object where a list is expected. The reply stays "ok" and
  // carries the fault in the status's own error field.
  bed.script("plugin list --json", {0, "{}", "", 0});
  auto run = drive(bed, {call_line(1, "startup_checks"), call_line(2, "pro_plugin_status")});
  const std::string error = "`claude plugin list --json` printed output Vellomar Pro doesn’t recognise";
  const Json* checks = run.reply(1);
  ASSERT_TRUE(checks);
  EXPECT_EQ((*checks)["value"]["plugin"]["error"], error);
  EXPECT_EQ(value_of(run, 2), R"(ok {"installed":false,"version":null,"enabled":false,"error":")" + error + "\"}");
}

TEST(ClaudeCommands, InstallPluginSendsItsEventsBeforeItsReply) {
  FakeClaude bed;
  auto run = drive(bed, {call_line(1, "install_plugin")});
  EXPECT_EQ(value_of(run, 1), "ok \"1.4.0\"");
  // Commands run side by side, so the status is read in a run of its own.
  EXPECT_EQ(value_of(drive(bed, {call_line(2, "pro_plugin_status")}), 2),
            R"(ok {"installed":true,"version":"0.1.0","enabled":true,"error":null})");
  std::vector<std::string> seen;
  // Walks the output in the order it was written and notes the reply among the events, so the
  // comparison below proves that the last event precedes the reply. The index is no running count:
  // it goes 0, 1 of 2 and then 10, 11 of 12.
  for (const Json& line : run.lines) {
    if (line.contains("event")) {
      EXPECT_EQ(line["event"], "plugin-install");
      seen.push_back(std::to_string(line["payload"]["index"].get<int>()) + "/" +
                     std::to_string(line["payload"]["total"].get<int>()) + " " +
                     line["payload"]["state"].get<std::string>());
    } else if (line.contains("id") && line["id"] == 1) {
      seen.push_back("reply");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0/2 running", "0/2 done", "1/2 running", "1/2 done", "10/12 running",
                                            "10/12 done", "11/12 running", "11/12 done", "reply"}));
}

TEST(ClaudeCommands, InstallPluginWithoutAVersionRepliesNull) {
  FakeClaude bed;
  // A listing whose free entry has no version text.
  bed.add_marketplace("vellomar");
  bed.add_plugin("vellomar@vellomar", true);
  bed.add_marketplace("vellomar-pro");
  bed.add_plugin("vellomar-pro@vellomar-pro", true);
  // The scripted answer stands in for the listing the fake would build itself, which would carry
  // versions. Both entries are present and enabled, so the install succeeds with nothing to report
  // as its version.
  bed.script("plugin list --json", {0,
                                    R"([{"id":"vellomar@vellomar","scope":"user","enabled":true},)"
                                    R"({"id":"vellomar-pro@vellomar-pro","scope":"user","enabled":true}])",
                                    "", 0});
  auto run = drive(bed, {call_line(1, "install_plugin")});
  EXPECT_EQ(value_of(run, 1), "ok null");
  auto activity = bed.activity();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0]["detail"], "vellomar@vellomar ");  // the empty version leaves a trailing blank
  EXPECT_EQ(activity[1]["detail"], "vellomar-pro@vellomar-pro ");
}

// The install runs until its second step hangs, then a quit arrives. The test checks that the
// reply comes soon, that reply and event give the same reason, that the step's process group is
// gone, and that nothing is logged as installed.
TEST(ClaudeCommands, AQuitStopsTheRunningInstallStepAtOnceAndTheInstallFails) {
  using namespace std::chrono_literals;
  FakeClaude bed;
  const std::string step = "plugin install vellomar@vellomar --scope user";
  bed.script(step, {0, "", "", 60});
  // Notes the process id for this one step and lets the other calls pass unrecorded. The fake
  // takes over the same process, so the number stays good for the group check further down.
  bed.wrap("if [ \"$*\" = \"" + step + "\" ]; then echo $$ > \"$W/pid\"; fi");
  test::LiveDriver driver(
      bed.app_data(), {"--resources", bed.resources().string(), "--marketplace-source", test::kTestMarketplaceSource},
      bed.env());
  ASSERT_TRUE(driver.send(call_line(1, "install_plugin")));
  // The step has started when its "running" event is out and the fake has noted its process.
  for (auto line = driver.next_line(); line; line = driver.next_line()) {
    // Lines read here are kept because the search for the "failed" event at the end goes through
    // driver.seen.
    driver.seen.push_back(*line);
    if (line->contains("event") && (*line)["payload"]["index"] == 1) break;
  }
  // Waits for the line feed and not just for the file: the shell creates the file before it writes
  // to it, and std::stoi would throw on an empty text.
  ASSERT_TRUE(test::eventually([&] { return test::read_file(bed.wrapped() / "pid").ends_with('\n'); }))
      << "the step's process was not noted";
  const pid_t child = std::stoi(test::read_file(bed.wrapped() / "pid"));

  // The quit asks the step's group to end and kills it a second later: the reply comes within
  // about a second. A step left running would hold it for the 60 s of the fake's sleep.
  const auto quit = std::chrono::steady_clock::now();
  auto reply = driver.call(2, "quit_app");
  ASSERT_TRUE(reply);
  std::optional<Json> failed;
  // Other lines, such as the step's "failed" event, can come before the install's reply, so they
  // are stored and reading goes on until id 1 turns up.
  while (!failed) {
    auto line = driver.next_line(15s);
    ASSERT_TRUE(line) << "no reply to the install within 15 s of the quit";
    if (line->contains("id") && (*line)["id"] == 1)
      failed = line;
    else
      driver.seen.push_back(*line);
  }
  // The bound is loose enough for a slow machine, yet far below the 60 s the step would take if
  // the quit did not reach it.
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 15s);
  const std::string stopped = "`" + bed.claude_path().string() + " " + step + "` was stopped as Vellomar Pro quit";
  EXPECT_EQ((*failed)["ok"], false);
  EXPECT_EQ((*failed)["error"], stopped);
  // The child's whole process group is gone, its `sleep` included (a signal takes a moment).
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(child); }));
  EXPECT_EQ(driver.finish(), 0);
  bool step_failed = false;
  for (const Json& line : driver.seen) {
    if (line.contains("event") && line["payload"]["state"] == "failed") {
      EXPECT_EQ(line["payload"]["detail"], stopped);
      step_failed = true;
    }
  }
  // Without this flag the loop above would pass even if no "failed" event had been sent.
  EXPECT_TRUE(step_failed);
  EXPECT_TRUE(bed.activity().empty());
}

}  // namespace
}  // namespace vellomar
