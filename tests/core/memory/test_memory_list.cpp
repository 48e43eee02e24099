// memory_list through the command driver, over a fixture project copied into a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::reply_text;
namespace fs = std::filesystem;

// Checks memory_list by building the expected reply as JSON and comparing its compact text with
// what the driver prints. SetUp copies the fixture and gives every file the same modification
// time, since that time is part of each topic. The helpers nest: topic describes one note, agent
// wraps the topics of one folder, and expected joins the agents of both scopes, with or without
// stale dates. Dates from git matter only to tests that ask for them, and these either call
// make_history first or put a substitute git in PATH.
constexpr std::uint64_t kModified = 1767225600;  // 2026-01-01

// Sets access and modification time alike, in whole seconds, so that the value reported for a note
// can be compared with kModified exactly.
void set_modified(const fs::path& file) {
  struct timespec times[2] = {{static_cast<time_t>(kModified), 0}, {static_cast<time_t>(kModified), 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

class MemoryList : public ::testing::Test, protected test::TempHome {
 protected:
  fs::path notes() const { return dir / "work/notes"; }
  fs::path builder() const { return notes() / ".claude/agent-memory/builder"; }
  fs::path cartographer() const { return notes() / ".claude/agent-memory-local/feature-cartographer"; }

  void SetUp() override {
    test::copy_fixture("memory/notes", notes());
    // This has to follow the copy, because the copied files would otherwise carry times of their
    // own that no expected value could name.
    for (const auto& entry : fs::recursive_directory_iterator(notes()))
      if (entry.is_regular_file()) set_modified(entry.path());
    test::write_guarded(app_data(), {notes().string()});
  }

  test::DriverRun drive(const std::vector<std::string>& input,
                        std::map<std::string, std::optional<std::string>> env = {}) {
    return test::run_with_home(app_data(), home(), input, {}, std::move(env));
  }

  // src/auth changed on the 6th of January, after the notes mapped on the 5th.
  void make_history() {
    test::git(notes(), "init -q");
    test::commit(notes(), ".", "2026-01-01T12:00:00+00:00");
    // The file is written after the times were fixed, which does no harm: it is not a note, so its
    // time does not appear in a reply.
    test::write_file(notes() / "src/auth/index.ts", "y\n");
    test::commit(notes(), "src/auth", "2026-01-06T08:00:00+00:00");
  }

  // The size is taken from the file on disk, so a changed fixture text needs no new number here.
  // The last four values may be missing, and duplicate names the other file.
  Json topic(const fs::path& folder, const std::string& file, const std::string& title, bool indexed,
             std::optional<std::string> mapped, std::optional<std::string> entry, std::optional<std::string> stale,
             std::optional<std::string> duplicate) const {
    // A missing value is expected as null; the member itself is still there.
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json t = Json::object();
    t["file"] = file;
    t["title"] = title;
    t["size"] = fs::file_size(folder / file);
    t["modified"] = kModified;
    t["indexed"] = indexed;
    t["mapped"] = opt(mapped);
    t["entry"] = opt(entry);
    t["staleSince"] = opt(stale);
    t["duplicateOf"] = opt(duplicate);
    return t;
  }

  Json agent(const std::string& scope, const std::string& name, std::uint32_t entries, std::uint32_t lines,
             Json topics) const {
    Json a = Json::object();
    a["projectPath"] = notes().string();
    a["projectName"] = "notes";
    a["scope"] = scope;
    a["agent"] = name;
    a["indexEntries"] = entries;
    a["indexLines"] = lines;
    // The limit itself is allowed: 200 lines are fine and 201 are too many.
    a["indexTooLong"] = lines > 200;
    // Orphans are worked out from the topics, not passed in: they are the files whose indexed flag
    // is false, in the same order. The loop must run before the topics are moved into the object
    // below.
    Json orphans = Json::array();
    for (const Json& t : topics)
      if (!t["indexed"].get<bool>()) orphans.push_back(t["file"]);
    a["topics"] = std::move(topics);
    a["orphans"] = std::move(orphans);
    return a;
  }

  // With stale false each staleSince is null and everything else stays the same, which is the
  // whole difference between the two replies.
  Json expected(bool stale) const {
    auto since = [stale](const char* date) { return stale ? std::optional<std::string>(date) : std::nullopt; };
    const fs::path b = builder();
    // Files stand in byte order, capitals first. Auth-Flow.md, auth-flow.md and auth_flow.md share
    // one duplicate key: the first of them names the second, and each later one names the first.
    // The key of auth-flows.md differs by its "s", so it has no duplicate. login-helper.md has an
    // entry but no mapped date, so it can't be stale.
    Json builder_topics = Json::array({
        topic(b, "Auth-Flow.md", "Auth Flow", false, {}, {}, {}, "auth-flow.md"),
        topic(b, "MEMORY..md", "MEMORY.", true, {}, {}, {}, {}),
        topic(b, "auth-flow.md", "Auth flow", true, "2026-01-05", "src/auth", since("2026-01-06"), "Auth-Flow.md"),
        topic(b, "auth-flows.md", "Auth flows", false, {}, {}, {}, {}),
        topic(b, "auth_flow.md", "Auth", true, {}, {}, {}, "Auth-Flow.md"),
        topic(b, "binary_note.md", "binary note", false, {}, {}, {}, {}),
        topic(b, "commented.md", "a yaml comment", false, {}, {}, {}, {}),
        topic(b, "login-helper.md", "Login", false, {}, "src/login", {}, {}),
        // The quotes stay, and a quoted date sorts before every plain one.
        topic(b, "quoted.md", "quoted", false, "\"2026-01-05\"", "src/auth", since("2026-01-06"), {}),
    });
    const fs::path r = notes() / ".claude/agent-memory/reviewer";
    const fs::path c = cartographer();
    // The last change of src/auth is 2026-01-06. A note mapped that same day is fresh, one mapped
    // the day before is stale since that date, and src/nowhere has no commit and so no date.
    Json cartographer_topics = Json::array({
        topic(c, "auth-later.md", "Auth map, later", false, "2026-01-06", "src/auth", {}, {}),
        topic(c, "auth.md", "Auth map", false, "2026-01-05", "src/auth", since("2026-01-06"), {}),
        topic(c, "nowhere.md", "Nothing there", false, "2026-01-01", "src/nowhere", {}, {}),
    });
    // Agents of the project scope come before the local ones. The last agent has no index lines,
    // which makes all three of its notes orphans.
    return Json::array({
        agent("project", "builder", 3, 7, builder_topics),
        agent("project", "reviewer", 1, 1, Json::array({topic(r, "checklist.md", "Checklist", true, {}, {}, {}, {})})),
        agent("local", "feature-cartographer", 0, 0, cartographer_topics),
    });
  }
};

// Leaving stale out, passing null and passing no arguments at all give the same reply. The history
// does hold a later change, so the null dates show that staleness was not looked up. Without a
// projectPath the guarded projects are listed, here just the one.
TEST_F(MemoryList, EveryAgentOfBothScopesWithTitlesIndexStateAndDuplicates) {
  make_history();
  auto run = drive({call_line(1, "memory_list", Json{{"projectPath", notes().string()}}),
                    call_line(2, "memory_list", Json{{"projectPath", notes().string()}, {"stale", nullptr}}),
                    call_line(3, "memory_list")});
  const std::string fresh = dump_compact(expected(false));
  EXPECT_EQ(reply_text(run, 1), fresh);
  EXPECT_EQ(reply_text(run, 2), fresh);
  EXPECT_EQ(reply_text(run, 3), fresh);
}

TEST_F(MemoryList, StaleAsksGitOncePerDatedNoteWithAnEntry) {
  make_history();
  auto run = drive({call_line(1, "memory_list", Json{{"projectPath", notes().string()}, {"stale", true}})});
  EXPECT_EQ(reply_text(run, 1), dump_compact(expected(true)));
}

TEST_F(MemoryList, WithoutGitOrWithAFailingGitNothingIsStale) {
  make_history();
  const fs::path empty_bin = dir / "empty-bin";
  fs::create_directories(empty_bin);
  const fs::path failing_bin = dir / "failing-bin";
  // The date printed would make every dated note with an entry stale, so the reply stays fresh
  // only if the exit code is checked before the output is used.
  test::write_script(failing_bin / "git", "echo 2099-01-01\nexit 1\n");
  for (const fs::path& bin : {empty_bin, failing_bin}) {
    auto run = drive({call_line(1, "memory_list", Json{{"projectPath", notes().string()}, {"stale", true}})},
                     {{"PATH", bin.string()}});
    EXPECT_EQ(reply_text(run, 1), dump_compact(expected(false))) << bin;
  }
}

TEST_F(MemoryList, GitRunsOncePerDatedNoteWithAnEntryAndOnlyWhenAsked) {
  const fs::path bin = dir / "counting-bin";
  const fs::path log = dir / "git-runs";
  // The git run is replaced by a script that logs its folder and arguments, which makes the number
  // of runs countable without any history.
  test::write_script(bin / "git", "echo \"$PWD $*\" >> '" + log.string() + "'\necho 2026-01-09\n");
  auto run = drive({call_line(1, "memory_list", Json{{"stale", false}})}, {{"PATH", bin.string()}});
  EXPECT_EQ(reply_text(run, 1), dump_compact(expected(false)));
  // No log file means that git was not started at all when stale is false.
  EXPECT_FALSE(fs::exists(log));
  run = drive({call_line(1, "memory_list", Json{{"stale", true}})}, {{"PATH", bin.string()}});
  const std::string args =
      " --no-pager -c core.fsmonitor= -c log.showSignature=false"
      " log --no-show-signature --max-count=1 --format=%cs -- ";
  // Five notes have both a date and an entry: auth-flow.md and quoted.md of the builder, then
  // auth-later.md, auth.md and nowhere.md of the cartographer. Four of them share src/auth and
  // still get a run each, so answers are not reused between notes.
  EXPECT_EQ(test::read_file(log), notes().string() + args + "src/auth\n" + notes().string() + args + "src/auth\n" +
                                      notes().string() + args + "src/auth\n" + notes().string() + args + "src/auth\n" +
                                      notes().string() + args + "src/nowhere\n");
}

TEST_F(MemoryList, LinkedAgentFoldersCountAndBrokenPartsGiveEmptyAgents) {
  const fs::path other = dir / "work/other";
  const fs::path memory = other / ".claude/agent-memory";
  // An agent folder without notes is still an agent, listed with no topics.
  fs::create_directories(memory / "empty");
  test::write_file(other / "shared/notes-agent/a.md", "# A\n");
  // The target lies inside the project, so the link counts as an agent folder under the link's own
  // name.
  fs::create_directory_symlink(other / "shared/notes-agent", memory / "linked");
  // An agent folder, or a note, that links out of the project counts as none.
  test::write_file(dir / "elsewhere/agent/secret.md", "# Secret\n");
  // Neither this link nor the dangling one may turn up, and the secret note must not appear under
  // "empty". That leaves three project agents and one local one.
  fs::create_directory_symlink(dir / "elsewhere/agent", memory / "outside");
  fs::create_symlink(dir / "elsewhere/agent/secret.md", memory / "empty/secret.md");
  fs::create_symlink(dir / "nowhere", memory / "dangling");
  fs::create_directories(memory / "odd/MEMORY.md");  // an index that is a folder
  test::write_file(memory / "odd/b.md", "# B\n");
  // Each line holds the word "entry", which is the stem of entry.md. A mention anywhere in the
  // index is enough, so that note is no orphan although no line links to it.
  std::string long_index;
  for (int i = 0; i < 201; ++i) long_index += "- entry " + std::to_string(i) + "\n";
  test::write_file(other / ".claude/agent-memory-local/long/MEMORY.md", long_index);
  test::write_file(other / ".claude/agent-memory-local/long/entry.md", "# Entry\n");
  // Guarded but never created: it adds nothing to the list of all projects and gives an empty list
  // when asked for alone.
  const fs::path gone = dir / "work/gone";
  test::write_guarded(app_data(), {other.string(), gone.string()});
  auto run = drive({call_line(1, "memory_list"), call_line(2, "memory_list", Json{{"projectPath", gone.string()}})});

  Json agents = Json::parse(reply_text(run, 1));
  // The checks below index into the array, so a wrong count has to end the test here.
  ASSERT_EQ(agents.size(), 4u);
  EXPECT_EQ(agents[0]["agent"], "empty");
  EXPECT_EQ(dump_compact(Json(agents[0]["topics"])), "[]");
  EXPECT_EQ(agents[1]["agent"], "linked");
  EXPECT_EQ(agents[1]["topics"][0]["title"], "A");
  EXPECT_EQ(agents[1]["orphans"], Json::array({"a.md"}));
  EXPECT_EQ(agents[2]["agent"], "odd");
  // An index that is a folder counts as having no lines, and so b.md is an orphan.
  EXPECT_EQ(agents[2]["indexLines"], 0);
  EXPECT_EQ(agents[2]["orphans"], Json::array({"b.md"}));
  EXPECT_EQ(agents[3]["scope"], "local");
  EXPECT_EQ(agents[3]["indexEntries"], 201);
  EXPECT_EQ(agents[3]["indexLines"], 201);
  EXPECT_EQ(agents[3]["indexTooLong"], true);
  EXPECT_EQ(agents[3]["orphans"], Json::array());
  EXPECT_EQ(reply_text(run, 2), "[]");
}

TEST_F(MemoryList, AnIndexIsTooLongOnlyPastTwoHundredLines) {
  const fs::path other = dir / "work/other";
  // One line below the limit, the limit itself and one line above it.
  const std::pair<std::uint32_t, bool> cases[] = {{199, false}, {200, false}, {201, true}};
  for (auto [lines, too_long] : cases) {
    std::string index;
    for (std::uint32_t i = 0; i < lines; ++i) index += "- entry " + std::to_string(i) + "\n";
    // The folder names lines-199, lines-200 and lines-201 sort in the order of the cases, which
    // lets agents[i] be compared with cases[i].
    test::write_file(other / ".claude/agent-memory" / ("lines-" + std::to_string(lines)) / "MEMORY.md", index);
  }
  test::write_guarded(app_data(), {other.string()});
  auto run = drive({call_line(1, "memory_list")});
  Json agents = Json::parse(reply_text(run, 1));
  ASSERT_EQ(agents.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(agents[i]["indexLines"], cases[i].first);
    EXPECT_EQ(agents[i]["indexTooLong"], cases[i].second) << cases[i].first << " lines";
  }
}

TEST_F(MemoryList, RefusesAFolderThatIsNotGuardedAndArgumentsOfTheWrongType) {
  // The home folder exists, so the refusal comes from the guarded list and not from a missing
  // folder.
  auto run = drive({call_line(1, "memory_list", Json{{"projectPath", home().string()}}),
                    call_line(2, "memory_list", Json{{"stale", "yes"}}),
                    call_line(3, "memory_list", Json{{"projectPath", 7}})});
  EXPECT_EQ(reply_text(run, 1), "\"That folder isn’t one of your guarded projects.\"");
  EXPECT_EQ(reply_text(run, 2),
            "\"invalid args `stale` for command `memory_list`: invalid type: string \\\"yes\\\", expected a boolean\"");
  EXPECT_EQ(reply_text(run, 3),
            "\"invalid args `projectPath` for command `memory_list`: invalid type: integer `7`, expected a string\"");
}

}  // namespace
}  // namespace vellomar
