// maps_list and map_read through the command driver, over a fixture project copied into a
// temporary folder, with a real git history where staleness matters.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/base/text.hpp"
#include "core/maps/maps.hpp"
#include "helpers.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::reply_text;

// Runs maps_list and map_read end to end: each test prepares folders below one temporary
// directory, lists the guarded ones, sends its call lines through a single driver run and compares
// the whole reply text. SetUp copies the fixture project without any git history, so a test that
// needs change dates calls make_history before it drives. The expected list reply comes from
// maps_reply, in which only the staleness of Auth_Flow varies. Tests that study the git calls put
// a folder with a substitute git, or none, in PATH for the driver run alone.
class MapCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path home() const { return dir / "home"; }
  fs::path app_data() const { return dir / "app-data"; }
  fs::path shop() const { return dir / "work/shop"; }

  void SetUp() override {
    fs::create_directories(home());
    test::copy_fixture("maps/shop", shop());
    test::write_guarded(app_data(), {shop().string()});
  }

  // The env map overrides variables for this run only; the tests use it to set PATH and so decide
  // which git the driver can find.
  test::DriverRun drive(const std::vector<std::string>& input,
                        std::map<std::string, std::optional<std::string>> env = {}) {
    return test::run_with_home(app_data(), home(), input, {}, std::move(env));
  }

  // A history in which the auth flow changed the day after it was mapped and billing on the day
  // it was mapped.
  void make_history() { make_history_in(shop()); }
  // Static and given the project, so that a second copy of the fixture can get the same history.
  // The result is three commits, which makes HEAD~2 the first one, the commit holding the whole
  // fixture.
  static void make_history_in(const fs::path& project) {
    test::git(project, "init -q");
    test::commit(project, ".", "2026-01-01T12:00:00+00:00");
    test::write_file(project / "src/features/Auth_Flow/index.ts", "export const auth = 2;\n");
    test::commit(project, "src/features/Auth_Flow", "2026-01-06T09:00:00+00:00");
    // Billing is committed late on 2026-02-01, the date its map carries. Staleness needs a later
    // day, not a later hour, so this change must leave the map fresh.
    test::write_file(project / "src/features/billing/index.ts", "export const billing = 2;\n");
    test::commit(project, "src/features/billing", "2026-02-01T23:00:00+00:00");
  }

  // Takes the "stale" and "changedAt" members of Auth_Flow as ready JSON text and puts them into
  // an otherwise fixed reply. The stale count at the end follows from the same text: a fragment
  // containing "true" gives 1, otherwise 0. A fragment must therefore hold "true" only as its
  // stale value.
  std::string maps_reply(const std::string& auth_stale) {
    // Features stand in byte order, so the capital of Auth_Flow puts it before auth. Two features
    // share login.md, and each still counts as mapped: five of the six have a map file and only
    // zeta has none.
    return R"({"exists":true,"parents":["src/features"],"mapDir":".claude/agent-memory/feature-cartographer",)"
           R"("features":[)"
           R"({"name":"Auth_Flow","dir":"src/features/Auth_Flow","mapped":true,"mappedAt":"2026-01-05",)"
           R"("entry":"src/features/Auth_Flow/index.ts",)" +
           auth_stale +
           R"(,"mapFile":"auth-flow.md"},)"
           R"({"name":"auth","dir":"src/features/auth","mapped":true,"mappedAt":null,)"
           R"("entry":"src/features/auth-admin/index.ts","stale":false,"changedAt":null,"mapFile":"login.md"},)"
           R"({"name":"auth-admin","dir":"src/features/auth-admin","mapped":true,"mappedAt":null,)"
           R"("entry":"src/features/auth-admin/index.ts","stale":false,"changedAt":null,"mapFile":"login.md"},)"
           R"({"name":"billing","dir":"src/features/billing","mapped":true,"mappedAt":"2026-02-01",)"
           R"("entry":"src/features/billing/index.ts","stale":false,"changedAt":null,"mapFile":"payments.md"},)"
           R"({"name":"search","dir":"src/features/search","mapped":true,"mappedAt":null,)"
           R"("entry":null,"stale":false,"changedAt":null,"mapFile":"notes.md"},)"
           R"({"name":"zeta","dir":"src/features/zeta","mapped":false,"mappedAt":null,)"
           R"("entry":null,"stale":false,"changedAt":null,"mapFile":null}],)"
           R"("architecture":{"exists":true,"mappedAt":"2026-01-10"},)"
           R"("coverage":{"mapped":5,"total":6,"stale":)" +
           std::string(auth_stale.find("true") != std::string::npos ? "1" : "0") + "}}";
  }
};

// The date is that of the second commit of make_history, one day after the mappedAt of 2026-01-05.
constexpr const char* kAuthStale = R"("stale":true,"changedAt":"2026-01-06")";
constexpr const char* kAuthFresh = R"("stale":false,"changedAt":null)";

// Two maps are dated and both folders changed after the first commit, but only one is stale:
// Auth_Flow changed on 2026-01-06 against a map of 2026-01-05, while billing changed on the day it
// was mapped.
TEST_F(MapCommands, MapsListReadsTheProjectAndAsksGitWhichMapsAreStale) {
  make_history();
  auto run = drive({call_line(1, "maps_list", Json{{"projectPath", shop().string()}})});
  EXPECT_EQ(reply_text(run, 1), maps_reply(kAuthStale));
}

// The real history would make Auth_Flow stale, so a fresh reply here shows that the driver got no
// usable date, not that there was nothing to find.
TEST_F(MapCommands, WithoutGitOrWithAFailingGitNoMapIsStale) {
  make_history();
  const fs::path empty_bin = dir / "empty-bin";
  fs::create_directories(empty_bin);
  const fs::path fake_bin = dir / "fake-bin";
  test::write_script(fake_bin / "git", "echo 'fatal: broken' >&2\nexit 128\n");
  const fs::path chatty_bin = dir / "chatty-bin";
  // This git succeeds, but its line is more than a date. Cutting it down to 2027-01-01 would make
  // both dated maps stale, so the whole line has to be turned down.
  test::write_script(chatty_bin / "git", "echo '2027-01-01 and more'\n");
  // PATH holds the one folder and nothing else, which keeps the system's git out of reach.
  for (const fs::path& bin : {empty_bin, fake_bin, chatty_bin}) {
    auto run = drive({call_line(1, "maps_list", Json{{"projectPath", shop().string()}})}, {{"PATH", bin.string()}});
    EXPECT_EQ(reply_text(run, 1), maps_reply(kAuthFresh)) << bin;
  }
}

// No history is made here, since the substitute git answers instead. Of the five mapped features
// only Auth_Flow and billing have a mappedAt to compare with, so two runs are expected and the
// undated maps cost none.
TEST_F(MapCommands, GitRunsOnceForEachMatchedFeatureWhoseMapIsDated) {
  const fs::path bin = dir / "counting-bin";
  const fs::path log = dir / "git-runs";
  // Each run adds one line with its working folder and arguments to the log. The answer 2026-01-01
  // lies before both map dates, so the reply stays fresh.
  test::write_script(bin / "git", "echo \"$PWD $*\" >> '" + log.string() + "'\necho 2026-01-01\n");
  auto run = drive({call_line(1, "maps_list", Json{{"projectPath", shop().string()}})}, {{"PATH", bin.string()}});
  EXPECT_EQ(reply_text(run, 1), maps_reply(kAuthFresh));
  // The whole command line is pinned, including the switches that turn off the file-system monitor
  // and the signature check whatever the project's configuration says. The "--" makes git take
  // what follows as a path, never as a revision.
  const std::string args =
      " --no-pager -c core.fsmonitor= -c log.showSignature=false"
      " log --no-show-signature --max-count=1 --format=%cs -- ";
  // The lines also fix that git starts in the project folder, gets the feature folder relative to
  // it, and runs in the order of the reply.
  EXPECT_EQ(test::read_file(log),
            shop().string() + args + "src/features/Auth_Flow\n" + shop().string() + args + "src/features/billing\n");
}

// What git prints for the arguments in the repository, first line only.
std::string git_line(const fs::path& repo, const std::string& args) {
  std::string command = "cd " + test::shell_quote(repo.string()) + " && git " + args;
  // The pointer closes the pipe on each way out, the throw included; with a null pointer the
  // deleter is not called.
  std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), &::pclose);
  char line[256] = {};
  // Throwing stops the test during its preparation. An empty result would otherwise go on as an
  // object name and lead to a wrong path being removed.
  if (!out || !std::fgets(line, sizeof line, out.get())) throw std::runtime_error("git printed nothing: " + args);
  return std::string(trim(line));
}

// An unpacked archive or a shared folder brings the project's .git/config along, and two of its
// settings make a plain `git log` start a program of the project's choosing: the signature check
// of the commit it shows, and in a partial clone the fetch of a missing object through a
// configured ssh command. Neither may run; the answers stay what git's history gives.
TEST_F(MapCommands, AProjectsGitConfigurationStartsNoProgram) {
  make_history();
  const fs::path clone = dir / "work/clone";
  test::copy_fixture("maps/shop", clone);
  make_history_in(clone);
  // Replaces the list written by SetUp, which names only the shop, so that both projects are
  // accepted in one run.
  test::write_guarded(app_data(), {shop().string(), clone.string()});
  // Makes a program that records its arguments in ran-<name> and then fails, and returns its path
  // for use in a git setting. Whether that file exists afterwards tells whether the program was
  // started.
  auto leaves_marker = [&](const std::string& name) {
    const fs::path script = dir / ("program-" + name);
    test::write_script(script, "echo \"$*\" >> '" + (dir / ("ran-" + name)).string() + "'\nexit 1\n");
    return script.string();
  };

  // The signed commit is made with a stand-in signer that prints what git expects of gpg.
  const fs::path signer = dir / "signer";
  // The signer first drains its input, because git sends it the commit to sign. The status line
  // goes to stderr and the signature block to stdout, the two places where git looks for them.
  test::write_script(signer,
                     "cat >/dev/null\nprintf '\\n[GNUPG:] SIG_CREATED D 1 8 00 0 0\\n' >&2\n"
                     "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nAAAA\\n-----END PGP SIGNATURE-----\\n'\n");
  test::write_file(shop() / "src/features/Auth_Flow/index.ts", "export const auth = 3;\n");
  test::git(shop(), "add -A -- src/features/Auth_Flow", "2026-01-07T09:00:00+00:00");
  // The signer is given with -c for this one command. The gpg.program stored in the repository
  // below is the recording script, so making the commit does not leave a marker.
  test::git(shop(), "-c gpg.program=" + test::shell_quote(signer.string()) + " commit -q -S -m signed",
            "2026-01-07T09:00:00+00:00");
  test::git(shop(), "config log.showSignature true");
  test::git(shop(), "config gpg.program " + test::shell_quote(leaves_marker("gpg")));

  // A partial clone whose first commit's tree was never fetched: the log of the auth flow needs it.
  const std::string tree = git_line(clone, "rev-parse HEAD~2^{tree}");
  // A loose object lies in a folder named by the first two digits of its name, in a file named by
  // the rest.
  fs::remove(clone / ".git/objects" / tree.substr(0, 2) / tree.substr(2));
  test::git(clone, "config core.repositoryformatversion 1");
  // Together with the promisor setting this makes git treat the missing tree as something to fetch
  // from origin, not as plain damage. The ssh address then leads to the configured ssh command.
  test::git(clone, "config extensions.partialClone origin");
  test::git(clone, "config remote.origin.promisor true");
  test::git(clone, "config remote.origin.url ssh://example.invalid/shop.git");
  test::git(clone, "config core.sshCommand " + test::shell_quote(leaves_marker("ssh")));

  auto run = drive({call_line(1, "maps_list", Json{{"projectPath", shop().string()}}),
                    call_line(2, "maps_list", Json{{"projectPath", clone.string()}})});
  // The signed commit of 2026-01-07 is now the last change of the auth flow, so its date must come
  // through even though the signature is not checked.
  EXPECT_EQ(reply_text(run, 1), maps_reply(R"("stale":true,"changedAt":"2026-01-07")"));
  // Without the tree git cannot finish the log of the auth flow, so there is no date and the map
  // counts as fresh, although the history holds a change on 2026-01-06.
  EXPECT_EQ(reply_text(run, 2), maps_reply(kAuthFresh));
  for (const char* name : {"gpg", "ssh"}) {
    const fs::path marker = dir / (std::string("ran-") + name);
    EXPECT_FALSE(fs::exists(marker)) << name << " ran: " << (fs::exists(marker) ? test::read_file(marker) : "");
  }
}

TEST_F(MapCommands, AProjectWithoutGitHasNoStaleMaps) {
  auto run = drive({call_line(1, "maps_list", Json{{"projectPath", shop().string()}})});
  EXPECT_EQ(reply_text(run, 1), maps_reply(kAuthFresh));
}

// One run covers three guarded folders: one that is empty, one that does not exist and one with
// broken contents. Each gives a complete reply with all its members, never an error.
TEST_F(MapCommands, ProblemsInsideTheProjectGiveEmptyOrPartialReplies) {
  const fs::path bare = dir / "work/bare";
  fs::create_directories(bare);
  // The folder is listed as guarded but never created, which is what gives "exists":false.
  const fs::path gone = dir / "work/gone";
  const fs::path odd = dir / "work/odd";
  // The settings file breaks off in the middle of its JSON. The reply still finds modules as a
  // parent folder, so unreadable settings do not stop the search.
  test::write_file(odd / ".claude/vellomar.json", "{\"features\": [");
  test::write_file(odd / "modules/a/x.ts", "");
  fs::create_directories(odd / ".claude/agent-memory-local/feature-cartographer/_architecture.md");
  test::write_guarded(app_data(), {bare.string(), gone.string(), odd.string()});
  auto run = drive({call_line(1, "maps_list", Json{{"projectPath", bare.string()}}),
                    call_line(2, "maps_list", Json{{"projectPath", gone.string()}}),
                    call_line(3, "maps_list", Json{{"projectPath", odd.string()}})});
  EXPECT_EQ(
      reply_text(run, 1),
      R"({"exists":true,"parents":[],"mapDir":null,"features":[],"architecture":{"exists":false,"mappedAt":null},)"
      R"("coverage":{"mapped":0,"total":0,"stale":0}})");
  EXPECT_EQ(
      reply_text(run, 2),
      R"({"exists":false,"parents":[],"mapDir":null,"features":[],"architecture":{"exists":false,"mappedAt":null},)"
      R"("coverage":{"mapped":0,"total":0,"stale":0}})");
  // A folder named like the architecture map still counts as present, without a date.
  EXPECT_EQ(reply_text(run, 3),
            R"({"exists":true,"parents":["modules"],"mapDir":".claude/agent-memory-local/feature-cartographer",)"
            R"("features":[{"name":"a","dir":"modules/a","mapped":false,"mappedAt":null,"entry":null,"stale":false,)"
            R"("changedAt":null,"mapFile":null}],"architecture":{"exists":true,"mappedAt":null},)"
            R"("coverage":{"mapped":0,"total":1,"stale":0}})");
}

TEST_F(MapCommands, MapsListRefusesAFolderThatIsNotGuarded) {
  // The trailing slash names the same folder on disk but differs from the guarded entry as text,
  // and that is enough for a refusal.
  auto run = drive({call_line(1, "maps_list", Json{{"projectPath", shop().string() + "/"}}),
                    call_line(2, "maps_list", Json::object())});
  EXPECT_EQ(reply_text(run, 1), "\"That folder isn’t one of your guarded projects.\"");
  EXPECT_EQ(reply_text(run, 2),
            "\"invalid args `projectPath` for command `maps_list`: missing required key `projectPath`\"");
}

// The cases pin the order: guarded folder, then file name, then whether the project has maps, then
// the file itself. "../x.md" shows it: in an unguarded folder the folder is refused, in the bare
// project the name is, and only a good name there gets "no maps yet".
TEST_F(MapCommands, MapReadRefusesNamesInTheOrderOfItsChecks) {
  const fs::path maps = shop() / ".claude/agent-memory/feature-cartographer";
  test::write_file(dir / "outside.md", "secret");
  // One link leads out of the project and is refused by name; the other stays inside the map
  // folder and is read like its target.
  fs::create_symlink(dir / "outside.md", maps / "escape.md");
  fs::create_symlink("auth-flow.md", maps / "alias.md");
  const fs::path bare = dir / "work/bare";
  fs::create_directories(bare);
  test::write_guarded(app_data(), {shop().string(), bare.string()});

  struct Case {
    std::string project;
    std::string file;
    std::string reply;
  };
  const std::string not_name = "\"Not a map file name.\"";
  // Names must end in lower-case ".md" and hold no slash, backslash, leading dot or control
  // character. The bytes C2 85 are the UTF-8 form of the control character U+0085; that literal is
  // split because the "b" after it would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {shop().string(), "auth-flow.md", dump_compact(Json(test::read_file(maps / "auth-flow.md")))},
      {shop().string(), "alias.md", dump_compact(Json(test::read_file(maps / "auth-flow.md")))},
      {shop().string(), "MEMORY.md", dump_compact(Json(test::read_file(maps / "MEMORY.md")))},
      {shop().string(), "../secret.md", not_name},
      {shop().string(), "..\\secret.md", not_name},
      {shop().string(), "sub/a.md", not_name},
      {shop().string(), ".hidden.md", not_name},
      {shop().string(), "..md", not_name},
      {shop().string(), ".md", not_name},
      {shop().string(), "md", not_name},
      {shop().string(), "auth.txt", not_name},
      {shop().string(), "auth.MD", not_name},
      {shop().string(), "a\tb.md", not_name},
      {shop().string(),
       "a\xC2\x85"
       "b.md",
       not_name},
      {shop().string(), "a\x7f.md", not_name},
      {shop().string(), "/etc/passwd.md", not_name},
      {bare.string(), "../x.md", not_name},
      {bare.string(), "auth-flow.md", "\"This project has no maps yet.\""},
      {dir.path().string(), "../x.md", "\"That folder isn’t one of your guarded projects.\""},
      {shop().string(), "missing.md", "\"Couldn’t read missing.md: No such file or directory (os error 2)\""},
      {shop().string(), "escape.md",
       "\"Couldn’t read escape.md: .claude/agent-memory/feature-cartographer/escape.md is a link that leads outside "
       "the project\""},
  };
  std::vector<std::string> input;
  // Ids start at 1, so case i is answered by reply i + 1.
  for (std::size_t i = 0; i < cases.size(); ++i)
    input.push_back(call_line(static_cast<int>(i + 1), "map_read",
                              Json{{"projectPath", cases[i].project}, {"file", cases[i].file}}));
  auto run = drive(input);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(reply_text(run, static_cast<int>(i + 1)), cases[i].reply) << cases[i].file;
}

}  // namespace
}  // namespace vellomar
