/*
 * Sends batches of project_open and project_info calls to one driver run per test and compares the
 * replies, found by their ids, with the expected JSON. Before every test the fixture makes the
 * folders and then writes the guarded list, which holds an existing folder, a path with no folder
 * behind it and a link. Each test first requires exit code 0, because the replies of a failed run
 * prove nothing. Two of the tests also compare the recorded shell calls as whole lists, so an
 * extra call fails just as an absent one does.
 */
#include <gtest/gtest.h>

#include "core/projects/projects.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::calls_of;
using test::run_with_home;
using test::TempDir;

constexpr const char* kNotGuarded = "That folder isn’t one of your guarded projects.";
constexpr const char* kGone = "That folder no longer exists.";

class GuardedProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "proj" / "sub");
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    // The list holds three spellings as plain strings. Nothing creates `gone`, so it is a member
    // without a folder, which keeps the two refusals apart: not listed, and listed but absent.
    test::write_guarded(app_data.path(), {project(), gone(), link()});
  }
  std::string project() const { return (root / "proj").string(); }
  std::string gone() const { return (root / "gone").string(); }
  std::string link() const { return (root / "link").string(); }
  std::string upper_case() const { return (root / "PROJ").string(); }

  TempDir app_data;
  TempDir home;
  TempDir tmp;
  // Initialised from tmp.path(), so it has to stay declared after tmp: members are constructed in
  // declaration order, and placed earlier it would read a TempDir that is not constructed yet.
  fs::path root = tmp.path();
};

TEST_F(GuardedProjects, MembershipIsExactByteEqualityAndComesBeforeTheFolderTest) {
  struct Case {
    std::string path;
    Json expected_error;  // null: opens
  };
  // The spellings with a trailing slash, `/.` or `//` lead to the same folder as project() and are
  // still refused, so nothing is normalised before the comparison. `gone` and `neither` show the
  // order of the tests: both folders are absent, but the listed one gets kGone and the unlisted
  // one kNotGuarded.
  const Case cases[] = {
      {project(), nullptr},
      {project() + "/", kNotGuarded},
      {upper_case(), kNotGuarded},
      {project() + "/sub", kNotGuarded},
      {root.string() + "/proj/.", kNotGuarded},
      {root.string() + "//proj", kNotGuarded},
      {gone(), kGone},
      {(root / "neither").string(), kNotGuarded},
      {"", kNotGuarded},
  };
  std::vector<std::string> input;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index serves as the call's id, so reply(i) below belongs to cases[i].
    input.push_back(call_line(int(i), "project_open", Json{{"path", cases[i].path}, {"how", "terminal"}}));
  }
  auto run = run_with_home(app_data.path(), home.path(), input);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json* reply = run.reply(int(i));
    ASSERT_TRUE(reply) << cases[i].path;
    if (cases[i].expected_error.is_null()) {
      EXPECT_EQ(*reply, (Json{{"id", i}, {"ok", true}, {"value", nullptr}})) << cases[i].path;
    } else {
      EXPECT_EQ(*reply, (Json{{"id", i}, {"ok", false}, {"error", cases[i].expected_error}})) << cases[i].path;
    }
  }
  // Only the guarded folder reached the terminal.
  EXPECT_EQ(calls_of(run, "terminal"), (std::vector<Json>{Json{{"shell", "terminal"}, {"path", project()}}}));
}

TEST_F(GuardedProjects, ProjectOpenTakesTerminalAndRevealOnly) {
  struct Case {
    std::string path;
    std::string how;
    Json expected_error;
  };
  // The last two rows pair a bad path with the bad action `open`. They answer kGone and
  // kNotGuarded, so the path is judged before the action. Actions match by case, and an empty one
  // is quoted as a pair of empty backticks.
  const Case cases[] = {
      {project(), "terminal", nullptr},
      {project(), "reveal", nullptr},
      {link(), "reveal", nullptr},  // shown as the folder the link leads to
      {project(), "Terminal", "unknown action `Terminal`"},
      {project(), "REVEAL", "unknown action `REVEAL`"},
      {project(), "", "unknown action ``"},
      {project(), "open", "unknown action `open`"},
      {gone(), "open", kGone},
      {project() + "/", "open", kNotGuarded},
  };
  std::vector<std::string> input;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    input.push_back(call_line(int(i), "project_open", Json{{"path", cases[i].path}, {"how", cases[i].how}}));
  }
  auto run = run_with_home(app_data.path(), home.path(), input);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json* reply = run.reply(int(i));
    ASSERT_TRUE(reply);
    Json expected = cases[i].expected_error.is_null()
                        ? Json{{"id", i}, {"ok", true}, {"value", nullptr}}
                        : Json{{"id", i}, {"ok", false}, {"error", cases[i].expected_error}};
    EXPECT_EQ(*reply, expected) << cases[i].path << " " << cases[i].how;
  }
  EXPECT_EQ(calls_of(run, "terminal"), (std::vector<Json>{Json{{"shell", "terminal"}, {"path", project()}}}));
  // The link is guarded under its own spelling, but the shell receives its target `real`.
  // Membership is therefore decided on the path as given, and the link is resolved afterwards.
  EXPECT_EQ(calls_of(run, "reveal"),
            (std::vector<Json>{Json{{"shell", "reveal"}, {"path", project()}},
                               Json{{"shell", "reveal"}, {"path", (root / "real").string()}}}));
}

TEST_F(GuardedProjects, ProjectOpenPassesTheOpenersFailureOnAndChecksItsArguments) {
  // The first line carries no id and sets the errors both openers give, so it has to come before
  // the calls.
  auto run = run_with_home(app_data.path(), home.path(),
                           {R"({"script":{"terminalError":"no terminal found","revealError":"no file manager"}})",
                            call_line(1, "project_open", Json{{"path", project()}, {"how", "terminal"}}),
                            call_line(2, "project_open", Json{{"path", project()}, {"how", "reveal"}}),
                            call_line(3, "project_open", Json{{"path", project()}}),
                            call_line(4, "project_open", Json{{"path", 7}, {"how", "terminal"}})});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.reply(1)->at("error"), "no terminal found");
  EXPECT_EQ(run.reply(2)->at("error"), "no file manager");
  // Call 3 has a guarded path and call 4 a valid `how`, so each message can come from one argument
  // alone.
  EXPECT_EQ(run.reply(3)->at("error"), "invalid args `how` for command `project_open`: missing required key `how`");
  EXPECT_EQ(run.reply(4)->at("error"),
            "invalid args `path` for command `project_open`: invalid type: integer `7`, expected a string");
}

TEST_F(GuardedProjects, ProjectInfoTakesOnlyAnExactMember) {
  auto run = run_with_home(app_data.path(), home.path(),
                           {call_line(1, "project_info", Json{{"path", project() + "/"}}),
                            call_line(2, "project_info", Json{{"path", upper_case()}}),
                            call_line(3, "project_info", Json{{"path", gone()}})});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(*run.reply(1), (Json{{"id", 1}, {"ok", false}, {"error", kNotGuarded}}));
  EXPECT_EQ(*run.reply(2), (Json{{"id", 2}, {"ok", false}, {"error", kNotGuarded}}));
  // A guarded project whose folder is gone still answers, with nothing in it.
  Json expected = Json::parse(R"({"path":"","name":"gone","display":"","exists":false,"git":false,"branch":null,
      "vellomar":false,"tools":[],"rules":[],"artifacts":[],"backups":0,"syncedAt":null})");
  // The temporary path is unknown when the literal is written, so it is filled in here. Both
  // members carry the same spelling.
  expected["path"] = gone();
  expected["display"] = gone();
  EXPECT_EQ(run.reply(3)->at("value"), expected);
}

}  // namespace
}  // namespace vellomar
