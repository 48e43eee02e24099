// The plugin installer against a fake `claude` that keeps marketplaces and plugins in files: the
// plans it makes from what is there, its events, its checks and its activity records.
#include <gtest/gtest.h>
#include <chrono>

#include "core/base/home.hpp"
#include "fake_claude.hpp"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using test::FakeClaude;
using test::Scripted;

// Runs install_claude_plugins against fake claude beds and compares its result, progress events,
// activity records and, where it matters, the command lines the fake received. A test first seeds
// marketplaces and plugins or scripts an answer, then makes its install call, since the plan is
// built from what the bed holds at that moment. The free half runs first and numbers its steps
// from 0; the Pro half follows and numbers them from 10. The free half's record is written before
// the Pro half begins, so a Pro failure leaves it in place.
const std::string kFreeAdd = std::string("plugin marketplace add ") + test::kTestMarketplaceSource + " --scope user";
const std::string kMarketList = "plugin marketplace list --json";

// One event as the page gets it.
std::string ev(std::uint32_t index, std::uint32_t total, const std::string& label, const char* state,
               std::optional<std::string> detail = std::nullopt) {
  // Goes through the same to_json as the type itself, so expected text follows any change in its
  // keys. The last test pins that JSON to literal text for this reason.
  return dump_compact(to_json(ProgressStep{index, total, label, state, std::move(detail)}));
}

// Each step's running and done events.
std::vector<std::string> done_steps(std::uint32_t first, const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  // The total counts from zero, not from the half's own start: first 10 with two labels gives
  // indexes 10 and 11 and a total of 12.
  const auto total = static_cast<std::uint32_t>(first + labels.size());
  for (std::uint32_t i = 0; i < labels.size(); ++i) {
    // A step's two events stay together because steps run one after another. A run that fails
    // midway can't use this helper and spells its events out with ev.
    out.push_back(ev(first + i, total, labels[i], "running"));
    out.push_back(ev(first + i, total, labels[i], "done"));
  }
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The first list is taken by value, so it can be extended and returned without touching the
  // caller's. Callers pass the free half first, as the order is compared too.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> texts(const std::vector<Json>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(dump_compact(v));
  return out;
}

// kind and detail of each activity record, with a blank between.
std::vector<std::string> records(const FakeClaude& bed) {
  std::vector<std::string> out;
  for (const auto& entry : bed.activity()) {
    // Installing plugins belongs to no project. This has to be an EXPECT: a gtest ASSERT returns
    // without a value and won't compile in a function that returns a vector.
    EXPECT_TRUE(entry["project"].is_null());
    out.push_back(entry["kind"].get<std::string>() + " " + entry["detail"].get<std::string>());
  }
  return out;
}

// With a placeholder for the folder this label can be a constant. Scripted commands and expected
// calls need the real path from pro_folder() instead, or they would not match.
const std::string kProAddLabel = "claude plugin marketplace add <Vellomar Pro>/pro-marketplace --scope user";
// Uses kFreeAdd, so it must stay below it: globals in one source file are initialised from top to
// bottom.
const std::vector<std::string> kFreshFree = {"claude " + kFreeAdd,
                                             "claude plugin install vellomar@vellomar --scope user"};
const std::vector<std::string> kFreshPro = {kProAddLabel,
                                            "claude plugin install vellomar-pro@vellomar-pro --scope user"};

TEST(PluginInstaller, OnAFreshMachineBothMarketplacesAreAddedAndBothPluginsInstalled) {
  FakeClaude bed;
  auto result = install_claude_plugins(bed.app());
  ASSERT_TRUE(result) << result.error();
  // On success the result carries the free plugin's version; the Pro version appears just in its
  // activity record.
  EXPECT_EQ(*result, std::optional<std::string>(test::kFreeVersion));
  // Two steps in each half with two events each make eight. The listings before and after the
  // steps send no events.
  EXPECT_EQ(texts(bed.events()), concat(done_steps(0, kFreshFree), done_steps(10, kFreshPro)));
  EXPECT_EQ(records(bed), (std::vector<std::string>{"plugin_installed vellomar@vellomar 1.4.0",
                                                    "plugin_installed vellomar-pro@vellomar-pro 0.1.0"}));
  // The label hides the folder; the run names it in full.
  const std::string pro = bed.pro_folder().string();
  // Each half lists the plugins three times: was it there before, the plan, the check.
  EXPECT_EQ(bed.calls(),
            (std::vector<std::string>{"plugin list --json", "plugin list --json", kMarketList, kFreeAdd,
                                      "plugin install vellomar@vellomar --scope user", "plugin list --json",
                                      "plugin list --json", "plugin list --json", kMarketList,
                                      "plugin marketplace add " + pro + " --scope user",
                                      "plugin install vellomar-pro@vellomar-pro --scope user", "plugin list --json"}));
  // The folder text inside kProAddLabel has this length: 14 for the bracketed name, 1 for the
  // slash and 15 for pro-marketplace.
  EXPECT_EQ(std::string(kProMarketplaceLabel).size(), 30u);
}

// A known marketplace is updated and an unknown one added. A plugin that is absent is installed,
// one that is on is updated, and one that is off is enabled first and then updated. The two
// choices are independent, and so are the two halves.
TEST(PluginInstaller, PlansFollowWhatIsAlreadyThere) {
  struct Case {
    const char* name;
    bool free_market, pro_market;
    std::optional<bool> free_plugin, pro_plugin;  // none: not installed; else enabled
    std::vector<std::string> free_labels, pro_labels;
    // Entry 0 is the free half, entry 1 the Pro half. The kind depends on whether the plugin was
    // listed before the run, not on whether it was enabled or its marketplace known.
    std::vector<std::string> kinds;
  };
  const std::string free_update = "claude plugin update vellomar@vellomar --scope user";
  const std::string pro_update = "claude plugin update vellomar-pro@vellomar-pro --scope user";
  const Case cases[] = {
      {"both there and on",
       true,
       true,
       true,
       true,
       {"claude plugin marketplace update vellomar", free_update},
       {"claude plugin marketplace update vellomar-pro", pro_update},
       {"plugin_updated", "plugin_updated"}},
      {"both there, the free one turned off",
       true,
       true,
       false,
       true,
       {"claude plugin marketplace update vellomar", "claude plugin enable vellomar@vellomar --scope user",
        free_update},
       {"claude plugin marketplace update vellomar-pro", pro_update},
       {"plugin_updated", "plugin_updated"}},
      {"marketplaces known but nothing installed",
       true,
       true,
       std::nullopt,
       std::nullopt,
       {"claude plugin marketplace update vellomar", "claude plugin install vellomar@vellomar --scope user"},
       {"claude plugin marketplace update vellomar-pro",
        "claude plugin install vellomar-pro@vellomar-pro --scope user"},
       {"plugin_installed", "plugin_installed"}},
      {"the Pro plugin turned off, its marketplace forgotten",
       true,
       false,
       true,
       false,
       {"claude plugin marketplace update vellomar", free_update},
       {kProAddLabel, "claude plugin enable vellomar-pro@vellomar-pro --scope user", pro_update},
       {"plugin_updated", "plugin_updated"}},
  };
  for (const auto& c : cases) {
    FakeClaude bed;
    // Marketplaces and plugins are seeded separately, which lets the last case have an installed
    // Pro plugin whose marketplace is unknown.
    if (c.free_market) bed.add_marketplace("vellomar");
    if (c.pro_market) bed.add_marketplace("vellomar-pro");
    if (c.free_plugin) bed.add_plugin("vellomar@vellomar", *c.free_plugin);
    if (c.pro_plugin) bed.add_plugin("vellomar-pro@vellomar-pro", *c.pro_plugin);
    auto result = install_claude_plugins(bed.app());
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    // Totals grow with the plan: the turned-off free plugin needs three steps, so its total is 3,
    // and the turned-off Pro plugin gets indexes 10 to 12 and a total of 13.
    EXPECT_EQ(texts(bed.events()), concat(done_steps(0, c.free_labels), done_steps(10, c.pro_labels))) << c.name;
    EXPECT_EQ(records(bed), (std::vector<std::string>{c.kinds[0] + " vellomar@vellomar 1.4.0",
                                                      c.kinds[1] + " vellomar-pro@vellomar-pro 0.1.0"}))
        << c.name;
  }
}

TEST(PluginInstaller, AFailingStepEndsEverythingWithItsTail) {
  FakeClaude bed;
  // The scripted answer replaces the fake's own handling of this exact command line. It gives the
  // exit code, the output, the error text and the seconds to wait.
  bed.script("plugin install vellomar@vellomar --scope user", {1, "", "e1\ne2\ne3\ne4\n", 0});
  auto result = install_claude_plugins(bed.app());
  ASSERT_FALSE(result);
  // Of four lines the last three are kept: e1 is dropped, and so is the final line break. The same
  // text becomes the failed event's detail.
  EXPECT_EQ(result.error(), "e2\ne3\ne4");
  EXPECT_EQ(
      texts(bed.events()),
      (std::vector<std::string>{ev(0, 2, kFreshFree[0], "running"), ev(0, 2, kFreshFree[0], "done"),
                                ev(1, 2, kFreshFree[1], "running"), ev(1, 2, kFreshFree[1], "failed", "e2\ne3\ne4")}));
  // The record is written after a half succeeds, so a failed install leaves none, although the
  // marketplace was added.
  EXPECT_TRUE(bed.activity().empty());
  // Nothing runs after the failed step: neither the closing listing nor any command of the Pro
  // half.
  EXPECT_EQ(bed.calls().back(), "plugin install vellomar@vellomar --scope user");
}

TEST(PluginInstaller, AFailingProStepIsReportedAfterTheFreeHalfWasRecorded) {
  FakeClaude bed;
  // Scripts match on the command as it is run, so this holds the real folder and not the label's
  // placeholder.
  const std::string add = "plugin marketplace add " + bed.pro_folder().string() + " --scope user";
  bed.script(add, {1, "", "Invalid marketplace schema\n", 0});
  auto result = install_claude_plugins(bed.app());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid marketplace schema");
  // Four events from the free half, then two for step 10. Step 11 was planned, so the total stays
  // 12, but it never starts and sends nothing.
  EXPECT_EQ(texts(bed.events()),
            concat(done_steps(0, kFreshFree), {ev(10, 12, kProAddLabel, "running"),
                                               ev(10, 12, kProAddLabel, "failed", "Invalid marketplace schema")}));
  EXPECT_EQ(records(bed), (std::vector<std::string>{"plugin_installed vellomar@vellomar 1.4.0"}));
}

// Exit code 0 does not prove that a step worked, so each half lists the plugins again at its end.
// The free plugin has to be listed and enabled; for the Pro plugin being listed is enough.
TEST(PluginInstaller, TheChecksAfterTheStepsCatchWhatDidNotHappen) {
  struct Case {
    const char* name;
    bool free_installed_off, pro_installed_off;
    const char* scripted;  // a step that exits 0 but does nothing
    // None means the run must succeed even though the scripted step changed nothing.
    std::optional<std::string> error;
    // Two events per step. For the turned-off free plugin: marketplace update, enable and update
    // make 6. For the turned-off Pro plugin: two free steps and three Pro steps make 4 + 6 = 10.
    std::size_t events;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"the free plugin still turned off",
       true,
       false,
       "plugin enable vellomar@vellomar --scope user",
       "vellomar@vellomar is installed but still turned off",
       6,
       {}},
      {"the free plugin not listed",
       false,
       false,
       "plugin install vellomar@vellomar --scope user",
       "vellomar@vellomar still isn’t listed after installing",
       4,
       {}},
      {"the Pro plugin not listed",
       false,
       false,
       "plugin install vellomar-pro@vellomar-pro --scope user",
       "vellomar-pro@vellomar-pro still isn’t listed after installing",
       8,
       {"plugin_installed vellomar@vellomar 1.4.0"}},
      {"the Pro plugin listed but off counts",
       false,
       true,
       "plugin enable vellomar-pro@vellomar-pro --scope user",
       std::nullopt,
       10,
       {"plugin_installed vellomar@vellomar 1.4.0", "plugin_updated vellomar-pro@vellomar-pro 0.1.0"}},
  };
  for (const auto& c : cases) {
    FakeClaude bed;
    if (c.free_installed_off) {
      bed.add_marketplace("vellomar");
      bed.add_plugin("vellomar@vellomar", false);
    }
    if (c.pro_installed_off) {
      bed.add_marketplace("vellomar-pro");
      bed.add_plugin("vellomar-pro@vellomar-pro", false);
    }
    // The command reports success but leaves the bed's files as they were, so the closing listing
    // still shows the old state.
    bed.script(c.scripted, {0, "", "", 0});
    auto result = install_claude_plugins(bed.app());
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
    }
    auto events = bed.events();
    EXPECT_EQ(events.size(), c.events) << c.name;
    // A check that fails after the steps shows up in the result alone. Every step has already been
    // reported as done, and no event is turned into a failed one.
    for (const auto& e : events) EXPECT_EQ(e["state"] == "failed", false) << c.name;
    EXPECT_EQ(records(bed), c.records) << c.name;
  }
}

TEST(PluginInstaller, WithoutTheBundledProMarketplaceTheFreeHalfStillCounts) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the folder comes in
    // as the argument.
    void (*spoil)(const fs::path& folder);
  };
  const Case cases[] = {
      {"no folder", [](const fs::path& folder) { fs::remove_all(folder); }},
      {"a folder where marketplace.json should be",
       [](const fs::path& folder) {
         // The file has to go first, since create_directories can't make a folder where a regular
         // file exists. The case shows that something merely existing at this path does not count
         // as the marketplace file.
         fs::remove(folder / ".claude-plugin/marketplace.json");
         fs::create_directories(folder / ".claude-plugin/marketplace.json");
       }},
  };
  for (const auto& c : cases) {
    FakeClaude bed;
    c.spoil(bed.pro_folder());
    auto result = install_claude_plugins(bed.app());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "The bundled Pro plugin is missing from " + bed.pro_folder().string()) << c.name;
    // The folder is checked before the Pro half's first step, so no event with index 10 is sent.
    // The call still returns an error, with the free half installed and recorded.
    EXPECT_EQ(texts(bed.events()), done_steps(0, kFreshFree)) << c.name;
    EXPECT_EQ(records(bed), (std::vector<std::string>{"plugin_installed vellomar@vellomar 1.4.0"})) << c.name;
  }
}

TEST(PluginInstaller, WithoutClaudeItFailsAtOnceAndSendsNothing) {
  // False gives a bed without a claude to find, so the run ends before its first listing.
  FakeClaude bed(false);
  auto result = install_claude_plugins(bed.app());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Claude Code isn’t installed on this computer");
  EXPECT_TRUE(bed.events().empty());
  EXPECT_TRUE(bed.activity().empty());
}

TEST(PluginInstaller, QueriesThatCannotBeReadStopTheFreeHalfBeforeAnyEvent) {
  struct Case {
    const char* name;
    std::string args;
    Scripted answer;
    std::string error;
  };
  // The NUL case passes a length of 6 to std::string, because without it the text would end at the
  // NUL and the output would be valid JSON. The two-line failure is reported whole, being shorter
  // than the three lines that are kept.
  const Case cases[] = {
      {"plugin list not JSON",
       "plugin list --json",
       {0, "oops", "", 0},
       "`claude plugin list --json` printed output Vellomar Pro doesn’t recognise"},
      {"plugin list fails", "plugin list --json", {1, "", "x\nNot logged in\n", 0}, "x\nNot logged in"},
      {"marketplace list not an array",
       kMarketList,
       {0, R"({"name":"vellomar"})", "", 0},
       "`claude plugin marketplace list --json` printed output Vellomar Pro doesn’t recognise"},
      {"marketplace list then a NUL and more",
       kMarketList,
       {0, R"([{"name":"vellomar"}])" + std::string("\0 junk", 6), "", 0},
       "`claude plugin marketplace list --json` printed output Vellomar Pro doesn’t recognise"},
      {"marketplace list fails", kMarketList, {2, "", "boom\n", 0}, "boom"},
  };
  for (const auto& c : cases) {
    FakeClaude bed;
    // A scripted plugin listing fails every time it is asked for. The free half's first look
    // tolerates that, so it is the plan's own listing that ends the run.
    bed.script(c.args, c.answer);
    auto result = install_claude_plugins(bed.app());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    // Both listings are read before the first step is announced, so a page never sees a plan that
    // could not be made.
    EXPECT_TRUE(bed.events().empty()) << c.name;
    EXPECT_TRUE(bed.activity().empty()) << c.name;
  }
}

// Unlike the free half, the Pro half goes on without a readable marketplace listing. It then adds
// its marketplace although the bed already knows it, while the plugin, read from a different
// listing, is still updated.
TEST(PluginInstaller, AProMarketplaceListingThatFailsOnlyMeansNotPresent) {
  // The free half reads the same listing first; the fake answers it properly once, then as the case says.
  const char* second_answers[] = {"echo boom >&2; exit 1", "echo 'not json'; exit 0"};
  for (const char* answer : second_answers) {
    FakeClaude bed;
    bed.add_marketplace("vellomar");
    bed.add_marketplace("vellomar-pro");
    bed.add_plugin("vellomar@vellomar", true);
    bed.add_plugin("vellomar-pro@vellomar-pro", true);
    // The first matching call finds no marker file, creates it and falls through to the fake. The
    // second finds it and leaves through the answer's own exit; without that exit the fake would
    // answer as usual.
    bed.wrap("if [ \"$*\" = \"" + kMarketList + "\" ]; then\n  if [ -f \"$W/once\" ]; then " + answer +
             "; fi\n  : > \"$W/once\"\nfi");
    auto result = install_claude_plugins(bed.app());
    ASSERT_TRUE(result) << answer << ": " << result.error();
    EXPECT_EQ(texts(bed.events()),
              concat(done_steps(0, {"claude plugin marketplace update vellomar",
                                    "claude plugin update vellomar@vellomar --scope user"}),
                     done_steps(10, {kProAddLabel, "claude plugin update vellomar-pro@vellomar-pro --scope user"})))
        << answer;
  }
}

TEST(PluginInstaller, TheFirstListingOfEachHalfOnlyTellsWhetherThePluginWasThere) {
  // The first and the fourth plugin listing fail: each half's look at what was there before. They
  // count as "not installed before"; the plans' listings that follow them work.
  struct Case {
    const char* name;
    bool installed;
    std::vector<std::string> free_labels, pro_labels;
  };
  const Case cases[] = {
      {"a fresh computer", false, kFreshFree, kFreshPro},
      {"both installed and on",
       true,
       {"claude plugin marketplace update vellomar", "claude plugin update vellomar@vellomar --scope user"},
       {"claude plugin marketplace update vellomar-pro",
        "claude plugin update vellomar-pro@vellomar-pro --scope user"}},
  };
  for (const auto& c : cases) {
    FakeClaude bed;
    if (c.installed) {
      bed.add_marketplace("vellomar");
      bed.add_marketplace("vellomar-pro");
      bed.add_plugin("vellomar@vellomar", true);
      bed.add_plugin("vellomar-pro@vellomar-pro", true);
    }
    // Counts plugin listings in a file, since each call is a new process. The missing file counts
    // as 0, so numbering starts at 1: the free half's look, plan and check are 1 to 3, the Pro
    // half's 4 to 6.
    bed.wrap(
        "if [ \"$*\" = \"plugin list --json\" ]; then\n"
        "  n=$(( $(cat \"$W/lists\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$W/lists\"\n"
        "  if [ $n = 1 ] || [ $n = 4 ]; then echo 'Not logged in' >&2; exit 1; fi\n"
        "fi");
    auto result = install_claude_plugins(bed.app());
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, std::optional<std::string>(test::kFreeVersion)) << c.name;
    EXPECT_EQ(texts(bed.events()), concat(done_steps(0, c.free_labels), done_steps(10, c.pro_labels))) << c.name;
    // Recorded as installed even in the case where both plugins were there and the steps updated
    // them: the failed look decides the kind, the later listing decides the plan.
    EXPECT_EQ(records(bed), (std::vector<std::string>{"plugin_installed vellomar@vellomar 1.4.0",
                                                      "plugin_installed vellomar-pro@vellomar-pro 0.1.0"}))
        << c.name;
    // Proves that listings 1 and 4 were the intended ones. If a half listed the plugins more or
    // less often, the failures would hit other calls.
    EXPECT_EQ(test::read_file(bed.wrapped() / "lists"), "6\n") << c.name;
  }
}

TEST(PluginInstaller, StepsAndQueriesHaveTheirOwnTimeLimits) {
  {
    FakeClaude bed;
    // The first limit applies to listings and the second to steps; their different values let the
    // messages below show which one was used.
    testing_seams::set_claude_timeouts(1s, 2s);
    bed.script("plugin install vellomar@vellomar --scope user", {0, "", "", 30});
    // The steps before it take moments and this one is stopped at 2 s: about 3 s in all. A step
    // that was not stopped at its own limit would run the fake's 30 s.
    auto started = std::chrono::steady_clock::now();
    auto result = install_claude_plugins(bed.app());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // The message names the full path of the program that was run, whereas the step labels begin
    // with plain claude.
    const std::string timed_out = "`" + bed.claude_path().string() +
                                  " plugin install vellomar@vellomar --scope user` timed out after 2s and was stopped";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), timed_out);
    auto events = texts(bed.events());
    // Guards the index below: running and done for the first step, then running and failed for the
    // second.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], ev(1, 2, kFreshFree[1], "failed", timed_out));
  }
  {
    FakeClaude bed;
    testing_seams::set_claude_timeouts(1s, 2s);
    // The answer itself would be a valid empty list, so the time limit is the one thing that can
    // make this query fail.
    bed.script(kMarketList, {0, "[]", "", 30});
    auto result = install_claude_plugins(bed.app());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "`" + bed.claude_path().string() + " plugin marketplace list --json` timed out after 1s and was stopped");
    EXPECT_TRUE(bed.events().empty());
  }
  {
    FakeClaude bed;
    testing_seams::set_claude_timeouts(1s, 2s);
    const std::string add = "plugin marketplace add " + bed.pro_folder().string() + " --scope user";
    bed.script(add, {0, "", "", 30});
    auto result = install_claude_plugins(bed.app());
    ASSERT_FALSE(result);
    // The run's own text names the real folder; only the label hides it.
    EXPECT_EQ(result.error(), "`" + bed.claude_path().string() + " " + add + "` timed out after 2s and was stopped");
    auto events = texts(bed.events());
    // Four events of the free half, then running and failed for step 10, which puts the failed one
    // at index 5.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[5], ev(10, 12, kProAddLabel, "failed", result.error()));
  }
}

TEST(PluginInstaller, ProgressStepsAreWrittenInDeclaredKeyOrder) {
  // The expected events elsewhere are built by the same serialiser, so a reordered key could
  // change both sides alike. These literals catch it.
  EXPECT_EQ(ev(11, 12, "claude x", "failed", "why"),
            R"({"index":11,"total":12,"label":"claude x","state":"failed","detail":"why"})");
  // A missing detail is written as null and its key is kept.
  EXPECT_EQ(ev(0, 2, "claude y", "running"),
            R"({"index":0,"total":2,"label":"claude y","state":"running","detail":null})");
}

}  // namespace
}  // namespace vellomar
