// The tool calls on POST /v1/mcp/call and the service's page commands, over real HTTP to the
// command driver's service, with a fixed clock.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "helpers.hpp"
#include "support/http_client.hpp"
#include "support/live_driver.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;

// The fixed clock the service starts with. Expected times are written as an offset from it, so
// they don't depend on when the tests run.
constexpr std::uint64_t kStart = 1'800'000'000;
// In the order in which the service lists the roles; checks by position, such as builder at 2 and
// tester at 3, rely on the same order.
const char* kRoles = "orchestrator, architect, builder, tester, reviewer, documenter, feature-cartographer";

// SetUp only prepares folders. A test first arranges its files, then calls start(), which fills
// driver, port and token; tool, post and page need that to have happened. The driver is a member,
// so it is ended before the TempHome base is taken down.
class ToolCalls : public ::testing::Test, protected test::TempHome {
 protected:
  // shop is the guarded project. outside is its neighbour in the same parent folder and belongs to
  // no project, so it shows what an unguarded folder gets.
  fs::path shop() const { return dir / "work/shop"; }
  fs::path outside() const { return dir / "work/outside"; }
  std::unique_ptr<test::LiveDriver> driver;
  std::uint16_t port = 0;
  std::string token;
  int next_id = 1;

  void SetUp() override {
    fs::create_directories(outside());
    test::copy_fixture("maps/shop", shop());
    test::write_guarded(app_data(), {shop().string()});
  }

  // Without --service the driver announces nothing, so the function returns before it would wait
  // for a line; port and token then stay unset and only page() is of use.
  void start(std::vector<std::string> extra = {"--service"}) {
    extra.push_back("--now");
    extra.push_back(std::to_string(kStart));
    // HOME leads to the test's home and USERPROFILE is removed, so neither variable can lead the
    // driver to the real home folder.
    driver = std::make_unique<test::LiveDriver>(
        app_data(), extra,
        std::map<std::string, std::optional<std::string>>{{"HOME", home().string()}, {"USERPROFILE", std::nullopt}});
    if (std::find(extra.begin(), extra.end(), "--service") == extra.end()) return;
    auto first = driver->next_line();
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)["service"], "running") << dump_compact(*first);
    port = (*first)["port"].get<std::uint16_t>();
    // Read only after the line that says running; the token in this file is what the service
    // accepts as Bearer.
    Json daemon = Json::parse(test::read_file(home() / ".vellomar/pro/daemon.json"));
    token = daemon["token"].get<std::string>();
  }

  // An empty `args` or `cwd` leaves the key out of the body. That is a different request from
  // Json(nullptr), which sends the key with null, and the tests use both.
  Json tool(const std::string& name, const std::optional<Json>& args, const std::optional<std::string>& cwd) {
    Json body = Json::object();
    body["tool"] = name;
    if (args) body["args"] = *args;
    if (cwd) body["cwd"] = *cwd;
    return post("/v1/mcp/call", dump_compact(body));
  }

  // Errors of a tool also come with status 200 and are told by `error` in the body, so 200 is
  // expected here throughout. Requests that should be refused with another status go through
  // http_request directly.
  Json post(const std::string& path, const std::string& body) {
    auto reply = test::http_request(port, "POST", path,
                                    {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body);
    if (!reply) return "<no answer>";
    EXPECT_EQ(reply->status, 200) << path << " " << body;
    return Json::parse(reply->body);
  }

  // Unwraps the reply: the bare value on success, otherwise an object with only `error`. That is
  // why tests compare a good result directly and read ["error"] for a failed one.
  Json page(const std::string& command, const std::optional<Json>& args = std::nullopt) {
    int id = next_id++;
    Json line = driver->call(id, command, args).value_or(Json{{"id", id}, {"ok", false}, {"error", "<no reply>"}});
    return line["ok"].get<bool>() ? line["value"] : Json{{"error", line["error"]}};
  }

  // The keys are set in the order in which the service writes them, which matters where the dumped
  // texts are compared.
  static Json reply(bool error, const std::string& text) {
    Json out = Json::object();
    out["error"] = error;
    out["text"] = text;
    return out;
  }

  // Reads the activity log as it is on disk at this moment, one JSON record to a line. A log that
  // doesn't exist gives an empty list and no failure.
  std::vector<Json> activity() {
    std::vector<Json> out;
    std::ifstream in(app_data() / "activity.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
};

TEST_F(ToolCalls, ProStatusForAGuardedAndAnUnguardedFolder) {
  start();
  // Asked from src inside the project, so the folder is matched to the guarded project above it.
  // Comparing the dumped text also checks the order of the keys.
  EXPECT_EQ(dump_compact(tool("pro_status", std::nullopt, (shop() / "src").string())),
            dump_compact(reply(false, std::string("Vellomar Pro 0.1.0 is running. This folder belongs to the guarded "
                                                  "project shop. Playbooks 2026.10.2: ") +
                                          kRoles + ".")));
  const Json unguarded = reply(false, std::string("Vellomar Pro 0.1.0 is running. This folder isn’t in a guarded "
                                                  "project. Playbooks 2026.10.2: ") +
                                          kRoles + ".");
  // A folder outside the projects and no folder at all get the same answer, and an argument the
  // tool doesn't use changes nothing. Tool names are matched exactly, so a capital letter makes
  // one unknown.
  EXPECT_EQ(tool("pro_status", std::nullopt, outside().string()), unguarded);
  EXPECT_EQ(tool("pro_status", Json{{"role", "builder"}}, std::nullopt), unguarded);
  EXPECT_EQ(tool("Pro_status", std::nullopt, shop().string()), reply(true, "Unknown tool `Pro_status`."));
  EXPECT_EQ(tool("", std::nullopt, std::nullopt), reply(true, "Unknown tool ``."));
}

TEST_F(ToolCalls, GetPlaybookServesTheBodyCountsTheFetchAndRecordsIt) {
  start();
  // Read through the page command, which doesn't count as a fetch: tester still has only one fetch
  // further down.
  const std::string tester_body = page("playbook_text", Json{{"role", "tester"}}).get<std::string>();
  EXPECT_EQ(tool("get_playbook", Json{{"role", "tester"}}, std::nullopt),
            reply(false, "# Playbook: tester (release 2026.10.2)\n\n" + tester_body));
  // No arguments, null, a number for the role and a list all read as an empty role name, which is
  // why the message shows nothing between its quotes.
  const Json none = reply(true, std::string("No playbook named ``. Roles: ") + kRoles + ".");
  EXPECT_EQ(tool("get_playbook", std::nullopt, shop().string()), none);
  EXPECT_EQ(tool("get_playbook", Json(nullptr), shop().string()), none);
  EXPECT_EQ(tool("get_playbook", Json{{"role", 7}}, shop().string()), none);
  EXPECT_EQ(tool("get_playbook", Json::array({"builder"}), shop().string()), none);
  EXPECT_EQ(tool("get_playbook", Json{{"role", "Builder"}}, shop().string()),
            reply(true, std::string("No playbook named `Builder`. Roles: ") + kRoles + "."));

  // Moving the clock between the two fetches tells them apart: lastFetch must be the later one, 25
  // seconds after the start, and each record keeps its own time.
  driver->set_now(kStart + 10);
  EXPECT_EQ(tool("get_playbook", Json{{"role", "builder"}}, shop().string())["error"], false);
  driver->set_now(kStart + 25);
  EXPECT_EQ(tool("get_playbook", Json{{"role", "builder"}}, outside().string())["error"], false);

  Json list = page("playbooks_list");
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[2]["role"], "builder");
  EXPECT_EQ(list[2]["fetches"], 2);
  EXPECT_EQ(list[2]["lastFetch"], kStart + 25);
  EXPECT_EQ(list[3]["role"], "tester");
  EXPECT_EQ(list[3]["fetches"], 1);
  EXPECT_EQ(list[3]["lastFetch"], kStart);
  EXPECT_EQ(list[0]["fetches"], 0);
  EXPECT_EQ(list[0]["lastFetch"], nullptr);

  auto records = activity();
  // Only the three successful fetches are recorded, not the five refused calls. The project is
  // null for the first, which sent no folder, and for the last, which came from outside.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(
      dump_compact(records[0]),
      dump_compact(Json{{"time", kStart}, {"kind", "playbook_fetched"}, {"project", nullptr}, {"detail", "tester"}}));
  EXPECT_EQ(records[1]["project"], shop().string());
  EXPECT_EQ(records[1]["time"], kStart + 10);
  EXPECT_EQ(records[2]["project"], nullptr);

  Json status = page("service_status");
  // Refused calls count here: one for tester, five without a valid role and two for builder make
  // 8. The page commands aren't tool calls.
  EXPECT_EQ(status["toolCalls"], 8);
  EXPECT_EQ(status["hooksServed"], 0);
}

TEST_F(ToolCalls, MemoryIndexSectionsByScopeThenAgent) {
  const fs::path project = shop() / ".claude/agent-memory";
  const fs::path local = shop() / ".claude/agent-memory-local";
  // b is written before a, and the local store also has an a. The answer must have both project
  // sections in name order first and the local one after them.
  test::write_file(project / "b/MEMORY.md", "- b entry\n\n\n");
  test::write_file(project / "a/MEMORY.md", "- a entry\n");
  test::write_file(local / "a/MEMORY.md", "  - local a  \n");
  // An agent folder without MEMORY.md gives no section, not even a heading.
  test::write_file(project / "c/notes.md", "no index here");
  test::write_file(project / "d/MEMORY.md", "\xFF\xFE");  // not UTF-8: skipped
  test::write_file(project / "MEMORY.md", "a file in the store, not an agent");
  start();
  // The map folder of the fixture has an index of its own (agent feature-cartographer).
  const std::string cartographer = test::read_file(project / "feature-cartographer/MEMORY.md");
  // White space at the end of an index is dropped and one blank line put after it: the three line
  // breaks of b become two. Spaces at the front stay, as in the local entry. The substr takes off
  // the last line break of the fixture's index for the same reason.
  EXPECT_EQ(tool("memory_index", std::nullopt, (shop() / "src/features").string()),
            reply(false,
                  "## a (project)\n\n- a entry\n\n## b (project)\n\n- b entry\n\n## feature-cartographer "
                  "(project)\n\n" +
                      cartographer.substr(0, cartographer.size() - 1) + "\n\n## a (local)\n\n  - local a\n\n"));
  EXPECT_EQ(tool("memory_index", std::nullopt, outside().string()),
            reply(true, "This folder isn’t in a guarded project, so Pro has no memory to serve for it."));
  EXPECT_EQ(tool("memory_index", std::nullopt, std::nullopt),
            reply(true, "This folder isn’t in a guarded project, so Pro has no memory to serve for it."));
}

TEST_F(ToolCalls, MemoryIndexWithoutAnyIndexSaysSo) {
  const fs::path bare = dir / "work/bare";
  fs::create_directories(bare / ".claude/agent-memory/empty");
  // Nothing but white space, which is trimmed to nothing: the heading with its blank line is
  // followed directly by the two line breaks that close a section.
  test::write_file(bare / ".claude/agent-memory-local/blank/MEMORY.md", " \n\t\n");
  test::write_guarded(app_data(), {bare.string()});
  start();
  // A blank index still gives a heading, so only a project without any index reads as empty.
  EXPECT_EQ(tool("memory_index", std::nullopt, bare.string()), reply(false, "## blank (local)\n\n\n\n"));
  // Removed while the service runs, and the next answer already differs, so the stores are read
  // anew for each call. The remaining agent folder `empty` has no index and doesn't count.
  fs::remove_all(bare / ".claude/agent-memory-local");
  EXPECT_EQ(tool("memory_index", std::nullopt, bare.string()), reply(false, "bare has no agent memory yet."));
}

TEST_F(ToolCalls, MemoryIndexIsCutAtItsLimitBetweenCharacters) {
  const fs::path store = shop() / ".claude/agent-memory";
  // Takes away the fixture's own index, so that only the sections written here add to the size.
  fs::remove_all(store);
  // "## a (project)\n\n" is 16 bytes; fill so that a three-byte character straddles byte 20480.
  const std::string head = "## a (project)\n\n";
  // 16 bytes of heading and 20463 of x make 20479, so the three bytes of the next character would
  // take up 20480 to 20482. It doesn't fit within the limit of 20480 and is left out whole.
  std::string first(20480 - head.size() - 1, 'x');
  first += "\xE2\x80\x94 and more";
  test::write_file(store / "a/MEMORY.md", first);
  test::write_file(store / "b/MEMORY.md", "- never reached\n");
  start();
  Json answer = tool("memory_index", std::nullopt, shop().string());
  const std::string text = answer["text"].get<std::string>();
  EXPECT_EQ(answer["error"], false);
  EXPECT_EQ(text, head + std::string(20480 - head.size() - 1, 'x') + "\n\n[memory index cut here]");
  // 20479 bytes are kept, and the note adds 25: two line breaks and 23 characters.
  EXPECT_EQ(text.size(), 20479u + 25u);

  // Exactly at the limit nothing is cut; one byte more and the cut falls at 20480.
  test::write_file(store / "a/MEMORY.md", std::string(20480 - head.size() - 2, 'y'));
  // Another section would push the text over the limit again. What remains is 16 bytes of heading,
  // 20462 of y and the two closing line breaks, exactly 20480.
  fs::remove_all(store / "b");
  EXPECT_EQ(tool("memory_index", std::nullopt, shop().string())["text"].get<std::string>().size(), 20480u);
  // One more y makes 20481 bytes. The cut keeps the first of the two closing line breaks, so the
  // answer is 20480 bytes and the note of 25, which gives 20505.
  test::write_file(store / "a/MEMORY.md", std::string(20480 - head.size() - 1, 'y'));
  const std::string cut = tool("memory_index", std::nullopt, shop().string())["text"].get<std::string>();
  EXPECT_EQ(cut, head + std::string(20480 - head.size() - 1, 'y') + "\n" + "\n\n[memory index cut here]");
  EXPECT_EQ(cut.size(), 20505u);
}

TEST_F(ToolCalls, FeatureMapByNameOrFolderAndTheArchitectureMap) {
  const fs::path maps = shop() / ".claude/agent-memory/feature-cartographer";
  const std::string architecture = test::read_file(maps / "_architecture.md");
  const std::string login = test::read_file(maps / "login.md");
  const std::string auth_flow = test::read_file(maps / "auth-flow.md");
  start();
  const std::string cwd = shop().string();
  struct Case {
    std::optional<Json> args;
    Json expected;
  };
  // The message repeats the name just as it was sent, spaces and capitals included.
  auto not_mapped = [](const std::string& feature) {
    return reply(true, "`" + feature + "` isn’t mapped in shop yet. Run `/vellomar:map " + feature +
                           "` to have the cartographer map it.");
  };
  // A missing, empty or non-text feature means the architecture map. The two names for that map
  // must match exactly, so `Architecture` is looked up as a feature and not found. Other names are
  // matched more loosely: the login map answers for `Auth`, for the name with spaces around it and
  // for its folder path in other capitals, and `auth_flow` finds auth-flow.md.
  const std::vector<Case> cases = {
      {std::nullopt, reply(false, architecture)},
      {Json::object(), reply(false, architecture)},
      {Json{{"feature", 3}}, reply(false, architecture)},
      {Json{{"feature", "architecture"}}, reply(false, architecture)},
      {Json{{"feature", "_architecture"}}, reply(false, architecture)},
      {Json{{"feature", "Architecture"}}, not_mapped("Architecture")},
      {Json{{"feature", "Auth"}}, reply(false, login)},
      {Json{{"feature", " auth "}}, reply(false, login)},
      {Json{{"feature", "src/features/auth"}}, reply(false, login)},
      {Json{{"feature", "SRC/Features/AUTH"}}, reply(false, login)},
      {Json{{"feature", "auth_flow"}}, reply(false, auth_flow)},
      {Json{{"feature", "zeta"}}, not_mapped("zeta")},
      {Json{{"feature", " nothing "}}, not_mapped(" nothing ")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool("feature_map", c.args, cwd), c.expected) << (c.args ? dump_compact(*c.args) : "no args");
  EXPECT_EQ(tool("feature_map", std::nullopt, outside().string()),
            reply(true, "This folder isn’t in a guarded project, so Pro has no maps to serve for it."));

  // Without a map folder nothing is mapped, the architecture map included.
  fs::remove_all(shop() / ".claude");
  // Without a feature name the message falls back to `architecture`. The maps were removed under
  // the running service, so these answers also show that they aren't kept from the calls before.
  EXPECT_EQ(tool("feature_map", std::nullopt, cwd), not_mapped("architecture"));
  EXPECT_EQ(tool("feature_map", Json{{"feature", "auth"}}, cwd), not_mapped("auth"));
}

TEST_F(ToolCalls, PauseHoldsEveryToolButTheStatusAndShowsInTheServiceStatus) {
  start();
  // 60 minutes become 3600 seconds after the fixed clock.
  EXPECT_EQ(page("service_pause", Json{{"minutes", 60}}), nullptr);
  EXPECT_EQ(page("service_status")["pausedUntil"], kStart + 3600);
  const Json paused = reply(true, "Vellomar Pro is paused. Carry on without the playbook.");
  EXPECT_EQ(tool("get_playbook", Json{{"role", "builder"}}, shop().string()), paused);
  EXPECT_EQ(tool("memory_index", std::nullopt, shop().string()), paused);
  // The pause is checked before the tool name: a tool that doesn't exist gets the pause text and
  // not the unknown tool error.
  EXPECT_EQ(tool("nonsense", std::nullopt, std::nullopt), paused);
  // The status tool still answers, and its text says that the service is paused.
  EXPECT_EQ(tool("pro_status", std::nullopt, outside().string()),
            reply(false, std::string("Vellomar Pro 0.1.0 is running but paused. This folder isn’t in a guarded "
                                     "project. Playbooks 2026.10.2: ") +
                             kRoles + "."));
  auto health = test::http_request(port, "GET", "/v1/health", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true,"paused":true,"version":"0.1.0"})");

  // The clock stands exactly on pausedUntil, so that second already counts as running again.
  driver->set_now(kStart + 3600);  // the pause has run out
  EXPECT_EQ(page("service_status")["pausedUntil"], nullptr);
  EXPECT_EQ(tool("get_playbook", Json{{"role", "builder"}}, shop().string())["error"], false);

  // The length is kept between one minute and one day: 0 gives 60 seconds, and 5000 minutes give
  // 86400 seconds. The clock now stands 3600 seconds after the start, hence the sums.
  EXPECT_EQ(page("service_pause", Json{{"minutes", 0}}), nullptr);
  EXPECT_EQ(page("service_status")["pausedUntil"], kStart + 3600 + 60);
  EXPECT_EQ(page("service_pause", Json{{"minutes", 5000}}), nullptr);
  EXPECT_EQ(page("service_status")["pausedUntil"], kStart + 3600 + 86400);
  // A null ends the pause at once, and so does leaving `minutes` out further down.
  EXPECT_EQ(page("service_pause", Json{{"minutes", nullptr}}), nullptr);
  EXPECT_EQ(page("service_status")["pausedUntil"], nullptr);
  // The largest value of an unsigned 32-bit number ends at the same one-day limit, so turning
  // minutes into seconds must not overflow on the way there.
  EXPECT_EQ(page("service_pause", Json{{"minutes", 4294967295u}}), nullptr);
  EXPECT_EQ(page("service_status")["pausedUntil"], kStart + 3600 + 86400);
  EXPECT_EQ(page("service_pause"), nullptr);
  EXPECT_EQ(page("service_pause", Json{{"minutes", -1}})["error"],
            "invalid args `minutes` for command `service_pause`: invalid value: integer `-1`, expected u32");
  // The three calls held by the pause count as well, with the status call and the one playbook
  // fetch after it.
  EXPECT_EQ(page("service_status")["toolCalls"], 5);

  std::vector<std::string> kinds;
  for (const Json& record : activity())
    kinds.push_back(record["kind"].get<std::string>() + " " + record["detail"].get<std::string>());
  // Records hold the minutes as asked for, 0 and 5000, not the length after limiting. A pause that
  // runs out by itself leaves no record, and neither does the refused -1. A resume has an empty
  // detail, hence the space at the end.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"agents_paused for 60 minutes", "playbook_fetched builder",
                                      "agents_paused for 0 minutes", "agents_paused for 5000 minutes",
                                      "agents_resumed ", "agents_paused for 4294967295 minutes", "agents_resumed "}));
}

TEST_F(ToolCalls, ServiceStatusAgreesWithTheHooksAndFiltersSessionsByAge) {
  start();
  Json before = page("service_status");
  // A fresh service, compared as text, so the order of the keys is checked too. `connected` is an
  // empty list and not null.
  EXPECT_EQ(dump_compact(before),
            dump_compact(Json{{"running", true},
                              {"error", nullptr},
                              {"port", port},
                              {"startedAt", kStart},
                              {"pausedUntil", nullptr},
                              {"hooksServed", 0},
                              {"editsHeld", 0},
                              {"toolCalls", 0},
                              {"lastHookAt", nullptr},
                              {"connected", Json::array()},
                              {"playbookRelease", "2026.10.2"},
                              {"roles", Json::array({"orchestrator", "architect", "builder", "tester", "reviewer",
                                                     "documenter", "feature-cartographer"})}}));
  driver->set_now(kStart + 100);
  post("/v1/hook/session-start", dump_compact(Json{{"cwd", shop().string()}, {"sessionId", "old"}}));
  // This hook comes from outside the guarded project. It is neither counted nor listed: of the
  // three hooks posted here, hooksServed shows 2.
  post("/v1/hook/session-start", dump_compact(Json{{"cwd", outside().string()}, {"sessionId", "stranger"}}));
  driver->set_now(kStart + 700);
  // A hook other than session-start also makes a session known. It is sent from src, yet the list
  // below shows the project's own folder as projectPath.
  post("/v1/hook/pre-edit", dump_compact(Json{{"cwd", (shop() / "src").string()}, {"sessionId", "new"}}));
  tool("pro_status", std::nullopt, shop().string());
  // Sent without post(), which expects 200. The refused call must not show in toolCalls, which
  // stays at the single status call before it.
  auto unauthorized = test::http_request(port, "POST", "/v1/mcp/call",
                                         {{"Authorization", "Bearer wrong"}, {"Content-Type", "application/json"}},
                                         R"({"tool":"pro_status"})");
  ASSERT_TRUE(unauthorized);
  EXPECT_EQ(unauthorized->status, 401);

  // The session was last seen at 100, so its age at 1000 is just within the limit, which includes
  // 900 itself.
  driver->set_now(kStart + 1000);  // "old" is 900 seconds old: still connected
  Json status = page("service_status");
  EXPECT_EQ(status["hooksServed"], 2);
  EXPECT_EQ(status["lastHookAt"], kStart + 700);
  EXPECT_EQ(status["toolCalls"], 1);
  EXPECT_EQ(status["connected"].size(), 2u);
  const std::string pro = tool("pro_status", std::nullopt, shop().string())["text"].get<std::string>();
  EXPECT_NE(pro.find("guarded project shop"), std::string::npos);

  driver->set_now(kStart + 1001);  // now 901 seconds: gone from the list, though still in the map
  status = page("service_status");
  ASSERT_EQ(status["connected"].size(), 1u);
  EXPECT_EQ(dump_compact(status["connected"][0]),
            dump_compact(Json{{"sessionId", "new"}, {"projectPath", shop().string()}, {"lastSeen", kStart + 700}}));
  // Both sessions now lie ahead of the clock. The old one comes back into the list, so leaving the
  // list didn't delete it, and its age must not wrap round to a huge number.
  driver->set_now(kStart - 50);  // a clock set back: a last sighting in the future counts as age 0
  Json back = page("service_status");
  EXPECT_EQ(back["connected"].size(), 2u) << dump_compact(back);
}

TEST_F(ToolCalls, PlaybooksListAndPlaybookText) {
  start();
  Json list = page("playbooks_list");
  ASSERT_EQ(list.size(), 7u);
  const std::vector<std::string> roles = {"orchestrator", "architect",           "builder", "tester", "reviewer",
                                          "documenter",   "feature-cartographer"};
  for (std::size_t i = 0; i < roles.size(); ++i) {
    // The expected values are worked out from the playbook files in the source tree, so editing a
    // playbook doesn't break this test.
    const std::string text =
        test::read_file(fs::path(VELLOMAR_SOURCE_DIR) / "src/core/service/playbooks" / (roles[i] + ".md"));
    // The description line of the front matter and the words after it, read the plain way.
    std::string description;
    std::istringstream lines(text);
    std::string line;
    // Skips the opening --- of the front matter, which would otherwise end the loop below at once.
    std::getline(lines, line);
    while (std::getline(lines, line) && line != "---") {
      if (line.rfind("description:", 0) == 0) {
        // "description:" is 12 characters long; the spaces around the text after it are then
        // removed.
        description = line.substr(12);
        description.erase(0, description.find_first_not_of(' '));
        description.erase(description.find_last_not_of(' ') + 1);
        break;
      }
    }
    // The search starts at 4, behind the opening --- and its line break, so it finds the closing
    // one. That marker with its line breaks is 5 bytes long, and the body begins right after it.
    std::size_t body_at = text.find("\n---\n", 4) + 5;
    std::istringstream body(text.substr(body_at));
    std::uint64_t words = 0;
    for (std::string word; body >> word;) ++words;
    Json expected = Json::object();
    expected["role"] = roles[i];
    expected["description"] = description;
    expected["words"] = words;
    expected["fetches"] = 0;
    expected["lastFetch"] = nullptr;
    EXPECT_EQ(dump_compact(list[i]), dump_compact(expected));
    std::string stripped = text.substr(body_at);
    // The page command drops white space in front of the body and leaves the end as it is. The
    // word count isn't affected, since it splits at white space.
    stripped.erase(0, stripped.find_first_not_of(" \n\t"));
    EXPECT_EQ(page("playbook_text", Json{{"role", roles[i]}}), stripped) << roles[i];
  }
  // Role names are matched exactly: a capital or a space in front is not forgiven, and the message
  // repeats the name as given.
  EXPECT_EQ(page("playbook_text", Json{{"role", "Builder"}})["error"], "No playbook named `Builder`.");
  EXPECT_EQ(page("playbook_text", Json{{"role", " builder"}})["error"], "No playbook named ` builder`.");
  EXPECT_EQ(page("playbook_text")["error"],
            "invalid args `role` for command `playbook_text`: missing required key `role`");
}

TEST_F(ToolCalls, WithoutTheServiceTheCommandsReportItNotRunning) {
  start({});
  Json status = page("service_status");
  // `error` is null because the service was never asked to start; a failed start shows its text
  // there. The release and the roles are known without the service.
  EXPECT_EQ(
      dump_compact(status),
      R"({"running":false,"error":null,"port":null,"startedAt":null,"pausedUntil":null,"hooksServed":0,)"
      R"("editsHeld":0,"toolCalls":0,"lastHookAt":null,"connected":[],"playbookRelease":"2026.10.2",)"
      R"("roles":["orchestrator","architect","builder","tester","reviewer","documenter","feature-cartographer"]})");
  EXPECT_EQ(page("service_pause", Json{{"minutes", 5}})["error"], "The Pro service isn’t running.");
  EXPECT_EQ(page("service_pause")["error"], "The Pro service isn’t running.");
  Json list = page("playbooks_list");
  ASSERT_EQ(list.size(), 7u);
  for (const Json& item : list) EXPECT_EQ(item["fetches"], 0);
  // Ends the driver before the log is read, so whatever it wrote up to its exit would be seen. The
  // refused pause must have left no record.
  driver->finish();
  EXPECT_TRUE(activity().empty());
}

TEST_F(ToolCalls, AServiceThatFailedToStartShowsItsError) {
  // A plain file takes the name of the folder that daemon.json has to go into, so the service
  // can't write it. start() isn't used because it expects the service to be running.
  test::write_file(home() / ".vellomar", "a file where the folder should be");
  driver = std::make_unique<test::LiveDriver>(
      app_data(), std::vector<std::string>{"--service"},
      std::map<std::string, std::optional<std::string>>{{"HOME", home().string()}, {"USERPROFILE", std::nullopt}});
  auto first = driver->next_line();
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["service"], "failed");
  Json status = page("service_status");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["error"], (*first)["error"]);
  // rfind with position 0 only matches at the front, so this checks how the message begins and
  // leaves open what the system adds after the path.
  EXPECT_EQ(
      status["error"].get<std::string>().rfind("couldn’t write " + (home() / ".vellomar/pro/daemon.json").string(), 0),
      0u);
  EXPECT_EQ(page("service_pause", Json{{"minutes", 5}})["error"], "The Pro service isn’t running.");
}

TEST_F(ToolCalls, WithoutAHomeFolderTheStartErrorIsShown) {
  // With both variables removed the driver has no home folder to work from. The start error
  // appears in the first line and stays available through service_status afterwards.
  driver = std::make_unique<test::LiveDriver>(
      app_data(), std::vector<std::string>{"--service"},
      std::map<std::string, std::optional<std::string>>{{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
  auto first = driver->next_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(dump_compact(*first), R"({"service":"failed","error":"no home folder"})");
  EXPECT_EQ(page("service_status")["error"], "no home folder");
}

}  // namespace
}  // namespace vellomar
