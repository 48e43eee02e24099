/*
 * Checks how project folders are discovered, picked and described. Most tests run a driver that
 * takes JSON lines and answers by call id, with app data and home in temporary folders: discovery
 * reads a .claude.json written there beforehand, and picking gets its answer from a script line
 * sent ahead of the call. The last two tests call project_name and project_summary directly.
 * Expected replies are mostly whole objects, so a field added to a summary breaks them until
 * summary is extended too.
 */
#include <gtest/gtest.h>

#include "core/projects/projects.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::calls_of;
using test::replace_all;
using test::run_with_home;
using test::TempDir;

// Builds the expected object in the shape of a reply. last_used is Json so that a case can pass
// nullptr: a project without a usable time carries an explicit null rather than lacking the
// member.
Json summary(const std::string& path, const std::string& display, const std::string& name, bool git, bool vellomar,
             Json last_used) {
  return Json{{"path", path}, {"display", display},   {"name", name},
              {"git", git},   {"vellomar", vellomar}, {"lastUsed", last_used}};
}

TEST(DiscoverProjects, ListsTheExistingFoldersOfClaudeCodesProjectListNewestFirst) {
  TempDir app_data;
  TempDir tmp;
  const std::string root = tmp.path().string();
  const fs::path home = tmp / "home";
  // Creating alpha/.git creates alpha as well. The folder .vellomar-not checks that a name merely
  // beginning like .vellomar does not count.
  for (const char* name :
       {"alpha/.git", "beta", "gamma/.vellomar-not", "apple", "cherry", "neg", "Zed/.vellomar", "x/same", "w/same"}) {
    fs::create_directories(home / name);
  }
  // Its path begins with the same text as the home folder's but lies outside it, so the display
  // keeps the full path. Comparing plain text prefixes would shorten it by mistake.
  fs::create_directories(tmp / "home2");
  test::write_file(home / "beta" / ".git", "gitdir: /elsewhere\n");
  test::write_file(home / "gamma" / ".vellomar", "a file, not the tool's folder\n");
  test::write_file(home / "notes.txt", "not a folder\n");
  // The fixture marks the temporary root with @ROOT@, because that path is known only at run time.
  test::write_file(home / ".claude.json",
                   replace_all(test::read_file(test::fixture("projects/claude.json")), "@ROOT@", root));

  auto run = run_with_home(app_data.path(), home, {call_line(1, "discover_projects")});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::string h = home.string();
  // Times are whole seconds. alpha and gamma tie at 1700000000 and follow the order of their
  // paths. Entries without a usable time come last, also by path: Zed precedes apple because
  // capitals sort first in byte order, and w/same precedes x/same.
  Json expected = Json::array({
      summary(h + "/beta", "~/beta", "beta", true, false, 1700000005),
      summary(h + "/alpha", "~/alpha", "alpha", true, false, 1700000000),  // 999 ms dropped
      summary(h + "/gamma", "~/gamma", "gamma", false, false, 1700000000),
      summary(root + "/home2", root + "/home2", "home2", false, false, 1600000000),
      summary(h + "/Zed", "~/Zed", "Zed", false, true, nullptr),
      summary(h + "/apple", "~/apple", "apple", false, false, nullptr),     // fractional
      summary(h + "/cherry", "~/cherry", "cherry", false, false, nullptr),  // text
      summary(h + "/neg", "~/neg", "neg", false, false, nullptr),
      summary(h + "/w/same", "~/w/same", "same", false, false, nullptr),  // value is no object
      summary(h + "/x/same", "~/x/same", "same", false, false, nullptr),
  });
  ASSERT_TRUE(run.reply(1));
  EXPECT_EQ(run.reply(1)->at("value"), expected);
}

TEST(DiscoverProjects, RepliesAnEmptyListWhenThereIsNothingToRead) {
  struct Case {
    const char* what;
    std::optional<std::string> claude_json;  // none: no file
  };
  // Unreadable or oddly shaped content counts as having no projects, so each reply is a success
  // with an empty list. Several cases name /tmp, a folder that normally exists, so that an entry
  // taken by mistake would show up in the reply.
  const Case cases[] = {
      {"no file", std::nullopt},
      {"not JSON", "{\"projects\": {"},
      {"not UTF-8", "{\"projects\": {\"/tmp\\u00e9\": {}, \"/tmp\xff\": {}}}"},
      {"projects is an array", "{\"projects\": [\"/tmp\"]}"},
      {"no projects member", "{\"numStartups\": 1}"},
      {"a JSON array", "[{\"projects\": {\"/tmp\": {}}}]"},
  };
  for (const auto& c : cases) {
    TempDir app_data;
    TempDir home;
    if (c.claude_json) test::write_file(home / ".claude.json", *c.claude_json);
    auto run = run_with_home(app_data.path(), home.path(), {call_line(1, "discover_projects")});
    ASSERT_TRUE(run.reply(1)) << c.what << run.stderr_text;
    EXPECT_EQ(*run.reply(1), (Json{{"id", 1}, {"ok", true}, {"value", Json::array()}})) << c.what;
  }

  // `.claude.json` as a folder, and no home folder at all.
  TempDir app_data;
  TempDir home;
  fs::create_directory(home / ".claude.json");
  auto folder = run_with_home(app_data.path(), home.path(), {call_line(1, "discover_projects")});
  EXPECT_EQ(folder.reply(1)->at("value"), Json::array());
  test::DriverOptions options;
  options.app_data = app_data.path();
  // With both variables removed there is no home to look in, which is still answered with an empty
  // list and not an error.
  options.env["HOME"] = std::nullopt;
  options.env["USERPROFILE"] = std::nullopt;
  auto homeless = test::run_driver(options, {call_line(1, "discover_projects")});
  ASSERT_TRUE(homeless.reply(1)) << homeless.stderr_text;
  EXPECT_EQ(homeless.reply(1)->at("value"), Json::array());
}

TEST(PickFolder, RepliesTheSummaryOfThePickedFolderOrNullOnCancel) {
  TempDir app_data;
  TempDir home;
  fs::create_directories(home / "picked");
  test::write_file(home / "picked" / ".git", "gitdir: ../main/.git/worktrees/picked\n");
  test::write_file(home / "picked" / ".vellomar", "a file\n");
  const std::string picked = (home / "picked").string();

  struct Case {
    Json answer;
    Json expected;
  };
  // The path is returned exactly as picked, so the trailing slash stays in it while display and
  // name drop it. The home folder itself displays as "~/". A null answer stands for a cancelled
  // dialog and gives a successful reply whose value is null.
  const Case cases[] = {
      {picked, summary(picked, "~/picked", "picked", true, false, nullptr)},
      {picked + "/", summary(picked + "/", "~/picked", "picked", true, false, nullptr)},
      {home.path().string(),
       summary(home.path().string(), "~/", home.path().filename().string(), false, false, nullptr)},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The script line goes first, since the shell's answer must be in place before pick_folder
    // asks for it. It carries no id.
    auto run = run_with_home(
        app_data.path(), home.path(),
        {Json{{"script", {{"pickFolder", c.answer}}}}.dump(), call_line(1, "pick_folder"), call_line(2, "get_setup")});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_TRUE(run.reply(1)) << c.answer;
    EXPECT_EQ(*run.reply(1), (Json{{"id", 1}, {"ok", true}, {"value", c.expected}})) << c.answer;
    // Comparing the whole list also proves that the dialog was opened exactly once, on cancel too.
    EXPECT_EQ(calls_of(run, "pick_folder"),
              (std::vector<Json>{Json{{"shell", "pick_folder"}, {"title", "Choose a project folder"}}}));
    // Picking does not guard the folder: the page saves the setup itself.
    EXPECT_EQ(run.reply(2)->at("value").at("guarded"), Json::array());
  }
}

TEST(PickFolder, RefusesALocationThatIsNoLocalPath) {
  TempDir app_data;
  TempDir home;
  auto run = run_with_home(app_data.path(), home.path(),
                           {R"({"script":{"pickFolder":"sftp://host/srv/app"}})", call_line(1, "pick_folder")});
  ASSERT_TRUE(run.reply(1)) << run.stderr_text;
  // A location that cannot become a path is an error naming it, which keeps it distinct from the
  // null of a cancel.
  EXPECT_EQ(*run.reply(1),
            (Json{{"id", 1}, {"ok", false}, {"error", "couldn’t turn sftp://host/srv/app into a folder path"}}));
}

TEST(ProjectSummary, NamesTheLastNormalComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Repeated slashes, a trailing slash and a trailing dot are ignored. Where no ordinary component
  // ends the path, the input comes back whole: "/work/.." is neither resolved to "/" nor named
  // "work".
  const Case cases[] = {
      {"/work/app", "app"},
      {"/work/app/", "app"},
      {"/work/app/.", "app"},
      {"//work//app//", "app"},
      {"/", "/"},
      {"/work/..", "/work/.."},
      {"", ""},
      {"app", "app"},
      {".", "."},
      {"./app", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_name(c.path), c.name) << c.path;
}

TEST(ProjectSummary, AnswersGitAndVellomarByWhatTheFolderHolds) {
  TempDir tmp;
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so a case gets its folder as
    // the argument.
    void (*build)(const fs::path&);
    bool git;
    bool vellomar;
  };
  // .git counts as a file or a folder, .vellomar only as a folder.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, false, false},
      {"folders",
       [](const fs::path& p) { fs::create_directories(p / ".git"), fs::create_directories(p / ".vellomar"); }, true,
       true},
      {".git file, .vellomar file",
       [](const fs::path& p) { test::write_file(p / ".git", "gitdir: x\n"), test::write_file(p / ".vellomar", ""); },
       true, false},
      {"dangling links",
       [](const fs::path& p) {
         // The target is never created, so the links exist but lead nowhere. Both answers are
         // false because links are followed.
         fs::create_symlink(p / "none", p / ".git");
         fs::create_symlink(p / "none", p / ".vellomar");
       },
       false, false},
      {"links to folders",
       [](const fs::path& p) {
         fs::create_directories(p / "real");
         fs::create_directory_symlink(p / "real", p / ".git");
         fs::create_directory_symlink(p / "real", p / ".vellomar");
       },
       true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new folder for each case keeps the entries of one from counting in the next.
    const fs::path folder = tmp / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    c.build(folder);
    auto s = project_summary(folder.string());
    EXPECT_EQ(s.git, c.git) << c.what;
    EXPECT_EQ(s.vellomar, c.vellomar) << c.what;
    // No time was passed in, and none is taken from the folder itself.
    EXPECT_EQ(s.last_used, std::nullopt);
  }
  // This folder is never created: a summary is still made, with both flags false and the given
  // time, 12, passed through as lastUsed.
  EXPECT_EQ(to_json(project_summary((tmp / "gone").string(), 12)).dump(), Json({{"path", (tmp / "gone").string()},
                                                                                {"display", (tmp / "gone").string()},
                                                                                {"name", "gone"},
                                                                                {"git", false},
                                                                                {"vellomar", false},
                                                                                {"lastUsed", 12}})
                                                                              .dump());
}

}  // namespace
}  // namespace vellomar
