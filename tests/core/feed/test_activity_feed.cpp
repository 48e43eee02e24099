// The activity feed: the merge of log entries, session starts and ends and state-file writes, its
// window, caps and order, the log reader under concurrent writers, and the two commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "core/base/clock.hpp"
#include "core/feed/feed.hpp"
#include "core/sessions/sessions.hpp"
#include "support/fake_app.hpp"

namespace vellomar {
namespace {

using test::set_mtime;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kDay = 86400;

std::string stamp_line(const char* iso) { return std::string(R"({"type":"user","timestamp":")") + iso + "\"}\n"; }

// HOME points at a temporary folder, so the feed finds just the transcripts a test puts there.
// home_env takes its path from home and must be declared after it.
class ActivityFeed : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  std::string project = (home / "work/site").string();

  // With the clock held at kNow, ages and window edges are exact to the second. TearDown clears
  // the setting so that it does not outlast the test.
  void SetUp() override { testing_seams::set_fixed_clock(kNow); }
  void TearDown() override { testing_seams::set_fixed_clock(std::nullopt); }

  // Places a transcript under the folder name the feed derives from the project path. The
  // modification time is set after the write, since writing would reset it; the feed takes it as
  // the session's end and judges from it whether the session is live.
  fs::path add_transcript(const std::string& for_project, const std::string& id, const std::string& bytes,
                          std::uint64_t mtime) {
    fs::path path = home / (".claude/projects/" + transcript_folder_name(for_project)) / (id + ".jsonl");
    test::write_file(path, bytes);
    set_mtime(path, mtime);
    return path;
  }
  // The modification time is what dates the feed's item for this file, so it too is set after the
  // write.
  void write_state(const std::string& for_project, std::uint64_t mtime) {
    fs::path path = fs::path(for_project) / ".vellomar/state.json";
    test::write_file(path, "{}");
    set_mtime(path, mtime);
  }
  static std::vector<std::string> ids(const std::vector<ActivityItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  }
};

TEST_F(ActivityFeed, TheSourcesMergeNewestFirstWithEveryFieldInOrder) {
  // kNow is 2027-01-15T08:00:00Z. The live session's start and the other's end fall on one
  // second: collection order (newer transcript first) keeps the start ahead.
  add_transcript(project, "done",
                 stamp_line("2027-01-13T08:00:00Z") + R"({"type":"ai-title","aiTitle":" Done "})"
                                                      "\n",
                 kNow - 3600);
  // Modified 100 seconds ago, this session counts as live and gets no end item. Its start at 07:00
  // is kNow - 3600, or 1799996400, the same second as the end of the other session.
  add_transcript(project, "running", stamp_line("2027-01-15T07:00:00Z"), kNow - 100);
  write_state(project, kNow - 7200);
  // The check was logged 3200 seconds after the state file was written, so it does not hide that
  // write. The entry without a project leaves the last part of its id empty.
  std::vector<LogEntry> log = {{kNow - 50, "signed_in", std::nullopt, "ann@example.com"},
                               {kNow - 4000, "vellomar_check", project, "in sync"}};
  auto items = list_activity(log, {project}, 7);
  std::string all;
  for (const auto& item : items) all += dump_compact(to_json(item)) + "\n";
  const std::string p = project;
  EXPECT_EQ(all,
            R"({"id":"log:1799999950:signed_in:","time":1799999950,"category":"account","kind":"signed_in",)"
            R"("projectPath":null,"projectName":null,"detail":"ann@example.com","sessionId":null,"title":null,)"
            R"("startedAt":null,"endedAt":null,"live":false})"
            "\n"
            R"({"id":"session:running:session_started","time":1799996400,"category":"sessions",)"
            R"("kind":"session_started","projectPath":")" +
                p +
                R"(","projectName":"site","detail":"",)"
                R"("sessionId":"running","title":null,"startedAt":1799996400,"endedAt":null,"live":true})"
                "\n"
                R"({"id":"session:done:session_ended","time":1799996400,"category":"sessions","kind":"session_ended",)"
                R"("projectPath":")" +
                p +
                R"(","projectName":"site","detail":"Done","sessionId":"done","title":"Done",)"
                R"("startedAt":1799827200,"endedAt":1799996400,"live":false})"
                "\n"
                R"({"id":"log:1799996000:vellomar_check:)" +
                p +
                R"(","time":1799996000,"category":"vellomar",)"
                R"("kind":"vellomar_check","projectPath":")" +
                p +
                R"(","projectName":"site","detail":"in sync",)"
                R"("sessionId":null,"title":null,"startedAt":null,"endedAt":null,"live":false})"
                "\n"
                R"({"id":"state:)" +
                p +
                R"(:1799992800","time":1799992800,"category":"vellomar",)"
                R"("kind":"vellomar_files_written","projectPath":")" +
                p +
                R"(","projectName":"site",)"
                R"("detail":".vellomar/state.json was updated, by Vellomar Pro or the vellomar CLI","sessionId":null,)"
                R"("title":null,"startedAt":null,"endedAt":null,"live":false})"
                "\n"
                R"({"id":"session:done:session_started","time":1799827200,"category":"sessions",)"
                R"("kind":"session_started","projectPath":")" +
                p +
                R"(","projectName":"site","detail":"Done",)"
                R"("sessionId":"done","title":"Done","startedAt":1799827200,"endedAt":1799996400,"live":false})"
                "\n");
}

TEST_F(ActivityFeed, ASessionThatBeganBeforeTheWindowShowsOnlyItsEnd) {
  // A one-day window opens at kNow - 86400. This start lies two weeks back and is dropped, while
  // the end, 1000 seconds ago, stays.
  add_transcript(project, "ended", stamp_line("2027-01-01T00:00:00Z"), kNow - 1000);
  // A live session has no end item, and with its start outside the window nothing of it is shown.
  add_transcript(project, "still-live", stamp_line("2027-01-01T00:00:00Z"), kNow - 10);
  EXPECT_EQ(ids(list_activity({}, {project}, 1)), (std::vector<std::string>{"session:ended:session_ended"}));
}

TEST_F(ActivityFeed, WithoutATimestampTheStartIsTheModificationTimeAndComesFirst) {
  // The line has no timestamp, so the start falls back to the modification time and equals the
  // end. At 500 seconds old the session is no longer live, so both items appear, and the tie must
  // keep the start first.
  add_transcript(project, "s", "{\"type\":\"user\"}\n", kNow - 500);
  auto items = list_activity({}, {project}, 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, "session_started");
  EXPECT_EQ(items[1].kind, "session_ended");
  EXPECT_EQ(items[0].time, kNow - 500);
  EXPECT_EQ(items[1].time, kNow - 500);
}

TEST_F(ActivityFeed, AStateWriteNearALoggedRunOfTheSameProjectIsNotShownTwice) {
  const std::uint64_t written = kNow - 1000;
  // A logged run hides a write up to and including 180 seconds away, on either side; at 181 the
  // write shows again. The kind must be a run that writes the files, so edit_held hides nothing.
  // Project paths are compared as text: a trailing slash makes another project, and an entry
  // without a project matches none.
  struct Case {
    LogEntry entry;
    bool shown;
  } cases[] = {
      {{written - 180, "vellomar_sync", project, ""}, false}, {{written + 180, "vellomar_init", project, ""}, false},
      {{written - 181, "vellomar_sync", project, ""}, true},  {{written, "edit_held", project, ""}, true},
      {{written, "vellomar_sync", project + "/", ""}, true},  {{written, "vellomar_sync", std::nullopt, ""}, true},
  };
  write_state(project, written);
  for (const auto& c : cases) {
    auto items = list_activity({c.entry}, {project}, 1);
    bool shown =
        std::any_of(items.begin(), items.end(), [](const auto& i) { return i.kind == "vellomar_files_written"; });
    EXPECT_EQ(shown, c.shown) << c.entry.kind << " at " << c.entry.time << " for " << c.entry.project.value_or("-");
  }
  // A logged run older than the window still explains a write inside it.
  write_state(project, kNow - 10);
  // The one item left is the logged run itself, 100 seconds old; the write came 90 seconds after
  // it and is taken as its result.
  EXPECT_TRUE(list_activity({{kNow - 100, "vellomar_sync", project, ""}}, {project}, 1).size() == 1);
  // Two days old, the write falls outside the one-day window, so the feed is empty even with no
  // logged run to hide it.
  write_state(project, kNow - 2 * kDay);
  EXPECT_TRUE(list_activity({}, {project}, 1).empty());
}

TEST_F(ActivityFeed, FortyOneTranscriptsGiveTheNewestForty) {
  // Empty transcripts carry no timestamp, so each gives a start and an end at its modification
  // time. A higher number is older: t0 is the newest and t40 the one beyond the cap.
  for (int i = 0; i < 41; ++i) add_transcript(project, "t" + std::to_string(i), "", kNow - 1000 - i);
  auto items = list_activity({}, {project}, 1);
  // Forty sessions with two items each make 80, and the last is the end of t39.
  ASSERT_EQ(items.size(), 80u);
  EXPECT_EQ(items.back().session_id, "t39");
}

TEST_F(ActivityFeed, TheFeedKeepsTheNewestThousand) {
  std::vector<LogEntry> log;
  // Entries go in oldest first, from kNow - 1001 to kNow - 1. All lie well inside the one-day
  // window, so it is the cap that drops the oldest, leaving kNow - 1000 at the back.
  for (std::uint64_t i = 0; i < 1001; ++i) log.push_back({kNow - 1001 + i, "vellomar_sync", std::nullopt, ""});
  auto items = list_activity(log, {}, 1);
  ASSERT_EQ(items.size(), 1000u);
  EXPECT_EQ(items.front().time, kNow - 1);
  EXPECT_EQ(items.back().time, kNow - 1000);
}

TEST_F(ActivityFeed, TitlesComeFromTheLastAiTitleElseTheLastPromptThroughCutText) {
  const std::string long_prompt = std::string(300, 'q');
  // The second ai-title record has no text and still replaces "older", so the title falls through
  // to the prompt. Of its 300 letters 280 are kept, followed by an ellipsis.
  add_transcript(project, "prompt",
                 R"({"type":"ai-title","aiTitle":"older"})"
                 "\n"
                 R"({"type":"ai-title"})"
                 "\n"
                 R"({"type":"last-prompt","lastPrompt":")" +
                     long_prompt + "\"}\n",
                 kNow - 1000);
  // An ai-title with text wins over the prompt, and the spaces around it are trimmed.
  add_transcript(project, "ai",
                 R"({"type":"last-prompt","lastPrompt":"p"})"
                 "\n"
                 R"({"type":"ai-title","aiTitle":"  T  "})"
                 "\n",
                 kNow - 2000);
  auto items = list_activity({}, {project}, 1);
  // Each session gives two items and the prompt session is newer, so its items are 0 and 1 and
  // those of the other session 2 and 3.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].title, std::string(280, 'q') + "\xE2\x80\xA6");
  EXPECT_EQ(items[2].title, "T");
}

TEST(ActivityLogLines, OnlyWholeRecordsAreRead) {
  // The project may be absent or null and unknown keys are ignored, but time, kind and detail are
  // required with the right types. A negative time, a repeated key, an array in place of an
  // object, text after the object and an empty line each make the whole line unread.
  struct Case {
    std::string line;
    bool read;
  } cases[] = {
      {R"({"time":5,"kind":"k","project":"/p","detail":"d"})", true},
      {R"({"time":5,"kind":"k","detail":"d"})", true},
      {R"({"time":5,"kind":"k","project":null,"detail":"d","extra":[1]})", true},
      {R"({"time":5,"kind":"k","project":"/p"})", false},
      {R"({"time":-1,"kind":"k","detail":"d"})", false},
      {R"({"time":"5","kind":"k","detail":"d"})", false},
      {R"({"time":5,"kind":"k","detail":"d","detail":"e"})", false},
      {R"({"time":5,"kind":"k","project":7,"detail":"d"})", false},
      {R"([5,"k",null,"d"])", false},
      {R"({"time":5,"kind":"k","detail":"d"} x)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_log_line(c.line).has_value(), c.read) << c.line;
}

class ActivityLogReading : public ::testing::Test, protected test::FakeApp {
 protected:
  fs::path log() const { return dir / "app-data" / "activity.jsonl"; }
};

TEST_F(ActivityLogReading, BrokenLinesAreSkippedAndALogThatIsNotUtf8GivesNothing) {
  // The first line ends in a carriage return and newline and the last has no newline at all, yet
  // both are read; the broken line and the empty one between them are passed over.
  test::write_file(
      log(), "{\"time\":1,\"kind\":\"a\",\"detail\":\"\"}\r\n{broken\n\n{\"time\":2,\"kind\":\"b\",\"detail\":\"\"}");
  auto entries = read_activity_log(app);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, "b");
  // One byte that is not UTF-8 discards the whole log, including the sound second line, whereas
  // broken JSON costs just its own line.
  test::write_file(log(),
                   "{\"time\":1,\"kind\":\"a\",\"detail\":\"\xff\"}\n{\"time\":2,\"kind\":\"b\",\"detail\":\"\"}\n");
  EXPECT_TRUE(read_activity_log(app).empty());
  // A log that does not exist reads as an empty one, not as a failure.
  fs::remove(log());
  EXPECT_TRUE(read_activity_log(app).empty());
}

// A writer keeps appending (and, past the size bound, trimming) while the feed reads: every read
// sees whole lines, an unbroken run of the writer's numbers.
TEST_F(ActivityLogReading, AReaderNeverSeesAHalfDoneAppendOrTrim) {
  // Each line is a little over 300 bytes, so the log starts at more than 600 kB. The detail opens
  // with a running number, which lets the reader tell a lost or torn line from a whole run.
  std::string seed;
  for (int i = 0; i < 2000; ++i) {
    seed += dump_compact(to_json(LogEntry{1, "seed", std::nullopt, std::to_string(i) + " " + std::string(260, '.')}));
    seed += "\n";
  }
  test::write_file(log(), seed);
  std::thread writer([this] {
    // Numbering goes on from where the seed stopped, so seed and appended lines form one sequence.
    for (int i = 2000; i < 2060; ++i)
      record_activity(app, "seed", std::nullopt, std::to_string(i) + " " + std::string(260, '.'));
  });
  for (int reads = 0; reads < 60; ++reads) {
    auto entries = read_activity_log(app);
    ASSERT_FALSE(entries.empty());
    // A trim may have removed the oldest lines, so the first number of a read can be any; from
    // there on each must be one more than the last.
    long previous = -1;
    for (const auto& e : entries) {
      // std::stol stops at the space after the number, so the padding is ignored.
      long n = std::stol(e.detail);
      if (previous >= 0) {
        ASSERT_EQ(n, previous + 1) << "read " << reads;
      }
      previous = n;
    }
  }
  writer.join();
  // Read after the join, when the last append is done: the newest entry must have survived every
  // trim.
  EXPECT_EQ(read_activity_log(app).back().detail.substr(0, 4), "2059");
}

// These tests go through the command driver, so the time is set with its --now argument and the
// home folder through its environment, not through the in-process clock setting that ActivityFeed
// uses.
class ActivityCommands : public ::testing::Test {
 protected:
  test::TempDir home;
  fs::path app_data() const { return home / "app-data"; }
  test::DriverRun drive(const std::vector<std::string>& input) {
    return test::run_driver({app_data(), {"--now", std::to_string(kNow)}, {{"HOME", home.path().string()}}}, input);
  }
  // Gives the value or the error as compact JSON, so an expected error text has to include its
  // quotation marks. A missing reply yields a text of its own and fails the comparison instead of
  // crashing.
  static std::string value_of(const test::DriverRun& run, int id) {
    const Json* r = run.reply(id);
    if (!r) return "<no reply>";
    return dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
  }
  // 9999 stands for a missing or failed reply, so that it cannot pass for an empty list.
  static std::size_t count(const test::DriverRun& run, int id) {
    const Json* r = run.reply(id);
    return r && (*r)["ok"].get<bool>() ? (*r)["value"].size() : 9999;
  }
};

TEST_F(ActivityCommands, DaysIsRequiredAndClampedToOneThroughNinety) {
  std::string log;
  // The ages sit on both sides of each limit. Zero days is raised to 1 and shows just the entry
  // exactly one day old, since the edge is included; 91 and the largest u32 are lowered to 90 and
  // show three, leaving out the one a second past ninety days.
  for (std::uint64_t age : {kDay, kDay + 1, 90 * kDay, 90 * kDay + 1}) {
    log += dump_compact(to_json(LogEntry{kNow - age, "vellomar_sync", std::nullopt, ""})) + "\n";
  }
  test::write_file(app_data() / "activity.jsonl", log);
  auto run = drive({test::call_line(1, "activity_list", Json{{"days", 0}}),
                    test::call_line(2, "activity_list", Json{{"days", 91}}),
                    test::call_line(3, "activity_list", Json{{"days", 4294967295u}}),
                    test::call_line(4, "activity_list"), test::call_line(5, "activity_list", Json{{"days", nullptr}})});
  EXPECT_EQ(count(run, 1), 1u);
  EXPECT_EQ(count(run, 2), 3u);
  EXPECT_EQ(count(run, 3), 3u);
  EXPECT_EQ(value_of(run, 4), R"("invalid args `days` for command `activity_list`: missing required key `days`")");
  // An explicit null is refused like a missing key, though its wording is checked less closely
  // here.
  EXPECT_NE(value_of(run, 5).find("invalid args `days` for command `activity_list`"), std::string::npos);
}

TEST_F(ActivityCommands, ThePageRecordsOnlyItsOwnKindsWithTheDetailCut) {
  // The cut counts characters, not bytes: 499 letters and the two-byte é make 500 characters in
  // 501 bytes. A cut at 500 bytes would split the é and leave invalid UTF-8 in the log.
  const std::string long_detail = std::string(499, 'd') + "\xC3\xA9" + std::string(100, 'x');
  auto run = drive(
      {test::call_line(1, "activity_record", Json{{"kind", "edit_held"}, {"detail", "x"}}),
       test::call_line(2, "activity_record", Json{{"kind", "setup_completed"}, {"detail", long_detail}}),
       test::call_line(3, "activity_record", Json{{"kind", "project_guarded"}, {"project", "/w/p"}, {"detail", ""}}),
       test::call_line(4, "activity_record", Json{{"kind", "signed_in"}}),
       test::call_line(5, "activity_list", Json{{"days", 1}})});
  EXPECT_EQ(value_of(run, 1), "\"`edit_held` isn\xE2\x80\x99t an activity the app records from the frontend\"");
  EXPECT_EQ(value_of(run, 2), "null");
  EXPECT_EQ(value_of(run, 3), "null");
  EXPECT_EQ(value_of(run, 4),
            R"("invalid args `detail` for command `activity_record`: missing required key `detail`")");
  // The refused kind and the call without a detail leave no line behind. Both records carry the
  // time given by --now, and the cut detail ends without an ellipsis.
  EXPECT_EQ(test::read_file(app_data() / "activity.jsonl"),
            R"({"time":1800000000,"kind":"setup_completed","project":null,"detail":")" + std::string(499, 'd') +
                "\xC3\xA9\"}\n"
                R"({"time":1800000000,"kind":"project_guarded","project":"/w/p","detail":""})"
                "\n");
  EXPECT_EQ(count(run, 5), 2u);
}

}  // namespace
}  // namespace vellomar
