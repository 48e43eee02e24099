// uninstall_plan over a temporary home: the fake `claude`'s listings, fixture projects with
// `.vellomar` state and backups (links and escaping paths among them), the data folders, the
// login item and the sign-in.
#include <gtest/gtest.h>

#include "bed.hpp"
#include "core/update/update.hpp"

namespace vellomar {
namespace {

using test::RemovalBed;
using test::reply_text;

// Calls the command function directly, without the driver, so errors come back as a ReplyValue
// that reply_text can print.
ReplyValue plan(RemovalBed& bed) { return bed.call(&cmd_uninstall_plan, "uninstall_plan", Json::object()); }

// The entry of a project without `.vellomar`. Tests change single members of it, so each expected
// plan shows just what differs.
Json empty_project(const std::string& path, const std::string& name) {
  return Json{{"path", path},
              {"name", name},
              {"vellomar", false},
              {"restore", Json::array()},
              {"delete", Json::array()},
              {"keep", Json::array()},
              {"backupSince", nullptr},
              {"vellomarSource", false},
              {"notes", Json::array()}};
}

// `a/./b` and doubled slashes are tidied up, but a leading `.` is refused. Any `..` is refused
// too, even in `a/..`, which would stay inside /p. An empty path gives the base itself. The string
// with a NUL states its length of 3, because the literal alone would end after `a`.
TEST(RemovalPaths, JoinInsideTakesOnlyPlainNames) {
  struct Case {
    std::string rel;
    std::optional<std::string> joined;
  } cases[] = {
      {"CLAUDE.md", "/p/CLAUDE.md"},
      {".cursor/rules/a.mdc", "/p/.cursor/rules/a.mdc"},
      {"a//b/", "/p/a/b"},
      {"a/./b", "/p/a/b"},
      {"", "/p"},
      {"..", std::nullopt},
      {"../outside.md", std::nullopt},
      {"a/../../b", std::nullopt},
      {"a/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"./CLAUDE.md", std::nullopt},
      {".", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    // The results are compared as strings. Comparing paths goes element by element and would not
    // notice a doubled slash left in the result.
    auto joined = join_inside("/p", c.rel);
    EXPECT_EQ(joined ? std::optional<std::string>(joined->string()) : std::nullopt, c.joined) << c.rel;
  }
}

TEST(RemovalPlan, EveryFieldOfThePlan) {
  RemovalBed bed;
  const fs::path managed = bed.add_managed("managed");
  const fs::path plain = bed.projects() / "plain";
  const fs::path source = bed.projects() / "source";
  for (const fs::path& p : {plain, source}) {
    // Both folders get the same source layout and differ in `.vellomar`, which just one of them
    // receives below. The plan sets vellomarSource for that one alone.
    test::write_file(p / "plugins/vellomar/.claude-plugin/plugin.json", "{}");
    fs::create_directories(p / "packages/core");
  }
  fs::create_directories(source / ".vellomar");
  // The trailing slash stays in the reported path, while the name is still `gone`.
  const std::string gone = (bed.projects() / "gone").string() + "/";
  // The managed project is listed twice and is expected twice, in list order: the plan does not
  // merge duplicates.
  bed.guard({managed.string(), plain.string(), source.string(), gone, managed.string()});
  // The built-in plugin, the numeric id and the bare text are passed over. A scope that is absent
  // or no string becomes `user`, so the entry with scope 7 repeats the first `vellomar@vellomar`,
  // and both stay in the plan.
  bed.set_plugins(R"([{"id":"cc-plugin-verbs@builtin","scope":"user"},
    {"id":"vellomar@vellomar","scope":"user","version":"1.4.0","enabled":true},
    {"id":"vellomar-pro@vellomar-pro"},
    {"id":"auto-route@vellomar","scope":"project","projectPath":")" +
                  managed.string() + R"("},
    {"id":"vellomar@vellomar","scope":7,"projectPath":null},
    {"id":5},"text"])");
  // Of the five entries two remain, in the order of the listing. A foreign name, a numeric name
  // and a bare number are dropped without an error.
  bed.set_markets(R"([{"name":"vellomar-pro"},{"name":"other"},{"name":"vellomar"},{"name":7},3])");
  // Creates the folder as well, which is why `~/.vellomar/pro` is expected under data.
  test::write_file(bed.pro_dir() / "daemon.json", "{}");
  bed.sign_in();
  ASSERT_TRUE(bed.fake_shell().set_login_item(true));

  // README.md and docs/guide.md have backups and are restored. crlf.md and lone-cr.md differ from
  // the generated text in their line ends alone and are still deleted, while crlf-edited.md has a
  // changed word and is kept. The files outside, the links and the linked backups appear in no
  // list. backupSince is the older of the two backup times, 1700000000 and not 1700000500.
  Json managed_plan = {{"path", managed.string()},
                       {"name", "managed"},
                       {"vellomar", true},
                       {"restore", {"README.md", "docs/guide.md"}},
                       {"delete", {"CLAUDE.md", ".cursor/rules/a.mdc", "crlf.md", "lone-cr.md", "latin1.bin"}},
                       {"keep", {"AGENTS.md", "crlf-edited.md", "latin1.md", "odd.md"}},
                       {"backupSince", test::kReadmeBackupTime},
                       {"vellomarSource", false},
                       {"notes", Json::array()}};
  Json source_plan = empty_project(source.string(), "source");
  source_plan["vellomar"] = true;
  source_plan["vellomarSource"] = true;
  Json expected = {
      {"claudeFound", true},
      {"plugins",
       {{{"id", "vellomar@vellomar"}, {"scope", "user"}, {"project", nullptr}},
        {{"id", "vellomar-pro@vellomar-pro"}, {"scope", "user"}, {"project", nullptr}},
        {{"id", "auto-route@vellomar"}, {"scope", "project"}, {"project", managed.string()}},
        {{"id", "vellomar@vellomar"}, {"scope", "user"}, {"project", nullptr}}}},
      {"marketplaces", {"vellomar-pro", "vellomar"}},
      {"projects",
       {managed_plan, empty_project(plain.string(), "plain"), source_plan, empty_project(gone, "gone"), managed_plan}},
      {"data", {"~/.vellomar/pro", "~/.local/share/dev.vellomar.pro"}},
      {"autostart", true},
      {"signedIn", true},
      {"lastStep", "Remove Vellomar Pro’s program files the way you installed them."}};

  // The projects and the app data folder lie below the home folder, so this listing covers them
  // with their contents. It has to be taken after the last setup step.
  const auto before = test::tree_listing(bed.home());
  EXPECT_EQ(reply_text(plan(bed)), "ok " + dump_compact(expected));
  EXPECT_EQ(test::tree_listing(bed.home()), before);  // the plan writes nothing
}

TEST(RemovalPlan, ThePageAsksForItThroughTheDispatcher) {
  RemovalBed bed;
  const fs::path managed = bed.add_managed("managed");
  bed.guard({managed.string()});
  bed.set_plugins(R"([{"id":"vellomar-pro@vellomar-pro","scope":"user"}])");
  // The driver gets the app data folder and home of the bed, so it finds the guarded list and the
  // listing set above.
  test::DriverOptions options;
  options.app_data = bed.app_data();
  options.env = {{"HOME", bed.home().string()}, {"USERPROFILE", std::nullopt}, {"PATH", std::getenv("PATH")}};
  auto run = test::run_driver(options, {test::call_line(1, "uninstall_plan")});
  const Json* reply = run.reply(1);
  ASSERT_TRUE(reply) << run.stderr_text;
  ASSERT_EQ((*reply)["ok"], true) << dump_compact(*reply);
  EXPECT_EQ((*reply)["value"]["plugins"],
            Json::parse(R"([{"id":"vellomar-pro@vellomar-pro","scope":"user","project":null}])"));
  // The five files are the ones in the managed plan of the test before.
  EXPECT_EQ((*reply)["value"]["projects"][0]["delete"].size(), 5u);
}

// With no `claude` to ask, plugins and marketplaces are empty arrays and not an error. The bed has
// no pro folder, login item or session here, so data names the app data folder alone and both
// flags are false.
TEST(RemovalPlan, WithoutClaudeTheRestIsStillPlanned) {
  RemovalBed bed(false);
  const fs::path managed = bed.add_managed("managed");
  bed.guard({managed.string()});
  auto reply = plan(bed);
  ASSERT_TRUE(reply) << reply_text(reply);
  EXPECT_EQ((*reply)["claudeFound"], false);
  EXPECT_EQ((*reply)["plugins"], Json::array());
  EXPECT_EQ((*reply)["marketplaces"], Json::array());
  EXPECT_EQ((*reply)["projects"][0]["restore"].size(), 2u);
  EXPECT_EQ((*reply)["data"], Json{"~/.local/share/dev.vellomar.pro"});
  EXPECT_EQ((*reply)["autostart"], false);
  EXPECT_EQ((*reply)["signedIn"], false);
}

TEST(RemovalPlan, ThePluginListingDecidesWhetherThereIsAPlan) {
  const std::string unrecognised =
      "error \"`claude plugin list --json` printed output Vellomar Pro doesn’t recognise\"";
  struct Case {
    const char* what;
    test::Scripted plugins;
    std::optional<test::Scripted> markets;
    std::string reply;  // the whole reply, or the marketplaces of the plan
  } cases[] = {
      {"an object", {0, R"({"plugins":[]})", "", 0}, std::nullopt, unrecognised},
      {"not JSON", {0, "Loading…", "", 0}, std::nullopt, unrecognised},
      {"a failed run",
       {1, "", "line 1\n\nline 2\nline 3\nline 4\n", 0},
       std::nullopt,
       "error \"line 2\\nline 3\\nline 4\""},
      {"a failed marketplace listing", {0, "[]", "", 0}, test::Scripted{2, "", "no", 0}, "[]"},
      {"a marketplace listing that is no array",
       {0, "[]", "", 0},
       test::Scripted{0, R"({"name":"vellomar"})", "", 0},
       "[]"},
  };
  for (const auto& c : cases) {
    RemovalBed bed;
    // A good listing is set first, so an empty list in the plan can come only from the answer that
    // replaces it below.
    bed.set_markets(R"([{"name":"vellomar"}])");
    bed.script("plugin list --json", c.plugins);
    if (c.markets) bed.script("plugin marketplace list --json", *c.markets);
    auto reply = plan(bed);
    // A row that expects an error compares the full reply text, so a plan returned by mistake
    // shows up as a list of marketplaces.
    EXPECT_EQ(reply ? dump_compact((*reply)["marketplaces"]) : reply_text(reply), c.reply) << c.what;
  }
}

TEST(RemovalPlan, BackupsThatAreLinksAreNotRestored) {
  RemovalBed bed;
  const fs::path p = bed.projects() / "linked";
  fs::create_directories(p / ".vellomar/backup");
  test::write_file(bed.outside() / "original.md", "x");
  // The link is the only entry in the backup folder, so with it left out there is no backup time
  // to report either.
  fs::create_symlink(bed.outside() / "original.md", p / ".vellomar/backup/original.md");
  bed.guard({p.string()});
  auto reply = plan(bed);
  ASSERT_TRUE(reply) << reply_text(reply);
  EXPECT_EQ((*reply)["projects"][0]["restore"], Json::array());
  EXPECT_EQ((*reply)["projects"][0]["backupSince"], nullptr);
}

// The application folder is named only when a release.json lies in it. A folder below the home
// folder is written with `~`, another with its full path, and in the remaining cases the text
// points to the way of installing.
TEST(RemovalPlan, TheLastStepIsWhatThisComputerStillHolds) {
  const std::string as_installed = "Remove Vellomar Pro’s program files the way you installed them.";
  struct Case {
    const char* what;
    std::string folder;  // relative to the test's root; empty: none set
    bool release = true;
    std::string last_step;  // "@ROOT@" stands for the test's root
  } cases[] = {
      {"a release archive's folder in the home folder", "home/apps/vellomar-pro", true,
       "Delete the application folder ~/apps/vellomar-pro."},
      {"one elsewhere", "opt/vellomar-pro", true, "Delete the application folder @ROOT@/opt/vellomar-pro."},
      {"a folder no release archive made", "home/src/vellomar-pro", false, as_installed},
      {"this test program, which no release installed", "", true, as_installed},
  };
  for (const auto& c : cases) {
    RemovalBed bed(false);
    if (!c.folder.empty()) {
      const fs::path folder = bed.root() / c.folder;
      test::write_script(folder / "bin/vellomar-pro", "exit 0\n");
      // The one difference between a release folder and the source folder in the third row.
      if (c.release)
        test::write_file(folder / "release.json", R"({"identifier":"dev.vellomar.pro","version":"0.1.0"})");
      testing_seams::set_update_app_folder(folder);
    }
    auto reply = plan(bed);
    // The override outlives the bed, so it is taken back before the first assertion. A failed
    // ASSERT returns at once and would leave the folder set for later tests.
    testing_seams::set_update_app_folder(std::nullopt);
    ASSERT_TRUE(reply) << reply_text(reply);
    std::string want = c.last_step;
    if (auto at = want.find("@ROOT@"); at != std::string::npos) want.replace(at, 6, bed.root().string());
    EXPECT_EQ((*reply)["lastStep"], want) << c.what;
  }
}

// The plan reads `.vellomar` as the run does, one component at a time without following links:
// whatever the plan lists, a restoring run restores and removes, and nothing more.
TEST(RemovalPlan, LinkedPartsOfVellomarContributeNothingAndSaySo) {
  const std::vector<std::string> generated = {"CLAUDE.md", ".cursor/rules/a.mdc", "crlf.md", "lone-cr.md",
                                              "latin1.bin"};
  const std::vector<std::string> edited = {"AGENTS.md", "crlf-edited.md", "latin1.md", "odd.md"};
  std::vector<std::string> with_guide = generated;
  // Position 2 is behind CLAUDE.md and the cursor rule, because the lists are compared with their
  // order. With readable backups docs/guide.md is restored; without them it is just another
  // generated file to delete.
  with_guide.insert(with_guide.begin() + 2, "docs/guide.md");  // no backup copy takes its place now
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    const char* moved;        // below .vellomar (empty: .vellomar itself), put outside and linked to
    const char* link_target;  // empty: the moved copy outside; else the link's text
    std::vector<std::string> restore, remove, keep, notes;
  } cases[] = {
      {"the backup folder links out",
       "backup",
       "",
       none,
       with_guide,
       edited,
       {".vellomar/backup is a link that leads outside the project"}},
      {".vellomar links out", "", "", none, none, none, {".vellomar is a link that leads outside the project"}},
      {"the state file links out",
       "state.json",
       "",
       {"README.md", "docs/guide.md"},
       none,
       none,
       {".vellomar/state.json is a link that leads outside the project"}},
      // A link that stays inside is not entered either, and is not said to lead out.
      {"the backup folder links inside the project", "backup", "../docs", none, with_guide, edited, {}},
  };
  // Each row plans and then runs the removal on the same bed, so the counts of the run are checked
  // against the lists of the plan.
  for (const auto& c : cases) {
    RemovalBed bed(false);
    const fs::path p = bed.add_managed("managed");
    // The empty case is handled apart because appending an empty name would leave a trailing slash
    // on the path.
    const fs::path part = std::string(c.moved).empty() ? p / ".vellomar" : p / ".vellomar" / c.moved;
    // The real content is moved and not copied, so the link leads to valid state and backups. Code
    // that followed it would find work to do and fail the row.
    fs::rename(part, bed.outside() / "moved");
    if (std::string(c.link_target).empty())
      fs::create_symlink(bed.outside() / "moved", part);
    else
      fs::create_symlink(c.link_target, part);
    bed.guard({p.string()});
    // Taken after the move, so it includes the moved part, and compared again after the run.
    const auto outside = test::tree_listing(bed.outside());

    auto reply = plan(bed);
    ASSERT_TRUE(reply) << reply_text(reply);
    const Json& entry = (*reply)["projects"][0];
    // Even when `.vellomar` itself is a link, the project still counts as having one.
    EXPECT_EQ(entry["vellomar"], true) << c.what;
    EXPECT_EQ(entry["restore"], Json(c.restore)) << c.what;
    EXPECT_EQ(entry["delete"], Json(c.remove)) << c.what;
    EXPECT_EQ(entry["keep"], Json(c.keep)) << c.what;
    EXPECT_EQ(entry["notes"], Json(c.notes)) << c.what;
    if (c.restore.empty()) {
      EXPECT_EQ(entry["backupSince"], nullptr) << c.what;
    }

    // The true beside the path asks for restoring.
    auto ran = bed.call(&cmd_uninstall_run, "uninstall_run",
                        Json{{"choices", Json::array({Json::array({p.string(), true})})}});
    ASSERT_TRUE(ran) << reply_text(ran);
    // This bed has no `claude`, and the first step of the run is the project's.
    const Json& step = (*ran)[0];
    EXPECT_EQ(step["state"], "done") << c.what << ": " << dump_compact(step);
    // For the backup folder that links out this gives `0 restored, 6 removed`: the five generated
    // files and docs/guide.md. For the linked state file it is `2 restored, 0 removed`. The detail
    // may go on after the counts, so just its start is compared.
    const std::string counts =
        std::to_string(c.restore.size()) + " restored, " + std::to_string(c.remove.size()) + " removed";
    EXPECT_TRUE(step["detail"].get<std::string>().starts_with(counts)) << c.what << ": " << dump_compact(step);
    EXPECT_EQ(test::tree_listing(bed.outside()), outside) << c.what;
  }
}

// The prefix of the recorded value chooses the form. For `sha256:` one byte-order mark is dropped
// and CR LF or a lone CR becomes LF, so the first three rows give one hash; bytes that are not
// UTF-8 give none. For `sha256-raw:` the bytes are hashed as they are. An unknown prefix such as
// `md5:` falls back to the text form.
TEST(RemovalPlan, CurrentHashFollowsTheRecordedForm) {
  const std::string lf = "sha256:e9024f1a07d29d52ad3aa5e1a18e94db1f3a9fd32b89e39d47c472cd99071e13";
  struct Case {
    std::string recorded, bytes;
    std::optional<std::string> current;
  } cases[] = {
      {lf, "line one\nline two\n", lf},
      {lf, "\xEF\xBB\xBFline one\r\nline two\r\n", lf},
      {lf, "line one\rline two\r", lf},
      // Only one byte-order mark is dropped.
      {lf, "\xEF\xBB\xBF\xEF\xBB\xBFline one\nline two\n",
       "sha256:b5a9d9adf7a89dc74ecddb1d067850c75d5afce8c457aad70c3b60c31d00def6"},
      {lf, "caf\xE9", std::nullopt},
      {"sha256-raw:0", "line one\r\nline two\r\n",
       "sha256-raw:6612d9c94c2da8d2544e1188348fc7baf717ffff1bacde51929a166404a41ffc"},
      {"md5:0", "line one\nline two\n", lf},
  };
  // The recorded digest takes no part in the result, which is why `0` is enough behind a prefix.
  for (const auto& c : cases) EXPECT_EQ(current_hash(c.recorded, c.bytes), c.current) << c.bytes;
}

}  // namespace
}  // namespace vellomar
