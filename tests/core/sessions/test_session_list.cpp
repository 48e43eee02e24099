// The session list: summaries of fixture transcripts, the window, live, order and cap, and the
// command through the driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/clock.hpp"
#include "core/sessions/sessions.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

// Checks the session list against transcripts built in a temporary home folder, first by calling
// `list_sessions` and then by sending `sessions_list` through the driver. The `SessionList`
// fixture points HOME at that folder and pins the clock to `kNow`, so ages measured against file
// modification times are exact to the second. Tests place files with `add` or `add_fixture`, list
// them, and compare order and fields. `SessionsCommand` reuses the same files but hands the driver
// its time and home explicitly, then compares the JSON replies.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kDay = 86400;

// Sets access and modification time alike. ASSERT_EQ returns only from this helper, so a failure
// is recorded but the calling test carries on.
void set_mtime(const fs::path& path, std::uint64_t secs) {
  timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class SessionList : public ::testing::Test {
 protected:
  test::TempDir home;
  // Must stay below `home`: members are initialised in declaration order, and this one reads the
  // folder's path.
  test::ScopedEnv home_env{"HOME", home.path().string()};

  // The pinned time lives outside the fixture object, so TearDown has to clear it or it would
  // carry over into later tests.
  void SetUp() override { testing_seams::set_fixed_clock(kNow); }
  void TearDown() override { testing_seams::set_fixed_clock(std::nullopt); }

  // Uses the naming function of the code under test, so "/w/p" lands in .claude/projects/-w-p,
  // where the list looks for it.
  fs::path folder_of(const std::string& project) {
    return home / (".claude/projects/" + transcript_folder_name(project));
  }
  // The time is set after the write, because writing would move the modification time back to the
  // real present.
  fs::path add(const std::string& project, const std::string& name, const std::string& bytes, std::uint64_t mtime) {
    fs::path path = folder_of(project) / name;
    test::write_file(path, bytes);
    set_mtime(path, mtime);
    return path;
  }
  // Copies the bytes into the temporary home, so the modification time can be chosen without
  // touching the shared fixture.
  fs::path add_fixture(const std::string& project, const std::string& fixture, std::uint64_t mtime) {
    return add(project, fixture, test::read_file(test::fixture("sessions/" + fixture)), mtime);
  }
  static std::vector<std::string> ids(const std::vector<SessionSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.session_id);
    return out;
  }
};

// The same thirteen names as the case table below, so a new fixture belongs in both. The pool test
// also relies on the count: nine projects times this list must exceed the cap of 60.
const char* const kFixtures[] = {
    "ai-title-over-last-prompt.jsonl",
    "title-from-last-prompt.jsonl",
    "empty-ai-title.jsonl",
    "ai-title-not-a-string.jsonl",
    "last-prompt-not-a-string.jsonl",
    "cut-last-line.jsonl",
    "invalid-utf8.jsonl",
    "not-json-or-not-objects.jsonl",
    "start-from-next-usable-timestamp.jsonl",
    "side-task-lines.jsonl",
    "unicode-escapes.jsonl",
    "escaped-letters-and-terminal-colours.jsonl",
    "json-at-its-edges.jsonl",
};

TEST_F(SessionList, EachFixtureGivesItsTitleBranchAndStart) {
  // `nullopt` means the value is absent, which differs from an empty string: an empty AI title
  // stays "" and does not fall back to the prompt, while one that is not a string does. The "br"
  // "anch" literal is split because the `a` would otherwise be read as part of the hex escape.
  struct Case {
    std::string fixture;
    std::optional<std::string> title, branch;
    std::optional<std::uint64_t> started;
  } cases[] = {
      {"ai-title-over-last-prompt", "  Fixing the login bug  ", "feature/login", 1741064767},
      {"title-from-last-prompt",
       "Rename the helpers in the parser module so that every one of them says  what it\xE2\x80\xA6", "dev",
       1741064767},
      {"empty-ai-title", "", std::nullopt, std::nullopt},
      {"ai-title-not-a-string", "the prompt that shows", std::nullopt, std::nullopt},
      {"last-prompt-not-a-string", std::nullopt, std::nullopt, std::nullopt},
      {"cut-last-line", "Whole lines only", "main", 1741064767},
      {"invalid-utf8", "Caf\xEF\xBF\xBD cr\xEF\xBF\xBDme \xEF\xBF\xBD",
       "br\xEF\xBF\xBD"
       "anch",
       1741064767},
      {"not-json-or-not-objects", "CRLF lines read", std::nullopt, std::nullopt},
      {"start-from-next-usable-timestamp", std::nullopt, std::nullopt, 1741064767},
      {"side-task-lines", "Side title", "side-branch", 1741064767},  // the list reads side tasks too
      {"unicode-escapes", "Escaped AI title", "main", std::nullopt},
      // Keys and types spelled with escapes of their letters count; escapes of other characters
      // (terminal colours) and an escaped backslash before "u0061" spell nothing.
      {"escaped-letters-and-terminal-colours", "Escaped first letter", "escaped-branch", 1741064767},
      // Lines the parser refuses (a number past a double's range, a lone surrogate, 513 nested
      // containers) give nothing, not even their time, title or branch; those at the edge count.
      {"json-at-its-edges", "Kept title", "edges-kept", 1741064764},
  };
  // Each file is one second older than the one before, and all are past the live limit, so
  // newest-first order matches the table and index i can be compared directly.
  std::uint64_t mtime = kNow - 1000;
  for (const auto& c : cases) add_fixture("/w/p", c.fixture + ".jsonl", mtime--);
  auto list = list_sessions({"/w/p"}, 7);
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(list[i].session_id, c.fixture);
    EXPECT_EQ(list[i].title, c.title) << c.fixture;
    EXPECT_EQ(list[i].branch, c.branch) << c.fixture;
    EXPECT_EQ(list[i].started_at, c.started) << c.fixture;
    // The size is that of the whole file on disk, not of the part that was read.
    EXPECT_EQ(list[i].bytes, fs::file_size(test::fixture("sessions/" + c.fixture + ".jsonl")));
  }
}

// The list reads only the lines that can decide a value; the summary over every parsed line of
// the same tail must come out the same.
TEST_F(SessionList, TheListAgreesWithTheSummaryOfEveryParsedLine) {
  std::uint64_t mtime = kNow - 50;
  for (const char* name : kFixtures) add_fixture("/w/p", name, mtime--);
  // The 70000 line feeds push the title line out of the 65536-byte tail, so both ways must report
  // the late branch and no title.
  add("/w/p", "big.jsonl",
      R"({"type":"ai-title","aiTitle":"cut away"})"
      "\n" +
          std::string(70000, '\n') +
          R"({"type":"user","gitBranch":"late"})"
          "\n",
      mtime--);
  for (const SessionSummary& fast : list_sessions({"/w/p"}, 7)) {
    fs::path path = folder_of("/w/p") / (fast.session_id + ".jsonl");
    auto lines = read_transcript_tail(path, kSessionListTailBytes).lines;
    // The activity time is passed in from the fast result, so this comparison does not test it
    // independently; the other fields are worked out again from the parsed lines.
    EXPECT_EQ(fast, summarize_session("/w/p", "p", path, fast.last_activity, lines)) << fast.session_id;
  }
}

// Threads of a pool taking projects as they come must give the list that one thread gives.
TEST_F(SessionList, ThePoolGivesTheSameListAsOneThread) {
  std::vector<std::string> guarded;
  std::uint64_t mtime = kNow - 10;
  for (int p = 0; p < 9; ++p) {
    // Projects 0, 3 and 6 share one time, kNow - 60, giving 39 ties; the other 78 files count down
    // from kNow - 10. Fifty files are newer than the tie, so the cap of 60 falls inside the group
    // of 40 at kNow - 60, and a tie order that depended on thread timing would change which
    // sessions survive.
    guarded.push_back("/w/p" + std::to_string(p));
    for (const char* name : kFixtures) add_fixture(guarded.back(), name, p % 3 == 0 ? kNow - 60 : mtime--);
  }
  guarded.push_back("/w/none");
  asio::thread_pool pool(3);
  // The run without a pool is the reference. The pooled run is repeated because one lucky schedule
  // could hide an ordering mistake.
  auto alone = list_sessions(guarded, 7);
  ASSERT_EQ(alone.size(), 60u);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(list_sessions(guarded, 7, &pool), alone);
  pool.join();
}

TEST_F(SessionList, ATranscriptOfExactlyTheTailLimitKeepsItsFirstLine) {
  for (std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
    std::string text = R"({"type":"ai-title","aiTitle":"from the first line"})"
                       "\n";
    // Pads with one line of blanks so the file has exactly `size` bytes. At 65537 the tail begins
    // at the second byte, inside the title line, which is then dropped as incomplete.
    text += std::string(size - text.size() - 1, ' ') + "\n";
    add("/w/p", std::to_string(size) + ".jsonl", text, kNow - 10);
  }
  auto list = list_sessions({"/w/p"}, 1);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& s : list) {
    if (s.session_id == "65536")
      EXPECT_EQ(s.title, "from the first line");
    else
      EXPECT_EQ(s.title, std::nullopt);
  }
}

TEST_F(SessionList, LiveMeansChangedAtMost120SecondsAgoOrInTheFuture) {
  add("/w/p", "at-121.jsonl", "{}\n", kNow - 121);
  add("/w/p", "at-120.jsonl", "{}\n", kNow - 120);
  add("/w/p", "ahead.jsonl", "{}\n", kNow + 500);
  auto list = list_sessions({"/w/p"}, 1);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"ahead", "at-120", "at-121"}));
  EXPECT_TRUE(list[0].live);
  EXPECT_TRUE(list[1].live);
  EXPECT_FALSE(list[2].live);
}

// A seven-day window reaches back 604800 seconds inclusive; a file one second older is left out.
TEST_F(SessionList, TheWindowIncludesItsEdge) {
  add("/w/p", "edge.jsonl", "{}\n", kNow - 7 * kDay);
  add("/w/p", "outside.jsonl", "{}\n", kNow - 7 * kDay - 1);
  EXPECT_EQ(ids(list_sessions({"/w/p"}, 7)), (std::vector<std::string>{"edge"}));
}

TEST_F(SessionList, LiveFirstThenNewestWithTiesInGuardedOrder) {
  add("/w/a", "a-live.jsonl", "{}\n", kNow - 30);
  add("/w/a", "a-old.jsonl", "{}\n", kNow - 5000);
  add("/w/b", "b-live.jsonl", "{}\n", kNow - 30);
  add("/w/b", "b-newer.jsonl", "{}\n", kNow - 10);
  add("/w/b", "b-recent.jsonl", "{}\n", kNow - 200);
  // "/w/b" is given first, so b-live precedes a-live although both changed 30 seconds ago; sorting
  // ties by name would reverse them. The project without a folder adds nothing and causes no
  // failure.
  auto list = list_sessions({"/w/b", "/w/a", "/w/none"}, 7);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b-newer", "b-live", "a-live", "b-recent", "a-old"}));
  EXPECT_EQ(list[2].project_path, "/w/a");
  EXPECT_EQ(list[2].project_name, "a");
}

TEST_F(SessionList, SixtyOneSessionsGiveSixty) {
  // The ages grow with i, so s60 is the oldest and the one the cap removes, leaving s59 last.
  for (int i = 0; i < 61; ++i) add("/w/p", "s" + std::to_string(i) + ".jsonl", "{}\n", kNow - 1000 - i);
  auto list = list_sessions({"/w/p"}, 7);
  ASSERT_EQ(list.size(), 60u);
  EXPECT_EQ(list.back().session_id, "s59");
}

TEST_F(SessionList, AnUnreadableTranscriptStillCounts) {
  // A directory with a transcript's name has a modification time but no readable lines. It is
  // still listed, with only the values taken from its contents left empty.
  fs::create_directories(folder_of("/w/p") / "folder.jsonl");
  set_mtime(folder_of("/w/p") / "folder.jsonl", kNow - 5);
  auto list = list_sessions({"/w/p"}, 7);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, std::nullopt);
  EXPECT_EQ(list[0].branch, std::nullopt);
  EXPECT_EQ(list[0].started_at, std::nullopt);
  EXPECT_TRUE(list[0].live);
}

TEST_F(SessionList, NoHomeFolderMeansNoSessions) {
  // The transcript is in place and recent, so an empty list can only come from the missing home
  // variables.
  add("/w/p", "s.jsonl", "{}\n", kNow);
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_TRUE(list_sessions({"/w/p"}, 7).empty());
}

class SessionsCommand : public SessionList {
 protected:
  // The setup file must exist before the driver starts, since it names the guarded project. Time
  // and HOME are passed explicitly instead of relying on the fixture's pinned clock.
  test::DriverRun drive(const std::vector<std::string>& input) {
    test::write_file(home / "app-data/setup.json", R"({"guarded":["/w/web app"]})");
    return test::run_driver({home / "app-data", {"--now", std::to_string(kNow)}, {{"HOME", home.path().string()}}},
                            input);
  }
  // A missing reply becomes text with the exit code and stderr, so a failed comparison shows why
  // the driver gave no answer.
  static std::string value_of(const test::DriverRun& run, int id) {
    const Json* r = run.reply(id);
    if (!r) return "<no reply> " + std::to_string(run.exit_code) + " " + run.stderr_text;
    return dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
  }
  // Returns a marker for a missing or failed reply, so an error cannot pass for an empty list.
  static std::vector<std::string> listed(const test::DriverRun& run, int id) {
    std::vector<std::string> out;
    const Json* r = run.reply(id);
    if (!r || !(*r)["ok"].get<bool>()) return {"<failed>"};
    for (const Json& s : (*r)["value"]) out.push_back(s["sessionId"].get<std::string>());
    return out;
  }
};

TEST_F(SessionsCommand, TheReplyHasTheFieldsInOrder) {
  add_fixture("/w/web app", "ai-title-over-last-prompt.jsonl", kNow - 60);
  auto run = drive({test::call_line(1, "sessions_list")});
  // Compared as text, so a moved, renamed or added field fails. lastActivity is 1800000000 - 60,
  // and bytes is the fixture's size, which changes if the fixture is edited.
  EXPECT_EQ(value_of(run, 1),
            R"([{"projectPath":"/w/web app","projectName":"web app","sessionId":"ai-title-over-last-prompt",)"
            R"("title":"  Fixing the login bug  ","branch":"feature/login","startedAt":1741064767,)"
            R"("lastActivity":1799999940,"live":true,"bytes":582}])");
}

TEST_F(SessionsCommand, DaysDefaultsToSevenAndIsClampedToOneThroughThirty) {
  // Each limit has a file exactly on it and one a second beyond, so a window that is off by one
  // second or one day shows up in the ids.
  for (std::uint64_t age : {kDay, kDay + 1, 7 * kDay, 7 * kDay + 1, 30 * kDay, 30 * kDay + 1}) {
    add("/w/web app", "age-" + std::to_string(age) + ".jsonl", "{}\n", kNow - age);
  }
  // Missing and null both mean seven days; 0 rises to 1 and 31 falls to 30. A string or a negative
  // number is refused with an error, not clamped.
  auto run = drive({test::call_line(1, "sessions_list"), test::call_line(2, "sessions_list", Json{{"days", nullptr}}),
                    test::call_line(3, "sessions_list", Json{{"days", 0}}),
                    test::call_line(4, "sessions_list", Json{{"days", 31}}),
                    test::call_line(5, "sessions_list", Json{{"days", "7"}}),
                    test::call_line(6, "sessions_list", Json{{"days", -1}})});
  const std::vector<std::string> week = {"age-86400", "age-86401", "age-604800"};
  EXPECT_EQ(listed(run, 1), week);
  EXPECT_EQ(listed(run, 2), week);
  EXPECT_EQ(listed(run, 3), (std::vector<std::string>{"age-86400"}));
  EXPECT_EQ(listed(run, 4),
            (std::vector<std::string>{"age-86400", "age-86401", "age-604800", "age-604801", "age-2592000"}));
  EXPECT_EQ(value_of(run, 5),
            R"("invalid args `days` for command `sessions_list`: invalid type: string \"7\", expected u32")");
  // Checks only the opening of the message, leaving the wording of the reason for -1 open.
  EXPECT_NE(value_of(run, 6).find("invalid args `days` for command `sessions_list`"), std::string::npos);
}

}  // namespace
}  // namespace vellomar
