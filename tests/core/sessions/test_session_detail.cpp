// The session detail: the feed, counts and tally from a transcript's tail, the 2 MiB bound, and
// the command's checks through the driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/sessions/session_detail.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

// Writes small transcripts under a temporary home folder and checks what is made of them, first by
// calling read_session_detail directly, then by sending the session_detail command to the driver.
// The user and assistant helpers build single transcript lines, write puts them where a project's
// transcripts are looked up, and the results are compared as compact JSON or field by field. The
// clock stands at this value throughout: write dates files against it, and the driver is given the
// same time by its --now argument, so activity times come out exact.
constexpr std::uint64_t kNow = 1'800'000'000;

class SessionDetailTest : public ::testing::Test {
 protected:
  test::TempDir home;
  // Must stay below home: members are initialised in declaration order and this one reads home's
  // path. It is also destroyed first, while the folder still exists.
  test::ScopedEnv home_env{"HOME", home.path().string()};
  const std::string project = "/w/web app";

  void SetUp() override { testing_seams::set_fixed_clock(kNow); }
  void TearDown() override { testing_seams::set_fixed_clock(std::nullopt); }

  // Only builds the path and creates nothing, so tests can also use it for a transcript that is
  // absent, a folder or a link.
  fs::path transcript(const std::string& id) {
    return home / (".claude/projects/" + transcript_folder_name(project)) / (id + ".jsonl");
  }
  // Each line gets a newline, which counts towards the file's size. The modification time is set
  // after the writing, since writing would stamp the real time; it is what lastActivity is
  // expected to show, by default kNow - 30 = 1799999970.
  fs::path write(const std::string& id, const std::vector<std::string>& lines, std::uint64_t mtime = kNow - 30) {
    std::string bytes;
    for (const auto& line : lines) bytes += line + "\n";
    fs::path path = transcript(id);
    test::write_file(path, bytes);
    timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  // One compact object per feed item and line, so a single comparison covers the items' order, the
  // order of their fields, and null as against an empty string.
  static std::string feed_of(const SessionDetail& detail) {
    Json items = to_json(detail)["feed"];
    std::string out;
    for (const Json& item : items) out += dump_compact(item) + "\n";
    return out;
  }
};

// The content is spliced in as raw JSON, so a plain string must bring its own quotes, and extra
// must end with a comma because the timestamp follows it. The half second is dropped: the time
// reads back as 1772600767.
std::string user(const std::string& content_json, const std::string& extra = "") {
  return R"({"type":"user",)" + extra + R"("timestamp":"2026-03-04T05:06:07.5Z","message":{"content":)" + content_json +
         "}}";
}
// Carries no timestamp unless extra supplies one, so the items of such a line have a null time.
std::string assistant(const std::string& items_json, const std::string& extra = "") {
  return R"({"type":"assistant",)" + extra + R"("message":{"content":)" + items_json + "}}";
}

// The tool result, the /clear command, the isMeta line and the blank prompt leave nothing in the
// feed. A blank command gives way to the description, a missing tool name becomes "tool", and the
// newline in the url turns into one space beside the two already there. A timestamp that is a
// number or not a time gives a null time, yet the line itself is kept, and its branch too.
TEST_F(SessionDetailTest, PromptsRepliesAndToolCallsInOrder) {
  auto path = write(
      "s1", {
                user(R"("  Fix the login bug  ")"),
                user(R"([{"type":"tool_result","content":"ok"}])"),
                user(R"("  <command-name>/clear</command-name>")"),
                user(R"("remember this")", R"("isMeta":true,)"),
                user(R"(" \n\t ")"),
                assistant(R"([{"type":"text","text":"First."},{"type":"thinking","thinking":"x"},)"
                          R"({"type":"text","text":"Second."},)"
                          R"({"type":"tool_use","name":"Bash","input":{"command":"  ","description":"List files"}}])"),
                assistant(R"([{"type":"tool_use","input":{"file_path":"src/a.ts"}},)"
                          R"({"type":"tool_use","name":"Grep","input":{"other":"x"}},)"
                          R"({"type":"tool_use","name":"Web","input":{"url":"https://e.x/\n  page"}},)"
                          R"({"type":"text","text":"   "}])"),
                user(R"("side prompt")", R"("isSidechain":true,)"),
                assistant(R"([{"type":"text","text":"side reply"},{"type":"tool_use","name":"Bash","input":{}}])",
                          R"("isSidechain":true,"timestamp":"not a time",)"),
                R"({"type":"system","message":{"content":"ignored"}})",
                "not json",
                R"({"type":"ai-title","aiTitle":"Login fix"})",
                R"({"type":"user","gitBranch":"main","timestamp":7,"message":{"content":"last"}})",
            });
  SessionDetail detail = read_session_detail(path, project);
  const std::string t = "1772600767";
  EXPECT_EQ(feed_of(detail),
            R"({"kind":"prompt","text":"Fix the login bug","tool":null,"time":)" + t +
                R"(,"sidechain":false})"
                "\n"
                R"({"kind":"reply","text":"First.","tool":null,"time":null,"sidechain":false})"
                "\n"
                R"({"kind":"reply","text":"Second.","tool":null,"time":null,"sidechain":false})"
                "\n"
                R"({"kind":"tool","text":"List files","tool":"Bash","time":null,"sidechain":false})"
                "\n"
                R"({"kind":"tool","text":"src/a.ts","tool":"tool","time":null,"sidechain":false})"
                "\n"
                R"({"kind":"tool","text":"","tool":"Grep","time":null,"sidechain":false})"
                "\n"
                R"({"kind":"tool","text":"https://e.x/   page","tool":"Web","time":null,"sidechain":false})"
                "\n"
                R"({"kind":"prompt","text":"side prompt","tool":null,"time":)" +
                t +
                R"(,"sidechain":true})"
                "\n"
                R"({"kind":"reply","text":"side reply","tool":null,"time":null,"sidechain":true})"
                "\n"
                R"({"kind":"tool","text":"","tool":"Bash","time":null,"sidechain":true})"
                "\n"
                R"({"kind":"prompt","text":"last","tool":null,"time":null,"sidechain":false})"
                "\n");
  EXPECT_EQ(detail.prompts, 2u);     // the side prompt is shown, not counted
  EXPECT_EQ(detail.replies, 2u);     // so is the side reply
  EXPECT_EQ(detail.tool_calls, 5u);  // side-task tool calls count
  Json out = to_json(detail);
  // Bash has two because the side task's call is tallied with the main one. Among equal counts the
  // capitals come first, so "Web" stands before "tool".
  EXPECT_EQ(
      dump_compact(out["tools"]),
      R"([{"name":"Bash","count":2},{"name":"Grep","count":1},{"name":"Web","count":1},{"name":"tool","count":1}])");
  EXPECT_EQ(out["title"], "Login fix");
  EXPECT_EQ(out["branch"], "main");
  // The start is the first prompt's timestamp, while the last activity comes from the file's
  // modification time, which is far later here.
  EXPECT_EQ(out["startedAt"], 1772600767u);
  EXPECT_EQ(out["lastActivity"], kNow - 30);
  EXPECT_EQ(out["truncated"], false);
}

// Read is used before Bash, so their tie at three shows that the name decides and not the order of
// arrival. An empty name stays empty, unlike a missing one, which is shown as "tool".
TEST_F(SessionDetailTest, TheTallyIsByCountThenByName) {
  std::vector<std::string> lines;
  auto use = [&](const std::string& name, int times) {
    for (int i = 0; i < times; ++i) lines.push_back(assistant(R"([{"type":"tool_use","name":")" + name + R"("}])"));
  };
  use("Read", 3);
  use("Bash", 3);
  use("Edit", 5);
  use("", 1);
  SessionDetail detail = read_session_detail(write("s", lines), project);
  EXPECT_EQ(dump_compact(to_json(detail)["tools"]),
            R"([{"name":"Edit","count":5},{"name":"Bash","count":3},{"name":"Read","count":3},{"name":"","count":1}])");
}

// Every line gives one item, so the last 200 of 250 are numbers 50 to 249: 50 is a multiple of
// five, hence a prompt, and 249 leaves four, hence a reply. Each run of five holds one prompt, one
// tool call and three replies, which makes 50, 50 and 150 over the whole file.
TEST_F(SessionDetailTest, TheFeedKeepsTheLast200ItemsAndTheCountsCoverAll) {
  std::vector<std::string> lines;
  for (int i = 0; i < 250; ++i) {
    if (i % 5 == 0)
      lines.push_back(user("\"prompt " + std::to_string(i) + "\""));
    else if (i % 5 == 1)
      lines.push_back(assistant(R"([{"type":"tool_use","name":"Read"}])"));
    else
      lines.push_back(assistant(R"([{"type":"text","text":"reply )" + std::to_string(i) + R"("}])"));
  }
  SessionDetail detail = read_session_detail(write("s", lines), project);
  ASSERT_EQ(detail.feed.size(), 200u);
  EXPECT_EQ(detail.feed.front().text, "prompt 50");
  EXPECT_EQ(detail.feed.back().text, "reply 249");
  EXPECT_EQ(detail.prompts, 50u);
  EXPECT_EQ(detail.replies, 150u);
  EXPECT_EQ(detail.tool_calls, 50u);
  EXPECT_EQ(detail.tools[0].count, 50u);
}

TEST_F(SessionDetailTest, TwoMebibytesAreReadWholeOneByteMoreIsTruncated) {
  // A first line padded so that the file is exactly 2 MiB, then one prompt line.
  const std::string last = user(R"("the end")");
  // The string is left open on purpose, so the braces that user appends fall inside the text, and
  // the real closing quote and braces are added after the padding.
  const std::string first_start = user(R"("the start )");
  // Taken off besides the two lines are the three closing characters of the first line and one
  // newline for each line. The size assertion below guards this sum, since the test means nothing
  // if it is a byte out.
  const std::size_t pad = kSessionDetailTailBytes - first_start.size() - 3 - 1 - last.size() - 1;
  const std::string first = first_start + std::string(pad, 'x') + R"("}})";
  auto path = write("exact", {first, last});
  ASSERT_EQ(fs::file_size(path), kSessionDetailTailBytes);
  SessionDetail whole = read_session_detail(path, project);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.prompts, 2u);

  // The last 2 MiB of this file begin exactly at the first line's opening brace, so that line
  // would still parse there. The count of one requires that it is left out all the same once the
  // file is cut.
  path = write("longer", {"x" + first, last});
  SessionDetail cut = read_session_detail(path, project);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.prompts, 1u);
  EXPECT_EQ(cut.feed.at(0).text, "the end");
}

// The detail and the list read the same lines as JSON: a line the parser refuses (a number past
// a double's range, a lone surrogate, too deep) gives neither a counted prompt nor the start.
TEST_F(SessionDetailTest, TheDetailAndTheListKeepTheSameLinesAtTheParsersEdges) {
  std::vector<std::string> lines;
  // Kept in a named variable because split_lines hands out views, which are copied into lines
  // while the text is still alive.
  const std::string fixture = test::read_file(test::fixture("sessions/json-at-its-edges.jsonl"));
  for (std::string_view line : split_lines(fixture)) lines.emplace_back(line);
  auto path = write("edges", lines);
  SessionDetail detail = read_session_detail(path, project);
  EXPECT_EQ(feed_of(detail),
            R"({"kind":"prompt","text":"kept: numbers at the edge","tool":null,"time":1741064764,"sidechain":false})"
            "\n"
            R"({"kind":"reply","text":"kept: a whole pair )"
            "\xF0\x9F\x98\x80"
            R"(, 512 containers","tool":null,"time":1741064765,"sidechain":false})"
            "\n");
  EXPECT_EQ(detail.prompts, 1u);
  EXPECT_EQ(detail.replies, 1u);
  EXPECT_EQ(detail.summary.started_at, 1741064764u);  // the time of the one prompt counted
  EXPECT_EQ(detail.summary.title, "Kept title");
  EXPECT_EQ(detail.summary.branch, "edges-kept");

  // The list is given only the project and finds the transcript through HOME, so this also depends
  // on write using the right folder name.
  auto listed = list_sessions({project}, 7);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].started_at, detail.summary.started_at);
  EXPECT_EQ(listed[0].title, detail.summary.title);
  EXPECT_EQ(listed[0].branch, detail.summary.branch);
}

// With no file to read, the id still comes from the file name in the path, and the last activity
// falls back to the current time.
TEST_F(SessionDetailTest, AVanishedTranscriptGivesAnEmptyDetail) {
  SessionDetail detail = read_session_detail(transcript("gone"), project);
  Json out = to_json(detail);
  EXPECT_EQ(out["sessionId"], "gone");
  EXPECT_EQ(out["title"], nullptr);
  EXPECT_EQ(out["startedAt"], nullptr);
  EXPECT_EQ(out["lastActivity"], kNow);
  EXPECT_EQ(dump_compact(out["feed"]), "[]");
}

class SessionDetailCommand : public SessionDetailTest {
 protected:
  // Gives the reply's value or its error as compact JSON, so an expected error text needs its
  // quotes. Without a reply it returns the driver's error output, which then shows up in the
  // failed comparison.
  std::string call(const Json& args) {
    test::write_file(home / "app-data/setup.json", R"({"guarded":["/w/web app"]})");
    auto run = test::run_driver({home / "app-data", {"--now", std::to_string(kNow)}, {{"HOME", home.path().string()}}},
                                {test::call_line(1, "session_detail", args)});
    const Json* r = run.reply(1);
    if (!r) return "<no reply> " + run.stderr_text;
    return dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
  }
};

// An id of 128 characters passes and one of 129 is refused, as are an empty one and those with a
// dot, a slash or a space. A folder in the transcript's place counts as gone, but a link to a real
// transcript is followed. The first case breaks both rules and must get the project's message.
TEST_F(SessionDetailCommand, ChecksInOrder) {
  write("ok", {user(R"("hi")")});
  write(std::string(128, 'a'), {});
  fs::create_directories(transcript("folder"));
  fs::create_symlink(transcript("ok"), transcript("alias"));
  const std::string guarded = R"("That folder isn’t one of your guarded projects.")";
  const std::string bad_id = R"("That isn’t a session id.")";
  const std::string gone = R"("That session’s transcript is gone.")";
  struct Case {
    std::string project, id, reply;
  };
  const Case cases[] = {
      {"/w/web app/", "../x", guarded},  // the project is checked first, as stored
      {"/w/other", "ok", guarded},      {"/w/web app", "", bad_id},     {"/w/web app", std::string(129, 'a'), bad_id},
      {"/w/web app", "a.b", bad_id},    {"/w/web app", "a/b", bad_id},  {"/w/web app", "a b", bad_id},
      {"/w/web app", "missing", gone},  {"/w/web app", "folder", gone},
  };
  for (const Case& c : cases) EXPECT_EQ(call(Json{{"projectPath", c.project}, {"sessionId", c.id}}), c.reply) << c.id;
  EXPECT_EQ(Json::parse(call(Json{{"projectPath", project}, {"sessionId", std::string(128, 'a')}}))["prompts"], 0);
  EXPECT_EQ(Json::parse(call(Json{{"projectPath", project}, {"sessionId", "alias"}}))["prompts"], 1);
  EXPECT_EQ(call(Json{{"projectPath", project}}),
            R"j("invalid args `sessionId` for command `session_detail`: missing required key `sessionId`")j");
}

// The 101 bytes are the one line's 100 characters and its newline, so a change to the user helper
// changes this number. Activity 30 seconds ago is expected to count as live.
TEST_F(SessionDetailCommand, TheReplyHasTheFieldsInOrder) {
  write("s1", {user(R"("hello")", R"("gitBranch":"dev",)")});
  EXPECT_EQ(call(Json{{"projectPath", project}, {"sessionId", "s1"}}),
            R"j({"projectPath":"/w/web app","projectName":"web app","sessionId":"s1","title":null,"branch":"dev",)j"
            R"j("startedAt":1772600767,"lastActivity":1799999970,"live":true,"bytes":101,"prompts":1,"replies":0,)j"
            R"j("toolCalls":0,"tools":[],"feed":[{"kind":"prompt","text":"hello","tool":null,"time":1772600767,)j"
            R"j("sidechain":false}],"truncated":false})j");
}

// Runs the driver itself because call always passes a HOME. An empty HOME must count as none, and
// the project is guarded and the id well formed, so neither of those checks answers first.
TEST_F(SessionDetailCommand, NoHomeFolder) {
  test::write_file(home / "app-data/setup.json", R"({"guarded":["/w/web app"]})");
  auto run =
      test::run_driver({home / "app-data", {}, {{"HOME", ""}, {"USERPROFILE", std::nullopt}}},
                       {test::call_line(1, "session_detail", Json{{"projectPath", project}, {"sessionId", "s"}})});
  ASSERT_NE(run.reply(1), nullptr);
  EXPECT_EQ((*run.reply(1))["error"], "Couldn’t find your home folder.");
}

}  // namespace
}  // namespace vellomar
