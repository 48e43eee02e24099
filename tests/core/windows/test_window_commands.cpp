/*
 * Checks the page commands that bring up the main window at a route and that quit the program.
 * Each test feeds command lines to a fresh driver run, then compares the shell calls it recorded
 * and the reply with the same id. A route that is refused still gets a null reply, so only the
 * list of shell calls tells the two outcomes apart.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace vellomar {
namespace {

using test::call_line;

test::DriverRun drive(const std::vector<std::string>& input) {
  test::TempDir dir;
  return test::run_driver({dir / "app-data", {}, {}}, input);
}

// The calls in the order they must come. `route_literal` is already a quoted script string, so
// callers pass the quotes too.
std::vector<Json> front(const std::string& route_literal) {
  return {Json{{"shell", "hide"}, {"window", "menubar"}},
          Json{{"shell", "eval"}, {"window", "main"}, {"script", "location.hash = " + route_literal}},
          Json{{"shell", "unminimize"}, {"window", "main"}}, Json{{"shell", "show"}, {"window", "main"}},
          Json{{"shell", "focus"}, {"window", "main"}}};
}

TEST(OpenInMain, TakesRoutesThatBeginWithHashSlashAndIgnoresTheRest) {
  struct Case {
    std::string route;
    std::vector<Json> calls;
  };
  const Case cases[] = {
      {"#/settings", front("\"#/settings\"")},
      {"#/", front("\"#/\"")},
      {"settings", {}},
      {"#", {}},
      {"", {}},
      {"/#/x", {}},
  };
  for (const auto& c : cases) {
    auto run = drive({call_line(1, "open_in_main", Json{{"route", c.route}})});
    ASSERT_TRUE(run.reply(1)) << c.route;
    EXPECT_EQ((*run.reply(1))["value"], nullptr) << c.route;
    EXPECT_EQ(run.shell_calls(), c.calls) << c.route;
  }
}

TEST(OpenInMain, ARouteStaysDataInsideTheScript) {
  auto run = drive({call_line(1, "open_in_main", Json{{"route", "#/x\";alert(1);//\\\n\u2028"}})});
  auto calls = run.shell_calls();
  ASSERT_EQ(calls.size(), 5u);
  // The quote, the backslash and the newline come out escaped, so the string does not end early;
  // U+2028 passes through unchanged.
  EXPECT_EQ(calls[1]["script"], "location.hash = \"#/x\\\";alert(1);//\\\\\\n\u2028\"");
}

TEST(QuitApp, AsksTheShellToExitWithCodeZeroAndRepliesNull) {
  auto run = drive({call_line(1, "quit_app")});
  EXPECT_EQ(run.shell_calls(), (std::vector<Json>{Json{{"shell", "exit"}, {"code", 0}}}));
  EXPECT_EQ((*run.reply(1))["value"], nullptr);
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace vellomar
