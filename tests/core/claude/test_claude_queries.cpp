// Finding `claude`, the allow-listed runner and the readers of `claude plugin list --json`, with a
// fake `claude` first on the search path.
#include <gtest/gtest.h>
#include <chrono>

#include "core/base/home.hpp"
#include "fake_claude.hpp"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using test::FakeClaude;
using test::Scripted;

// Arguments joined by blanks, the form in which script() is given a call and calls() returns it.
constexpr const char* kList = "plugin list --json";
const std::string kUnrecognised = "`claude plugin list --json` printed output Vellomar Pro doesn’t recognise";

PluginStatus installed(std::optional<std::string> version, bool enabled) {
  return PluginStatus{true, std::move(version), enabled, std::nullopt};
}
// A failed reading says nothing about the plugin: it counts as neither installed nor enabled, and
// the error is all it carries.
PluginStatus failed(std::string error) { return PluginStatus{false, std::nullopt, false, std::move(error)}; }

TEST(ClaudeQueries, WithoutClaudeNothingIsStartedAndBothStatusesAreEmpty) {
  FakeClaude bed(false);
  auto [claude, plugin] = check_claude(test::kTestMarketplaceSource);
  EXPECT_EQ(claude, ClaudeStatus{});
  EXPECT_EQ(plugin, PluginStatus{});
  EXPECT_EQ(dump_compact(to_json(claude)), R"({"found":false,"path":null,"version":null,"error":null})");
  EXPECT_EQ(dump_compact(to_json(plugin)), R"({"installed":false,"version":null,"enabled":false,"error":null})");
  // The Pro check has a separate "no claude" result, nullopt, where the free plugin gets an empty
  // status. The command layer passes it on as null.
  EXPECT_EQ(check_pro_plugin(), std::nullopt);
  EXPECT_TRUE(bed.calls().empty());
}

// A good run that prints nothing but blanks leaves both version and error empty. A failed run
// keeps the last three lines of its standard error, so "one" is dropped from the four.
TEST(ClaudeQueries, TheVersionIsTheFirstWordOfAGoodRunElseTheRunsFailure) {
  struct Case {
    const char* name;
    Scripted answer;
    std::optional<std::string> version;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"version and a note", {0, "2.1.347 (Claude Code)\n", "", 0}, "2.1.347", std::nullopt},
      {"leading blanks", {0, "  \t3.0.0\n", "", 0}, "3.0.0", std::nullopt},
      {"nothing printed", {0, " \n", "", 0}, std::nullopt, std::nullopt},
      {"failed run", {2, "", "one\ntwo\nthree\nfour\n", 0}, std::nullopt, "two\nthree\nfour"},
  };
  for (const auto& c : cases) {
    // A fresh bed for each case, so that calls() holds the two calls of this case and none from
    // earlier ones.
    FakeClaude bed;
    bed.script("--version", c.answer);
    auto [claude, plugin] = check_claude(test::kTestMarketplaceSource);
    EXPECT_TRUE(claude.found) << c.name;
    EXPECT_EQ(claude.path, bed.claude_path().string()) << c.name;
    EXPECT_EQ(claude.version, c.version) << c.name;
    EXPECT_EQ(claude.error, c.error) << c.name;
    // The plugin list is read whatever the version run gave.
    EXPECT_EQ(bed.calls(), (std::vector<std::string>{"--version", kList})) << c.name;
    // The fake has no plugins here, so the list is read without fault and yields the empty status,
    // even after a failed version run.
    EXPECT_EQ(plugin, PluginStatus{}) << c.name;
  }
}

TEST(ClaudeQueries, ThePathIsShownWithTheHomeFolderAsTilde) {
  FakeClaude bed;
  fs::create_directories(bed.root() / "home/.local/bin");
  fs::copy_file(bed.claude_path(), bed.root() / "home/.local/bin/claude");
  // Takes the bed's own program folder off the search path, so the copy under the home folder is
  // the one to be found.
  test::ScopedEnv path("PATH", "/usr/bin:/bin");
  auto [claude, plugin] = check_claude(test::kTestMarketplaceSource);
  EXPECT_EQ(claude.path, "~/.local/bin/claude");
  EXPECT_EQ(claude.version, "2.1.347");
}

// Each case gives one listing and the status expected for the free and the Pro plugin, where `{}`
// means not installed and no error. An element counts if its id matches whole and its scope is
// "user"; the first such element decides. A plugin is off solely when `enabled` is the boolean
// false, and a version that is no text is left out.
TEST(ClaudeQueries, ThePluginListIsReadAsThePartsOfItThatCount) {
  struct Case {
    const char* name;
    Scripted answer;
    PluginStatus free;
    PluginStatus pro;
  };
  // An unrelated entry placed ahead of the wanted one, so a reader that just took the first
  // element would fail.
  const std::string builtin = R"({"id":"cc-plugin-verbs@builtin","version":"unknown","scope":"user","enabled":true})";
  const Case cases[] = {
      {"installed, no enabled key",
       {0, "[" + builtin + R"(,{"id":"vellomar@vellomar","version":"1.4.0","scope":"user"}])", "", 0},
       installed("1.4.0", true),
       {}},
      {"turned off",
       {0, R"([{"id":"vellomar@vellomar","version":"1.4.0","scope":"user","enabled":false}])", "", 0},
       installed("1.4.0", false),
       {}},
      {"enabled null or a text counts as on",
       {0,
        R"([{"id":"vellomar@vellomar","scope":"user","enabled":"false"},)"
        R"({"id":"vellomar-pro@vellomar-pro","scope":"user","enabled":null}])",
        "", 0},
       installed(std::nullopt, true),
       installed(std::nullopt, true)},
      {"a version that is not a text",
       {0, R"([{"id":"vellomar-pro@vellomar-pro","version":2,"scope":"user","enabled":true}])", "", 0},
       {},
       installed(std::nullopt, true)},
      {"project scope only",
       {0, R"([{"id":"vellomar@vellomar","version":"1.4.0","scope":"project","projectPath":"/w/a"}])", "", 0},
       {},
       {}},
      {"first user-scope element wins; odd elements are skipped",
       {0,
        R"([7,"x",{"id":"vellomar@vellomar"},{"id":["vellomar@vellomar"],"scope":"user"},)"
        R"({"id":"vellomar@vellomar","scope":"local","version":"9"},)"
        R"({"id":"vellomar@vellomar","scope":"user","version":"1.2.0","enabled":false},)"
        R"({"id":"vellomar@vellomar","scope":"user","version":"1.3.0"}])",
        "", 0},
       installed("1.2.0", false),
       {}},
      {"the id must match whole",
       {0, R"([{"id":"vellomar","scope":"user"},{"id":"vellomar@vellomar-pro","scope":"user"}])", "", 0},
       {},
       {}},
      {"an object instead of an array", {0, R"({"plugins":[]})", "", 0}, failed(kUnrecognised), failed(kUnrecognised)},
      {"not JSON", {0, "Loading plugins…\n[]", "", 0}, failed(kUnrecognised), failed(kUnrecognised)},
      {"nothing printed", {0, "", "", 0}, failed(kUnrecognised), failed(kUnrecognised)},
      {"a whole list, then a NUL and more",
       {0,
        R"([{"id":"vellomar@vellomar","scope":"user"},{"id":"vellomar-pro@vellomar-pro","scope":"user"}])" +
            std::string("\0 junk", 6),
        "", 0},
       failed(kUnrecognised),
       failed(kUnrecognised)},
      {"exit 1 with five lines on standard error",
       {1, "[]", "l1\nl2\n\nl3\nl4\nl5\n", 0},
       failed("l3\nl4\nl5"),
       failed("l3\nl4\nl5")},
      {"exit 1 with a blank standard error uses standard output",
       {1, "out1\nout2\n", " \n", 0},
       failed("out1\nout2"),
       failed("out1\nout2")},
  };
  // All three readers have to agree on the same answer. In the case of odd elements the first five
  // are passed over for a wrong type, a missing scope or the scope "local"; then 1.2.0 is taken,
  // turned off, although 1.3.0 follows. A failed run is reported by its last three non-blank
  // lines, so "l1" and "l2" go, and standard output serves when standard error is blank.
  for (const auto& c : cases) {
    FakeClaude bed;
    bed.script(kList, c.answer);
    EXPECT_EQ(read_plugin_status(test::kTestMarketplaceSource, bed.claude_path()), c.free) << c.name;
    EXPECT_EQ(read_pro_plugin_status(bed.claude_path()), c.pro) << c.name;
    // Finds the program by itself, unlike the two readers above that are given its path, so the
    // search is covered too.
    auto pro = check_pro_plugin();
    ASSERT_TRUE(pro) << c.name;
    EXPECT_EQ(*pro, c.pro) << c.name;
  }
}

// Compared as text because an order of keys would be lost in a comparison of values.
TEST(ClaudeQueries, TheStatusKeysAreWrittenInDeclaredOrder) {
  EXPECT_EQ(dump_compact(to_json(PluginStatus{true, "1.4.0", false, std::nullopt})),
            R"({"installed":true,"version":"1.4.0","enabled":false,"error":null})");
  EXPECT_EQ(dump_compact(to_json(ClaudeStatus{true, "~/bin/claude", "2.1.0", std::nullopt})),
            R"({"found":true,"path":"~/bin/claude","version":"2.1.0","error":null})");
}

// `expected` follows the order of allowed_claude_commands, and the final comparison holds only if
// each list was run once, in that order and with its arguments unchanged.
TEST(ClaudeRunner, EveryAllowListedArgumentListRuns) {
  FakeClaude bed;
  const std::vector<std::string> expected = {
      "--version",
      "plugin list --json",
      "plugin marketplace list --json",
      std::string("plugin marketplace add ") + test::kTestMarketplaceSource + " --scope user",
      "plugin marketplace update vellomar",
      "plugin install vellomar@vellomar --scope user",
      "plugin update vellomar@vellomar --scope user",
      "plugin enable vellomar@vellomar --scope user",
  };
  auto allowed = allowed_claude_commands(test::kTestMarketplaceSource);
  ASSERT_EQ(allowed.size(), expected.size());
  for (const auto& args : allowed) {
    auto run = run_claude(allowed, bed.claude_path(), args, 10s);
    EXPECT_TRUE(run) << claude_label(args) << ": " << run.error();
  }
  EXPECT_EQ(bed.calls(), expected);
}

// Lists are matched whole, so one argument too few, one too many or a different letter case is
// enough for a refusal, and so is the empty list. Another marketplace source or a "project" scope
// is refused although the command itself is known.
TEST(ClaudeRunner, AnythingElseIsRefusedWithoutStartingAProgram) {
  FakeClaude bed;
  const std::vector<Arguments> refused = {
      {"plugin", "uninstall", "vellomar@vellomar", "--scope", "user"},
      {"plugin", "marketplace", "add", "someone/else", "--scope", "user"},
      {"plugin", "install", "vellomar@vellomar", "--scope", "project"},
      {"plugin", "install", "vellomar@vellomar"},
      {"plugin", "list", "--json", "--verbose"},
      {"plugin", "install", "vellomar-pro@vellomar-pro", "--scope", "user"},
      {"--Version"},
      {},
  };
  for (const auto& args : refused) {
    auto run = run_claude(allowed_claude_commands(test::kTestMarketplaceSource), bed.claude_path(), args, 10s);
    ASSERT_FALSE(run) << claude_label(args);
    EXPECT_EQ(run.error(), "not an allowed claude command: " + claude_label(args));
  }
  EXPECT_EQ(claude_label({"plugin", "uninstall", "vellomar@vellomar", "--scope", "user"}),
            "claude plugin uninstall vellomar@vellomar --scope user");
  // The refusal comes before any process is started, so the fake has recorded nothing.
  EXPECT_TRUE(bed.calls().empty());
}

// The two lists do not cover each other's plugins: the free install is refused here just as the
// Pro install is refused by the free list. The bundled folder followed by "/.." begins with the
// allowed path but is not equal to it, and is refused.
TEST(ClaudeRunner, TheProPluginsListAddsOnlyTheBundledFolder) {
  FakeClaude bed;
  const std::string pro = bed.pro_folder().string();
  struct Case {
    Arguments args;
    bool allowed;
  } cases[] = {
      {{"plugin", "marketplace", "add", pro, "--scope", "user"}, true},
      {{"plugin", "install", "vellomar-pro@vellomar-pro", "--scope", "user"}, true},
      {{"plugin", "marketplace", "update", "vellomar-pro"}, true},
      {{"plugin", "marketplace", "add", (bed.root() / "elsewhere").string(), "--scope", "user"}, false},
      {{"plugin", "marketplace", "add", pro + "/..", "--scope", "user"}, false},
      {{"plugin", "install", "vellomar@vellomar", "--scope", "user"}, false},
      {{"plugin", "uninstall", "vellomar-pro@vellomar-pro", "--scope", "user"}, false},
  };
  for (const auto& c : cases) {
    auto run = run_claude(allowed_pro_commands(bed.pro_folder()), bed.claude_path(), c.args, 10s);
    EXPECT_EQ(run.has_value(), c.allowed) << claude_label(c.args);
  }
  // Three of the seven cases are allowed, so three calls show that no refused one reached the
  // program.
  EXPECT_EQ(bed.calls().size(), 3u);
}

// "uninstall" is refused under both of the lists above but runs here, since the runner knows no
// commands beyond the list it is handed. require_success turns exit status 3 into an error made of
// the last three lines of standard error.
TEST(ClaudeRunner, TheRunnerTakesTheCallersListAndAnUnsuccessfulRunFailsWithItsTail) {
  FakeClaude bed;
  bed.script("plugin uninstall x", {3, "", "a\nb\nc\nd\n", 0});
  const std::vector<Arguments> allowed = {{"plugin", "uninstall", "x"}, {"--version"}};
  auto bad = require_success(run_claude(allowed, bed.claude_path(), {"plugin", "uninstall", "x"}, 10s));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "b\nc\nd");
  auto good = require_success(run_claude(allowed, bed.claude_path(), {"--version"}, 10s));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->stdout_text, "2.1.347 (Claude Code)\n");
}

// The first limit is the one for queries, here 1 s. The version query's timeout does not keep the
// plugin list from being read, so each status carries an error naming its own command.
TEST(ClaudeQueries, AHangingClaudeIsStoppedAtTheQueryLimit) {
  FakeClaude bed;
  testing_seams::set_claude_timeouts(1s, 30s);
  bed.script(kList, {0, "[]", "", 30});
  bed.script("--version", {0, "2.0.0", "", 30});
  // The error names the program by its display path, so the expected text has to be built the same
  // way.
  const std::string shown = display_path(bed.claude_path().string());
  // Two queries one after the other, each stopped at 1 s and read out within the output grace
  // (1 s): at most about 4 s. Left alone they would run the fake's 30 s, or the query limit's
  // default 20 s.
  auto started = std::chrono::steady_clock::now();
  auto [claude, plugin] = check_claude(test::kTestMarketplaceSource);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(claude.error, "`" + shown + " --version` timed out after 1s and was stopped");
  EXPECT_EQ(claude.version, std::nullopt);
  EXPECT_EQ(plugin, failed("`" + shown + " plugin list --json` timed out after 1s and was stopped"));
  // Asks a third time and waits for another timeout, after the measured span, to show that the Pro
  // reader reports the same error.
  EXPECT_EQ(read_pro_plugin_status(bed.claude_path()), plugin);
}

// Blanks around the array are accepted, but a second value after it is not. An empty array is a
// valid answer, whereas null and an empty text are refused and not read as an empty list.
TEST(ClaudeQueries, ParseJsonArrayTakesOnlyAnArray) {
  EXPECT_EQ(parse_json_array(" [1, {\"a\": 2}] \n")->size(), 2u);
  EXPECT_EQ(parse_json_array("[]")->size(), 0u);
  EXPECT_FALSE(parse_json_array("{}"));
  EXPECT_FALSE(parse_json_array("[1] [2]"));
  EXPECT_FALSE(parse_json_array("null"));
  EXPECT_FALSE(parse_json_array(""));
}

}  // namespace
}  // namespace vellomar
