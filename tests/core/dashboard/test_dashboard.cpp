// The dashboard: live sessions and their short feeds, the time windows, the project order, the
// plugin status through a fake `claude`, and the command through the driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/clock.hpp"
#include "core/dashboard/dashboard.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

using test::set_mtime;

// Writes transcripts with chosen contents and file times under a temporary HOME, then checks what
// build_dashboard makes of them. The clock is pinned to kNow, and a session's last activity is its
// file's modification time, so each age is an exact number of seconds. PATH holds just an
// initially empty folder, which leaves it to a test whether claude can be found. The command test
// passes the same time and environment to the driver itself.
constexpr std::uint64_t kNow = 1'800'000'000;

// The default stamp is 60 seconds before kNow, which is 08:00:00 UTC on that day. Each transcript
// line is one JSON object and needs its line break.
std::string you(const std::string& text, const char* stamp = "2027-01-15T07:59:00Z") {
  return dump_compact(Json{{"type", "user"}, {"timestamp", stamp}, {"message", {{"content", text}}}}) + "\n";
}
std::string claude_says(const Json& items) {
  // Carries no timestamp, so feed items made from it have no time.
  return dump_compact(Json{{"type", "assistant"}, {"message", {{"content", items}}}}) + "\n";
}

class Dashboard : public ::testing::Test {
 protected:
  // Must stay the first member: the folder and both environment values are built from it, and
  // members are destroyed in reverse order, so it outlives them.
  test::TempDir dir;
  fs::path bin = dir / "bin";
  test::ScopedEnv home_env{"HOME", dir.path().string()};
  // Replaces PATH entirely, so a claude installed on the machine running the tests can't be picked
  // up.
  test::ScopedEnv path_env{"PATH", bin.string()};

  void SetUp() override {
    fs::create_directories(bin);
    testing_seams::set_fixed_clock(kNow);
  }
  // The fixed clock is shared by the whole process and would otherwise carry over into later
  // tests.
  void TearDown() override { testing_seams::set_fixed_clock(std::nullopt); }

  fs::path add(const std::string& project, const std::string& id, const std::string& bytes, std::uint64_t mtime) {
    fs::path path = dir / (".claude/projects/" + transcript_folder_name(project)) / (id + ".jsonl");
    test::write_file(path, bytes);
    // Has to follow the write, which sets the file time to the present.
    set_mtime(path, mtime);
    return path;
  }
};

TEST_F(Dashboard, ALiveSessionShowsItsLastSixItemsAndSkipsSideTasks) {
  std::string t = you("first prompt", "2027-01-15T07:50:00Z");
  t += R"({"type":"ai-title","aiTitle":"Main title","gitBranch":"main"})"
       "\n";
  t += claude_says({{{"type", "text"}, {"text", "one"}}, {{"type", "tool_use"}, {"name", "Read"}}});
  t += you("<command-name>/clear</command-name>");
  t += dump_compact(Json{{"type", "user"}, {"isMeta", true}, {"message", {{"content", "meta"}}}}) + "\n";
  t += claude_says({{{"type", "text"}, {"text", "   "}}, {{"type", "text"}, {"text", "two"}}});
  t += you("three");
  t += you("   ");
  t += claude_says({{{"type", "text"}, {"text", "four"}}});
  t += you("five");
  t += claude_says({{{"type", "tool_use"}, {"name", "Edit"}}, {{"type", "text"}, {"text", " six "}}});
  // Newer than everything before it, yet its branch, text and tool must not show: the branch stays
  // main and no "side" appears between six and seven.
  t +=
      R"({"type":"assistant","isSidechain":true,"gitBranch":"side","message":{"content":[{"type":"text","text":"side"},{"type":"tool_use","name":"Side"}]}})"
      "\n";
  t += R"({"type":"ai-title","aiTitle":"Side title","isSidechain":true})"
       "\n";
  // The nameless call is still the latest one, so the result is no tool rather than the earlier
  // Edit.
  t += claude_says({{{"type", "tool_use"}}, {{"type", "text"}, {"text", "seven"}}});
  // An empty branch does not replace the one already found.
  t += R"({"type":"user","gitBranch":""})"
       "\n";
  add("/w/site", "live", t, kNow - 120);

  auto reply = build_dashboard({"/w/site"}, false, "src");
  ASSERT_EQ(reply.live.size(), 1u);
  const DashboardLiveSession& s = reply.live[0];
  EXPECT_EQ(s.summary.title, "Main title");
  EXPECT_EQ(s.summary.branch, "main");
  EXPECT_EQ(s.last_tool, std::nullopt);  // the last tool call has no name
  // The first prompt's stamp, 07:50:00, is 600 seconds before kNow.
  EXPECT_EQ(s.summary.started_at, 1799999400u);
  std::vector<std::pair<std::string, std::string>> feed;
  for (const auto& item : s.feed) feed.emplace_back(item.role, item.text);
  // Two and everything older fall outside the six. The blank prompt keeps its place with empty
  // text, and the spaces around six are trimmed.
  std::vector<std::pair<std::string, std::string>> want = {{"you", "three"}, {"you", ""},       {"claude", "four"},
                                                           {"you", "five"},  {"claude", "six"}, {"claude", "seven"}};
  EXPECT_EQ(feed, want);
  EXPECT_EQ(s.feed[0].time, 1799999940u);
  EXPECT_EQ(s.feed[2].time, std::nullopt);
}

// Each limit includes its edge: 120 seconds for live, 604800 (7 × 86400) for this week and 691200
// (8 × 86400) for recent sessions. Files one second older fall out. The transcripts are empty, so
// a session counts by its file alone.
TEST_F(Dashboard, TheWindowsCountAtTheirEdges) {
  add("/w/site", "live-120", "", kNow - 120);
  add("/w/site", "gone-121", "", kNow - 121);
  add("/w/site", "week", "", kNow - 604800);
  add("/w/site", "past-week", "", kNow - 604801);
  add("/w/site", "eight-days", "", kNow - 691200);
  add("/w/site", "older", "", kNow - 691201);
  auto reply = build_dashboard({"/w/site"}, false, "src");
  ASSERT_EQ(reply.live.size(), 1u);
  EXPECT_EQ(reply.live[0].summary.session_id, "live-120");
  EXPECT_EQ(reply.recent_sessions,
            (std::vector<std::uint64_t>{kNow - 120, kNow - 121, kNow - 604800, kNow - 604801, kNow - 691200}));
  ASSERT_EQ(reply.projects.size(), 1u);
  // The files aged 120, 121 and 604800 seconds; the one aged 604801 is in the recent list but no
  // longer in the week.
  EXPECT_EQ(reply.projects[0].sessions_this_week, 3u);
  EXPECT_EQ(reply.projects[0].last_activity, kNow - 120);
  EXPECT_TRUE(reply.projects[0].live);
  EXPECT_EQ(reply.generated_at, kNow);
}

TEST_F(Dashboard, LiveProjectsComeFirstThenNewestThenThoseWithoutSessions) {
  const std::string real = (dir / "real").string();
  fs::create_directories(real);
  add("/w/old", "a", "", kNow - 5000);
  add("/w/gone", "b", "", kNow - 60);  // deleted folder, transcripts remain
  add(real, "c", "", kNow - 100);
  add("/w/newer", "d", "", kNow - 1000);
  auto reply = build_dashboard({"/w/none1", "/w/old", real, "/w/none2", "/w/gone", "/w/newer"}, false, "src");
  std::vector<std::string> order;
  for (const auto& p : reply.projects) order.push_back(p.summary.path);
  // The live ones are 60 and 100 seconds old, the next two 1000 and 5000. The two without sessions
  // keep the order in which they were passed in.
  EXPECT_EQ(order, (std::vector<std::string>{"/w/gone", real, "/w/newer", "/w/old", "/w/none1", "/w/none2"}));
  EXPECT_FALSE(reply.projects[0].exists);
  EXPECT_TRUE(reply.projects[1].exists);
  EXPECT_EQ(reply.live.size(), 2u);
  EXPECT_EQ(reply.live[0].summary.session_id, "b");
  // Follows the order of the projects passed in, not age: old, real, gone, newer.
  EXPECT_EQ(reply.recent_sessions, (std::vector<std::uint64_t>{kNow - 5000, kNow - 100, kNow - 60, kNow - 1000}));
}

TEST_F(Dashboard, ThePluginIsAskedOnlyWhenWantedAndClaudeIsThere) {
  // Asking for the plugin has no effect while the bin folder is empty: claude is reported as not
  // found and the status stays unset, without an error.
  auto without = build_dashboard({}, true, "src");
  EXPECT_FALSE(without.claude_found);
  EXPECT_EQ(without.plugin, std::nullopt);
  // Any other arguments exit with 9, so a status can come from this exact listing alone. The
  // script keeps to shell built-ins because PATH offers no other programs.
  test::write_script(
      bin / "claude",
      "[ \"$*\" = 'plugin list --json' ] || exit 9\n"
      "printf '%s' '[{\"id\":\"vellomar@vellomar\",\"scope\":\"user\",\"version\":\"1.2.0\",\"enabled\":false}]'\n");
  // Whether claude is there is reported even when the plugin is not asked for.
  auto quiet = build_dashboard({}, false, "src");
  EXPECT_TRUE(quiet.claude_found);
  EXPECT_EQ(quiet.plugin, std::nullopt);
  auto asked = build_dashboard({}, true, "src");
  ASSERT_TRUE(asked.plugin);
  EXPECT_EQ(dump_compact(to_json(*asked.plugin)),
            R"({"installed":true,"version":"1.2.0","enabled":false,"error":null})");
}

TEST_F(Dashboard, TheCommandRepliesEveryKeyInOrder) {
  const std::string project = (dir / "web app").string();
  // The .git folder is what makes the reply say git is true.
  fs::create_directories(project + "/.git");
  add(project, "s1",
      you("hello") + R"({"type":"ai-title","aiTitle":"T"})"
                     "\n",
      kNow - 30);
  // The command takes no project list; the project reaches the dashboard through this setup file.
  test::write_file(dir / "app-data/setup.json", Json{{"guarded", {project}}}.dump());
  auto run = test::run_driver(
      {dir / "app-data", {"--now", std::to_string(kNow)}, {{"HOME", dir.path().string()}, {"PATH", bin.string()}}},
      {test::call_line(1, "dashboard", Json{{"includePlugin", false}}), test::call_line(2, "dashboard"),
       test::call_line(3, "dashboard", Json{{"includePlugin", 1}})});
  const Json* r1 = run.reply(1);
  ASSERT_NE(r1, nullptr);
  // HOME is the temporary folder, hence the short ~/web app. The last activity is the file time,
  // kNow - 30, while the start is the prompt's stamp, kNow - 60.
  EXPECT_EQ(dump_compact((*r1)["value"]),
            R"({"projects":[{"path":")" + project +
                R"(","display":"~/web app","name":"web app","git":true,)"
                R"("vellomar":false,"lastUsed":null,"exists":true,"sessionsThisWeek":1,"lastActivity":1799999970,)"
                R"("live":true}],"live":[{"projectPath":")" +
                project +
                R"(","projectName":"web app","sessionId":"s1",)"
                R"("title":"T","branch":null,"startedAt":1799999940,"lastActivity":1799999970,"lastTool":null,)"
                R"("feed":[{"role":"you","text":"hello","time":1799999940}]}],"recentSessions":[1799999970],)"
                R"("plugin":null,"claudeFound":false,"generatedAt":1800000000})");
  ASSERT_NE(run.reply(2), nullptr);
  // The argument has no default: leaving it out is an error that names the key.
  EXPECT_EQ((*run.reply(2))["error"],
            "invalid args `includePlugin` for command `dashboard`: missing required key `includePlugin`");
  ASSERT_NE(run.reply(3), nullptr);
  // The number 1 is not accepted in place of true.
  EXPECT_FALSE((*run.reply(3))["ok"].get<bool>());
}

}  // namespace
}  // namespace vellomar
