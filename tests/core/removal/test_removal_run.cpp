// uninstall_run over a temporary home: the steps and their events, the fake `claude`'s calls,
// failing steps, rejections before any step, and that nothing outside what the run's own scan
// named is touched (tree listings before and after).
#include <gtest/gtest.h>

#include "bed.hpp"
#include "core/account/account_server.hpp"

namespace vellomar {

// GoogleTest finds PrintTo through the printed type's own namespace, so it stands in vellomar,
// outside the unnamed namespace below. With it, a failed comparison of two StepOutcome values
// shows "failed: ..." or "done: ..." with the text instead of raw bytes.
void PrintTo(const StepOutcome& outcome, std::ostream* out) {
  *out << (outcome.failed ? "failed: " : "done: ") << outcome.text;
}

namespace {

using test::RemovalBed;
using test::reply_text;
using Tree = std::map<std::string, std::string>;

// Passes the choices as given, so a test can mix the two accepted forms of a choice: an object
// with path and restore, or a pair such as ["/w/app", false].
ReplyValue run(RemovalBed& bed, Json choices) {
  return bed.call(&cmd_uninstall_run, "uninstall_run", Json{{"choices", std::move(choices)}});
}

// Builds a progress event field for field as the page receives it. Leaving out the detail gives
// JSON null, which is what a running event carries and also what a finished step with nothing to
// add carries.
Json step(int index, int total, const std::string& label, const std::string& state, Json detail = nullptr) {
  return Json{{"index", index}, {"total", total}, {"label", label}, {"state", state}, {"detail", std::move(detail)}};
}

// The finished steps as "label | state | detail" lines.
std::vector<std::string> outline(const Json& steps) {
  std::vector<std::string> out;
  for (const Json& s : steps) {
    out.push_back(s["label"].get<std::string>() + " | " + s["state"].get<std::string>() + " | " +
                  (s["detail"].is_null() ? "null" : s["detail"].get<std::string>()));
  }
  return out;
}

// Every step is announced as running and then finished, in order, all with one total; the
// finishing events are the reply.
void expect_events_match(RemovalBed& bed, const Json& reply) {
  auto events = bed.events();
  // Guards the indexing below, since a missing event would otherwise be read past the end. An
  // ASSERT in a helper leaves just the helper; the calling test goes on.
  ASSERT_EQ(events.size(), 2 * reply.size());
  for (std::size_t i = 0; i < reply.size(); ++i) {
    // Step i owns events 2i and 2i+1. With a reply of 8 steps there must be 16 events, and the
    // step with index 3 is announced in event 6 and finished in event 7. The total expected in the
    // running event is the reply's length, so a step that was announced but left out of the reply
    // shows up here.
    EXPECT_EQ(events[2 * i], step(static_cast<int>(i), static_cast<int>(reply.size()), reply[i]["label"], "running"));
    EXPECT_EQ(events[2 * i + 1], reply[i]);
  }
}

// Takes a path and everything below it out of an expected listing. The added slash keeps siblings
// that merely share the beginning: erasing ".vellomar/pro" would leave ".vellomar/profile" alone.
void erase_under(Tree& tree, const std::string& prefix) {
  for (auto it = tree.begin(); it != tree.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
    // forward itself only when the entry stays.
    it = it->first == prefix || it->first.starts_with(prefix + "/") ? tree.erase(it) : std::next(it);
  }
}

// What a cleaning with restore is expected to take from a project made by add_managed("managed"),
// as keys of a listing of the home. README.md and docs are not here because their fate depends on
// the backup: restored when it can be read, otherwise handled by the test itself.
const char* const kManagedSteps[] = {
    "work/managed/CLAUDE.md",  "work/managed/.cursor",    "work/managed/crlf.md",
    "work/managed/lone-cr.md", "work/managed/latin1.bin", "work/managed/.vellomar",
};

TEST(RemovalRun, RestoresUninstallsSignsOutAndDeletesOnlyWhatItNamed) {
  RemovalBed bed;
  const fs::path managed = bed.add_managed("managed");
  const fs::path other = bed.add_managed("other");
  const fs::path plain = bed.projects() / "plain";
  fs::create_directories(plain);
  // All three projects are guarded but just managed and plain are chosen below. So other shows
  // what a guarded project that was not chosen keeps, and plain, which has no .vellomar folder and
  // asks for no restore, must yield no step at all.
  bed.guard({managed.string(), other.string(), plain.string()});
  // Each entry tests one rule. The second has no scope and is treated as user scope. auto-route
  // belongs to the chosen project and goes. The last two belong to other and stay, and the free
  // one among them keeps the vellomar marketplace, while the Pro one does not keep vellomar-pro.
  bed.set_plugins(R"([{"id":"vellomar@vellomar","scope":"user"},{"id":"vellomar-pro@vellomar-pro"},
    {"id":"auto-route@vellomar","scope":"project","projectPath":")" +
                  managed.string() + R"("},
    {"id":"vellomar-pro@vellomar-pro","scope":"project","projectPath":")" +
                  other.string() + R"("},
    {"id":"vellomar@vellomar","scope":"local","projectPath":")" +
                  other.string() + R"("}])");
  bed.set_markets(R"([{"name":"vellomar"},{"name":"vellomar-pro"}])");
  bed.sign_in();
  test::AccountServer account;
  account.reply(204, "");
  // Sends the sign-out to the local test server, which has one empty 204 answer ready, so the
  // request can be inspected afterwards.
  bed.app().settings.account_base = account.base();
  ASSERT_TRUE(bed.fake_shell().set_login_item(true));
  test::write_file(bed.app_data() / "activity.jsonl", "{}\n");
  test::write_file(bed.pro_dir() / "daemon.json", R"({"token":"another run's"})");
  // The user's own files beside the data to be deleted. notes.txt also keeps the home's .vellomar
  // folder from becoming empty, so that folder must survive here, unlike in the next test.
  test::write_file(bed.home() / ".vellomar/notes.txt", "the user's own");
  test::write_file(bed.home() / ".claude/settings.json", "{}");
  bed.fake_shell().clear_calls();

  // Taken after all setup and before the run. The copy of the home is later edited into the
  // expected result, so comparing whole trees catches both a file wrongly deleted and one wrongly
  // left behind.
  Tree home = test::tree_listing(bed.home());
  const Tree outside = test::tree_listing(bed.outside());
  // One choice in each accepted form. The unknown key extra must be ignored, not refused.
  auto reply = run(bed, Json::array({Json{{"path", managed.string()}, {"restore", true}, {"extra", 1}},
                                     Json::array({plain.string(), false})}));
  ASSERT_TRUE(reply) << reply_text(reply);

  EXPECT_EQ(outline(*reply),
            (std::vector<std::string>{
                "Restore the originals in managed | done | 2 restored, 5 removed; 4 edited since Vellomar wrote them, "
                "left in place: AGENTS.md, crlf-edited.md, latin1.md, odd.md",
                "claude plugin uninstall vellomar@vellomar --scope user | done | null",
                "claude plugin uninstall vellomar-pro@vellomar-pro --scope user | done | null",
                "claude plugin uninstall auto-route@vellomar --scope project | done | null",
                "claude plugin marketplace remove vellomar-pro | done | null",
                "Sign out on this computer | done | signed out",
                "Turn off start at login | done | null",
                "Delete Vellomar Pro’s data on this computer | done | null",
            }));
  expect_events_match(bed, *reply);
  const std::string here = fs::current_path().string();
  // Each call is recorded as working folder, bar, arguments. Both listings come before any change.
  // The project-scoped uninstall has to run inside its project, because claude takes the project
  // from the working folder; the others run where the test runs.
  EXPECT_EQ(bed.calls(), (std::vector<std::string>{
                             here + "|plugin list --json",
                             here + "|plugin marketplace list --json",
                             here + "|plugin uninstall vellomar@vellomar --scope user",
                             here + "|plugin uninstall vellomar-pro@vellomar-pro --scope user",
                             managed.string() + "|plugin uninstall auto-route@vellomar --scope project",
                             here + "|plugin marketplace remove vellomar-pro",
                         }));
  EXPECT_FALSE(bed.fake_shell().login_item_enabled().value());
  auto seen = account.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /v1/auth/logout");
  // The logout must carry the token stored by sign_in, so it has to be read before the local
  // sign-out discards it.
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok_1");

  // What changed: the originals are back, the unchanged generated files and their emptied
  // folders are gone, the edited ones stay, and so do the links; the data folders are gone.
  for (const char* gone : kManagedSteps) erase_under(home, gone);
  home["work/managed/README.md"] = "file original readme\n";
  home["work/managed/docs/guide.md"] = "file original guide\n";
  // Just the pro folder is taken out of the expectation here; .vellomar itself and notes.txt
  // remain in it.
  erase_under(home, ".vellomar/pro");
  erase_under(home, ".local/share/dev.vellomar.pro");
  EXPECT_EQ(test::tree_listing(bed.home()), home);
  EXPECT_EQ(test::tree_listing(bed.outside()), outside);
}

TEST(RemovalRun, StopManagingOnlyDeletesTheVellomarFolder) {
  RemovalBed bed(false);  // no claude: no plugin or marketplace steps
  // Two projects whose last folder has the same name. The label shows that name alone, so both
  // steps read "Stop managing app" and are told apart by their index.
  const fs::path a = bed.add_managed("a/app");
  const fs::path b = bed.add_managed("b/app");
  bed.guard({a.string(), b.string()});
  test::write_file(bed.pro_dir() / "daemon.json", "{}");
  Tree home = test::tree_listing(bed.home());

  auto reply =
      run(bed, Json::array({Json{{"path", a.string()}, {"restore", false}}, Json::array({b.string(), false})}));
  ASSERT_TRUE(reply) << reply_text(reply);
  const std::string kept = "files kept as they are; .vellomar/ removed, so nothing regenerates them any more";
  EXPECT_EQ(outline(*reply), (std::vector<std::string>{
                                 "Stop managing app | done | " + kept,
                                 "Stop managing app | done | " + kept,
                                 "Sign out on this computer | done | not signed in on this computer",
                                 "Turn off start at login | done | was already off",
                                 "Delete Vellomar Pro’s data on this computer | done | null",
                             }));
  expect_events_match(bed, *reply);
  // The login item was already off, so the step reports that without asking the shell to change
  // it. The default "" covers recorded calls that have no shell key.
  for (const Json& call : bed.fake_shell().calls()) EXPECT_NE(call.value("shell", ""), "login_item");

  erase_under(home, "work/a/app/.vellomar");
  erase_under(home, "work/b/app/.vellomar");
  erase_under(home, ".vellomar");  // emptied, so it goes too
  erase_under(home, ".local/share/dev.vellomar.pro");
  EXPECT_EQ(test::tree_listing(bed.home()), home);
}

// Signing out, turning off start at login and deleting the data don't depend on any project being
// chosen, and neither does removing a user-scoped plugin.
TEST(RemovalRun, WithNoChoicesTheClosingStepsStillRun) {
  struct Case {
    const char* what;
    bool signed_in;
    bool reachable;
    std::string sign_out;
  } cases[] = {
      {"the service answers", true, true, "done | signed out"},
      {"the network is down", true, false, "done | signed out"},
      {"not signed in", false, true, "done | not signed in on this computer"},
  };
  for (const auto& c : cases) {
    RemovalBed bed;
    bed.set_plugins(R"([{"id":"vellomar@vellomar","scope":"user"}])");
    test::AccountServer account;
    account.reply(204, "");
    // In the unreachable case the test server's address is never handed over, so it must see no
    // request.
    if (c.reachable) bed.app().settings.account_base = account.base();
    if (c.signed_in) bed.sign_in();
    auto reply = run(bed, Json::array());
    ASSERT_TRUE(reply) << reply_text(reply);
    EXPECT_EQ(outline(*reply), (std::vector<std::string>{
                                   "claude plugin uninstall vellomar@vellomar --scope user | done | null",
                                   "Sign out on this computer | " + c.sign_out,
                                   "Turn off start at login | done | was already off",
                                   "Delete Vellomar Pro’s data on this computer | done | null",
                               }))
        << c.what;
    // A request is expected in the first case alone: it needs both a stored sign-in and a
    // reachable service. Someone not signed in causes no network traffic.
    EXPECT_EQ(account.requests().size(), c.signed_in && c.reachable ? 1u : 0u) << c.what;
    EXPECT_FALSE(fs::exists(bed.app_data())) << c.what;
  }
}

// The other tests call the command function directly. This one sends a call line to the driver and
// reads what it prints, which covers the event name and the order of output lines that the page
// depends on.
TEST(RemovalRun, ThePageSeesEachStepThroughTheDispatcher) {
  RemovalBed bed(false);
  const fs::path p = bed.add_managed("managed");
  bed.guard({p.string()});
  test::DriverOptions options;
  options.app_data = bed.app_data();
  options.env = {{"HOME", bed.home().string()}, {"USERPROFILE", std::nullopt}, {"PATH", std::getenv("PATH")}};
  auto driven = test::run_driver(
      options,
      {test::call_line(1, "uninstall_run", Json{{"choices", Json::array({Json::array({p.string(), false})})}})});
  const Json* reply = driven.reply(1);
  ASSERT_TRUE(reply) << driven.stderr_text;
  ASSERT_EQ((*reply)["ok"], true) << dump_compact(*reply);
  EXPECT_EQ(outline((*reply)["value"])[0],
            "Stop managing managed | done | files kept as they are; .vellomar/ removed, so nothing regenerates them "
            "any more");
  // Every event comes before the reply.
  std::vector<std::string> seen;
  // Keeps the order in which lines were printed, reducing each to a short string. One project step
  // and the three closing steps give indexes 0 to 3, so 8 events and then the reply. A reply
  // printed early would show up in the middle.
  for (const Json& line : driven.lines) {
    if (line.contains("event")) {
      seen.push_back(line["event"].get<std::string>() + " " + std::to_string(line["payload"]["index"].get<int>()) +
                     " " + line["payload"]["state"].get<std::string>());
    } else if (line.contains("id")) {
      seen.push_back("reply");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"uninstall-progress 0 running", "uninstall-progress 0 done",
                                            "uninstall-progress 1 running", "uninstall-progress 1 done",
                                            "uninstall-progress 2 running", "uninstall-progress 2 done",
                                            "uninstall-progress 3 running", "uninstall-progress 3 done", "reply"}));
  EXPECT_FALSE(fs::exists(p / ".vellomar"));
}

TEST(RemovalRun, DataFoldersThatAreNotThereAreNoFailure) {
  RemovalBed bed(false);
  // With a plain file at .vellomar, the path of the data folder below it can't exist. That counts
  // as nothing to delete: the step is done, and the file must not be removed in its place.
  test::write_file(bed.home() / ".vellomar", "a file where the folder would be");
  auto reply = run(bed, Json::array());
  ASSERT_TRUE(reply) << reply_text(reply);
  EXPECT_EQ(outline(*reply).back(), "Delete Vellomar Pro’s data on this computer | done | null");
  EXPECT_EQ(test::read_file(bed.home() / ".vellomar"), "a file where the folder would be");
}

TEST(RemovalRun, RefusalsComeBeforeAnyStep) {
  struct Case {
    const char* what;
    std::optional<test::Scripted> listing;
    Json args;
    std::string reply;
  } cases[] = {
      {"a path not guarded", std::nullopt, Json{{"choices", Json::array({Json{{"path", "@P@/"}, {"restore", true}}})}},
       "error \"@P@/ isn’t one of your guarded projects.\""},
      {"a failing listing", test::Scripted{1, "", "boom\n", 0},
       Json{{"choices", Json::array({Json{{"path", "@P@"}, {"restore", true}}})}}, "error \"boom\""},
      {"a listing that is no array", test::Scripted{0, "{}", "", 0}, Json{{"choices", Json::array()}},
       "error \"`claude plugin list --json` printed output Vellomar Pro doesn’t recognise\""},
      {"no choices", std::nullopt, Json::object(),
       "error \"invalid args `choices` for command `uninstall_run`: missing required key `choices`\""},
      {"a choice without restore", std::nullopt, Json{{"choices", Json::array({Json{{"path", "@P@"}}})}},
       "error \"invalid args `choices` for command `uninstall_run`: missing field `restore`\""},
  };
  for (const auto& c : cases) {
    RemovalBed bed;
    const fs::path p = bed.add_managed("managed");
    bed.guard({p.string()});
    bed.set_plugins(R"([{"id":"vellomar@vellomar","scope":"user"}])");
    if (c.listing) bed.script("plugin list --json", *c.listing);
    const Tree before = test::tree_listing(bed.home());
    std::string args = dump_compact(c.args);
    // The project's path exists only once the bed does, so the cases carry @P@ in its place.
    // Replacing in the serialized text reaches it at any depth of the arguments. The search
    // restarts from the beginning each time and ends because the inserted path doesn't contain
    // @P@.
    for (auto at = args.find("@P@"); at != std::string::npos; at = args.find("@P@")) args.replace(at, 3, p.string());
    auto reply = bed.call(&cmd_uninstall_run, "uninstall_run", Json::parse(args));
    std::string want = c.reply;
    for (auto at = want.find("@P@"); at != std::string::npos; at = want.find("@P@")) want.replace(at, 3, p.string());
    EXPECT_EQ(reply_text(reply), want) << c.what;
    EXPECT_TRUE(bed.events().empty()) << c.what;
    // Listing the plugins changes nothing, so it is the one call allowed before a refusal. For
    // arguments that are refused without any call, the loop has nothing to check.
    for (const std::string& call : bed.calls()) EXPECT_TRUE(call.ends_with("|plugin list --json")) << c.what;
    EXPECT_EQ(test::tree_listing(bed.home()), before) << c.what;
  }
}

TEST(RemovalRun, AFailedStepIsReportedAndTheRunGoesOn) {
  RemovalBed bed;
  // The second limit, 1 second, is the one that stops the marketplace removal scripted below to
  // take 3 seconds. Raising it above 3 would let that step succeed.
  testing_seams::set_claude_timeouts(std::chrono::seconds(20), std::chrono::seconds(1));
  const fs::path p = bed.add_managed("managed");
  // A file where the folder of a backed-up original must go: that original cannot be written.
  fs::remove_all(p / "docs");
  test::write_file(p / "docs", "a file now");
  bed.guard({p.string()});
  bed.set_plugins(R"([{"id":"vellomar@vellomar","scope":"user"},{"id":"vellomar-pro@vellomar-pro","scope":"user"}])");
  bed.set_markets(R"([{"name":"vellomar-pro"},{"name":"vellomar"}])");
  // Exit code 1 makes the step fail, and its detail is the error output without the final line
  // break. The failure must stop neither the second uninstall nor the removal of the marketplace
  // this plugin came from.
  bed.script("plugin uninstall vellomar@vellomar --scope user", {1, "", "Plugin \"vellomar@vellomar\" not found\n", 0});
  bed.script("plugin marketplace remove vellomar-pro", {0, "", "", 3});
  // The item has to be on before the error is scripted. Were it off, the step would end as "was
  // already off" and never reach the failing call.
  ASSERT_TRUE(bed.fake_shell().set_login_item(true));
  ASSERT_TRUE(bed.fake_shell().script(Json{{"loginItemError", "the autostart folder is read-only"}}));

  auto reply = run(bed, Json::array({Json{{"path", p.string()}, {"restore", true}}}));
  ASSERT_TRUE(reply) << reply_text(reply);
  EXPECT_EQ(
      outline(*reply),
      (std::vector<std::string>{
          "Restore the originals in managed | failed | docs/guide.md: Not a directory (os error 20)",
          "claude plugin uninstall vellomar@vellomar --scope user | failed | Plugin \"vellomar@vellomar\" not found",
          "claude plugin uninstall vellomar-pro@vellomar-pro --scope user | done | null",
          "claude plugin marketplace remove vellomar-pro | failed | `" + (bed.root() / "bin/claude").string() +
              " plugin marketplace remove vellomar-pro` timed out after 1s and was stopped",
          "claude plugin marketplace remove vellomar | done | null",
          "Sign out on this computer | done | not signed in on this computer",
          "Turn off start at login | failed | the autostart folder is read-only",
          "Delete Vellomar Pro’s data on this computer | done | null",
      }));
  expect_events_match(bed, *reply);
  // After the failed restore nothing more was done in the project.
  EXPECT_TRUE(fs::exists(p / ".vellomar/state.json"));
  EXPECT_TRUE(fs::exists(p / "CLAUDE.md"));
}

TEST(RemovalRun, BackupsReachedThroughALinkAreNeverFollowed) {
  RemovalBed bed;
  const fs::path p = bed.add_managed("managed");
  // The backup folder is a link to a copy outside the project; `.vellomar` of a second project
  // is a link to a folder outside.
  fs::rename(p / ".vellomar/backup", bed.outside() / "backup");
  fs::create_directory_symlink(bed.outside() / "backup", p / ".vellomar/backup");
  const fs::path q = bed.projects() / "linked";
  fs::create_directories(q);
  fs::create_directories(bed.outside() / "vellomar/backup");
  test::write_file(bed.outside() / "vellomar/backup/a.md", "a");
  fs::create_directory_symlink(bed.outside() / "vellomar", q / ".vellomar");
  bed.guard({p.string(), q.string()});
  Tree home = test::tree_listing(bed.home());
  const Tree outside = test::tree_listing(bed.outside());

  auto plan = bed.call(&cmd_uninstall_plan, "uninstall_plan", Json::object());
  ASSERT_TRUE(plan) << reply_text(plan);
  // The plan is checked before the run because the run deletes what it describes. A .vellomar that
  // is itself a link still counts as managed, so the user can stop managing that project; what
  // gets deleted is the link.
  EXPECT_EQ((*plan)["projects"][0]["restore"], Json::array());
  EXPECT_EQ((*plan)["projects"][1]["vellomar"], true);

  auto reply = run(bed, Json::array({Json::array({p.string(), true}), Json::array({q.string(), false})}));
  ASSERT_TRUE(reply) << reply_text(reply);
  EXPECT_EQ(outline(*reply)[0],
            "Restore the originals in managed | done | 0 restored, 6 removed; 4 edited since Vellomar wrote them, "
            "left in place: AGENTS.md, crlf-edited.md, latin1.md, odd.md");
  EXPECT_EQ(outline(*reply)[1],
            "Stop managing linked | done | files kept as they are; .vellomar/ removed, so nothing regenerates them "
            "any more");
  // The unchanged generated files went, and the links that were `.vellomar` and its backup
  // folder; the folders outside are as they were.
  for (const char* gone : kManagedSteps) erase_under(home, gone);
  // docs held nothing but guide.md, so the emptied folder is expected to go too.
  erase_under(home, "work/managed/docs");
  erase_under(home, "work/linked/.vellomar");
  erase_under(home, ".local/share/dev.vellomar.pro");
  EXPECT_EQ(test::tree_listing(bed.home()), home);
  EXPECT_EQ(test::tree_listing(bed.outside()), outside);
}

// Calls the scan and clean_project directly to look at the failure text alone. A link that leads
// outside is named in the message, even when it is a folder higher up; other obstacles are
// reported in the system's words.
TEST(RemovalRun, ARestoreThatMeetsALinkSaysWhy) {
  struct Case {
    const char* what;
    std::string restore;
    std::string link, target;  // the link made in the project and its text ("@OUT@/…": outside)
    std::string detail;
  } cases[] = {
      {"a folder on the way that links out", "docs/guide.md", "docs", "@OUT@",
       "docs/guide.md: docs is a link that leads outside the project"},
      {"the file itself linking out", "README.md", "README.md", "@OUT@/readme.md",
       "README.md: README.md is a link that leads outside the project"},
      {"a link that stays inside is not entered, and says what the system says", "README.md", "README.md", "AGENTS.md",
       "README.md: Too many levels of symbolic links (os error 40)"},
      {"a file where a folder goes is no link", "docs/guide.md", "", "",
       "docs/guide.md: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    RemovalBed bed(false);
    const fs::path p = bed.add_managed("managed");
    test::write_file(bed.outside() / "readme.md", "outside");
    // Clears the place for the obstacle. With no link given, a plain file takes the place of docs;
    // otherwise the link replaces the original folder or file.
    fs::remove_all(p / (c.link.empty() ? "docs" : c.link));
    if (c.link.empty()) {
      test::write_file(p / "docs", "a file now");
    } else {
      std::string target = c.target;
      // Replaces just the five characters of the marker, so "@OUT@/readme.md" becomes readme.md in
      // the outside folder. "AGENTS.md" is left relative and therefore points inside the project.
      if (target.starts_with("@OUT@")) target.replace(0, 5, bed.outside().string());
      fs::create_symlink(target, p / c.link);
    }
    const Tree outside = test::tree_listing(bed.outside());
    ProjectRemovalPlan plan = scan_project_for_removal(p.string());
    // Narrows the plan to one file, so the failure can come from no other original.
    plan.restore = {c.restore};
    EXPECT_EQ(clean_project(plan, true), (StepOutcome{true, c.detail})) << c.what;
    EXPECT_EQ(test::tree_listing(bed.outside()), outside) << c.what;
    // Originals are handled before anything is deleted, and the first failure ends the cleaning.
    // The folder with the backups therefore has to survive.
    EXPECT_TRUE(fs::exists(p / ".vellomar/state.json")) << c.what;
  }
}

TEST(RemovalRun, ACleanPlanNeverReachesOutOfItsProject) {
  RemovalBed bed;
  const fs::path p = bed.add_managed("managed");
  const Tree outside = test::tree_listing(bed.outside());
  const std::string parent_copy = test::read_file(bed.projects() / "outside.md");
  // A plan made by hand, as a changed file tree between scan and run could make it.
  ProjectRemovalPlan plan;
  plan.path = p.string();
  plan.name = "managed";
  plan.vellomar = true;
  // The first path climbs out of the project and is passed over without an error. The second goes
  // through a link and is the one that fails.
  plan.restore = {"../escaped.md", "linked/x.md"};
  // Gives linked/x.md a backup to read, so that the failure is due to where it would be written
  // and not to a missing source.
  test::write_file(p / ".vellomar/backup/linked/x.md", "x");
  // Four ways to point at something: climbing up, through a linked folder, an absolute path, and a
  // link lying in the project. The absolute one matters because joining it to the project with
  // fs::path would drop the project's part.
  plan.remove = {"../outside.md", "linked/outside.md", "/" + (bed.outside() / "outside.md").string(), "link.md"};
  auto outcome = clean_project(plan, true);
  EXPECT_EQ(outcome, (StepOutcome{true, "linked/x.md: linked is a link that leads outside the project"}));
  EXPECT_FALSE(fs::exists(bed.projects() / "escaped.md"));
  // The failed restore ended the first call before its removals, so the list is emptied and the
  // plan run again to exercise them.
  plan.restore.clear();
  // The 4 is the number of entries in plan.remove. The checks below show which of them had an
  // effect: link.md went, while the copies outside.md named by the others are still there.
  EXPECT_EQ(clean_project(plan, true), (StepOutcome{false, "0 restored, 4 removed"}));
  EXPECT_EQ(test::tree_listing(bed.outside()), outside);
  EXPECT_EQ(test::read_file(bed.projects() / "outside.md"), parent_copy);
  // Asks about the link itself. fs::exists would follow it and answer for its target.
  EXPECT_FALSE(fs::is_symlink(p / "link.md"));  // the link itself lay inside: it went
  EXPECT_TRUE(fs::is_symlink(p / "linked"));
}

// User-scoped plugins go whatever project they name; project and local ones go only when their
// project is among the chosen. The vellomar marketplace stays while a plugin from it stays,
// whereas vellomar-pro goes even if a Pro plugin remains elsewhere. Both kinds of step keep the
// order of the listings.
TEST(RemovalRun, WhichPluginsAndMarketplacesGo) {
  const std::string chosen = "/w/chosen";
  auto plugin = [](std::string id, std::string scope, std::optional<std::string> project = std::nullopt) {
    return InstalledPlugin{std::move(id), std::move(scope), std::move(project)};
  };
  const std::string free_id(kFreePluginId), pro_id(kProPluginId), route_id(kAutoRoutePluginId);
  struct Case {
    const char* what;
    std::vector<InstalledPlugin> plugins;
    std::vector<std::string> markets;
    std::vector<std::string> labels;
  } cases[] = {
      {"nothing installed",
       {},
       {"vellomar", "vellomar-pro"},
       {"claude plugin marketplace remove vellomar", "claude plugin marketplace remove vellomar-pro"}},
      {"user plugins go",
       {plugin(free_id, "user"), plugin(route_id, "user", "/w/any")},
       {"vellomar-pro", "vellomar"},
       {"claude plugin uninstall vellomar@vellomar --scope user",
        "claude plugin uninstall auto-route@vellomar --scope user", "claude plugin marketplace remove vellomar-pro",
        "claude plugin marketplace remove vellomar"}},
      {"the Pro plugin of another project stays",
       {plugin(pro_id, "project", "/w/other")},
       {"vellomar-pro", "vellomar"},
       {"claude plugin marketplace remove vellomar-pro", "claude plugin marketplace remove vellomar"}},
      {"the free plugin of another project keeps its marketplace",
       {plugin(free_id, "local", "/w/other")},
       {"vellomar-pro", "vellomar"},
       {"claude plugin marketplace remove vellomar-pro"}},
      {"a chosen project's plugin goes",
       {plugin(free_id, "project", chosen), plugin(route_id, "project")},
       {"vellomar"},
       {"claude plugin uninstall vellomar@vellomar --scope project"}},
      {"a project is compared as text", {plugin(free_id, "project", chosen + "/")}, {"vellomar"}, {}},
  };
  for (const auto& c : cases) {
    RemovalSteps steps;
    choose_extensions(ClaudeExtensions{c.plugins, c.markets}, {chosen}, steps);
    auto labels = step_labels(steps);
    // step_labels adds the closing steps to whatever was chosen, so at least three labels are
    // there and the subtraction can't wrap below zero.
    labels.resize(labels.size() - 3);  // the three closing steps
    EXPECT_EQ(labels, c.labels) << c.what;
  }
}

// The check accepts a few exact shapes and refuses the rest: another verb, an unknown plugin, an
// extra argument, or a scope that is empty, contains a space or begins with a dash. A value
// beginning with a dash would be read by claude as an option.
TEST(RemovalRun, ClaudeRunsOnlyWithTheRemovalArguments) {
  struct Case {
    Arguments args;
    bool allowed;
  } cases[] = {
      {{"plugin", "list", "--json"}, true},
      {{"plugin", "marketplace", "list", "--json"}, true},
      {{"plugin", "uninstall", "vellomar@vellomar", "--scope", "user"}, true},
      {{"plugin", "uninstall", "auto-route@vellomar", "--scope", "project"}, true},
      {{"plugin", "marketplace", "remove", "vellomar-pro"}, true},
      {{"plugin", "uninstall", "vellomar@vellomar", "--scope", "--help"}, false},
      {{"plugin", "uninstall", "vellomar@vellomar", "--scope", "user --x"}, false},
      {{"plugin", "uninstall", "vellomar@vellomar", "--scope", ""}, false},
      {{"plugin", "uninstall", "other@vellomar", "--scope", "user"}, false},
      {{"plugin", "uninstall", "-vellomar@vellomar", "--scope", "user"}, false},
      {{"plugin", "marketplace", "remove", "-h"}, false},
      {{"plugin", "marketplace", "remove", "vellomar", "--all"}, false},
      {{"plugin", "install", "vellomar@vellomar", "--scope", "user"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_removal_claude_command(c.args), c.allowed) << claude_label(c.args);

  RemovalBed bed;
  // The scope is taken from an installed-plugin record, not from a fixed list, so an odd one can
  // reach this function. It must come back as a failed step before a process starts, which the
  // empty call list confirms.
  auto refused = uninstall_plugin(bed.root() / "bin/claude", InstalledPlugin{"vellomar@vellomar", "-x", std::nullopt});
  EXPECT_EQ(refused, (StepOutcome{true,
                                  "not an allowed claude command: claude plugin uninstall vellomar@vellomar "
                                  "--scope -x"}));
  EXPECT_TRUE(bed.calls().empty());
}

}  // namespace
}  // namespace vellomar
