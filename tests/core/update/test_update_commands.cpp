// update_check and update_install against a loopback server with real minisign signatures: no
// update source, unusable settings, nothing newer, newer releases with and without notes,
// manifests that can't be read, downloads that fail, signatures that don't fit, and a release
// that goes in and asks for the restart.
#include <gtest/gtest.h>

#include "core/update/internal.hpp"
#include "core/update/update.hpp"
#include "release_kit.hpp"
#include "support/fake_app.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;

// Drives update_check and update_install against a loopback server and a small installed tree,
// then checks the replies, the requests made and the files left behind. offer() publishes an
// archive and a manifest that points to it with a signature; check() and install() run the
// commands as tasks, and text() turns a reply into JSON text to compare. SetUp redirects the
// install folder and the restart through testing seams, which TearDown clears, so an install works
// on the temporary tree and a restart is merely recorded in restarts.
const std::string kManifest = "/downloads/latest.json";
const std::string kArchive = "/downloads/vellomar-pro-0.2.0-linux.tar.br";

// The FakeApp base supplies the app, the fake shell and the temporary dir, and it is constructed
// before the members below, one of which is built from dir. Each test gets its own server and
// installed tree; the signing keys alone are shared.
class UpdateCommands : public ::testing::Test, protected test::FakeApp {
 protected:
  // The tests only read the keys, so one pair of each is enough for the suite. The folder has to
  // exist before the keys are written into it.
  static void SetUpTestSuite() {
    keys = new test::TempDir;
    ours = new test::SigningKey(test::make_signing_key(*keys / "ours"));
    theirs = new test::SigningKey(test::make_signing_key(*keys / "theirs"));
  }
  static void TearDownTestSuite() {
    delete ours;
    delete theirs;
    delete keys;
  }

  test::LoopbackServer server;
  // Sits one level down, in opt, so that its parent holds nothing else. The tests list that parent
  // to find leftovers of an install, which would not work directly in dir if other files were
  // there.
  fs::path installed = dir / "opt/vellomar-pro";
  // The programs that the restart seam was asked to start, in order; empty means that no install
  // got as far as the restart.
  std::vector<fs::path> restarts;

  // Builds an installed 0.1.0 release that matches the running version in the settings. A test
  // that wants another starting point changes the settings or the files afterwards, before it
  // calls a command.
  void SetUp() override {
    app.settings.version = "0.1.0";
    app.settings.manifest_url = server.url(kManifest);
    app.settings.updater_key = ours->setting;
    test::write_file(installed / "release.json", R"({"identifier":"dev.vellomar.pro","version":"0.1.0"})");
    test::write_script(installed / "bin/vellomar-pro", "echo old\n");
    // A file that the new release doesn't have: it tells a replaced folder, where it is gone, from
    // one that was merely written over.
    test::write_file(installed / "share/vellomar-pro/old-only.txt", "old");
    testing_seams::set_update_app_folder(installed);
    // The callback holds this fixture's address, so it must not outlive the test; TearDown removes
    // it before the fixture is destroyed.
    testing_seams::set_update_restart([this](App&, const fs::path& program) { restarts.push_back(program); });
  }
  // The seams outlive the fixture object. Left set, they would point later tests at a deleted
  // folder and call into a destroyed fixture.
  void TearDown() override {
    testing_seams::set_update_app_folder(std::nullopt);
    testing_seams::set_update_restart(std::nullopt);
  }

  // Without notes the key is left out altogether, which is a different manifest from one with
  // "notes":null. The single download is filed under the platform the test runs on, so the same
  // tests work on each platform that platform_key() names.
  Json manifest(const std::string& version, std::optional<std::string> notes, const std::string& signature) {
    Json m{{"version", version}};
    if (notes) m["notes"] = *notes;
    m["pub_date"] = "2026-12-01T00:00:00Z";
    m["platforms"] = Json{{update::platform_key(), Json{{"url", server.url(kArchive)}, {"signature", signature}}}};
    return m;
  }
  // Serves a signed 0.2.0 (or the given archive and signature).
  void offer(const std::string& version = "0.2.0", std::optional<std::string> notes = "Faster maps.",
             std::optional<std::string> archive = std::nullopt, std::optional<std::string> signature = std::nullopt) {
    // With no archive given, the release is built for the same version that the manifest will
    // name. Passing an archive lets the two disagree.
    std::string bytes = archive.value_or(test::release_archive(version));
    server.set(kArchive, {200, bytes, std::nullopt});
    // Unless a signature is given, our key signs whatever bytes are served. An odd archive
    // therefore still passes the signature check, and its test reaches the checks that come after
    // it.
    server.set(kManifest, {200, dump_compact(manifest(version, notes, signature.value_or(test::sign(*ours, bytes)))),
                           std::nullopt});
  }

  ReplyValue call(TaskCommand command, const char* name) {
    return test::run_task(app, fake, command, name, Json::object());
  }
  ReplyValue check() { return call(&cmd_update_check, "update_check"); }
  ReplyValue install() { return call(&cmd_update_install, "update_install"); }
  // Gives the value of a success or the error of a failure, as compact JSON. An error that is a
  // string keeps its JSON quotes, which is why the expected texts begin and end with \".
  static std::string text(const ReplyValue& reply) { return dump_compact(reply ? *reply : reply.error()); }
  // The expected value of update_check. The current version is fixed at 0.1.0, as SetUp sets it;
  // version and notes are Json so that nullptr can stand for "nothing to offer".
  static Json info(bool here, Json version, Json notes) {
    return Json{{"availableHere", here}, {"current", "0.1.0"}, {"version", version}, {"notes", notes}};
  }
  // The installed folder still holds the old release, untouched.
  void expect_unchanged() {
    // The first line comes from write_script, which puts the interpreter line before the given
    // text.
    EXPECT_EQ(test::read_file(installed / "bin/vellomar-pro"), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(fs::exists(installed / "share/vellomar-pro/old-only.txt"));
    EXPECT_TRUE(restarts.empty());
    // No staging folder is left beside it.
    for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
      // The installed folder is the one entry allowed here, so a staging or backup folder beside
      // it fails the test by name.
      EXPECT_EQ(entry.path(), installed) << "left behind: " << entry.path();
    }
  }

  static inline test::TempDir* keys = nullptr;
  static inline test::SigningKey* ours = nullptr;
  static inline test::SigningKey* theirs = nullptr;
};

// Having no update source is an ordinary answer for the check, with availableHere false, but an
// error for the install. Both are settled without a request.
TEST_F(UpdateCommands, ABuildWithoutAnUpdateSourceSaysSoAndAsksNothing) {
  app.settings.manifest_url = "";
  app.settings.updater_key = "";
  EXPECT_EQ(text(check()), dump_compact(info(false, nullptr, nullptr)));
  EXPECT_EQ(text(install()), "\"This build has no update source.\"");
  EXPECT_EQ(server.total_hits(), 0);
}

// The last two cases use the server's own address and get as far as the complaint about the key,
// which shows that plain http is accepted for loopback although it is refused for example.com.
TEST_F(UpdateCommands, UnusableSettingsRejectBothCommandsBeforeAnyRequest) {
  struct Case {
    std::string url, key, error;
  } cases[] = {
      {"not a url", ours->setting, "The update address is invalid: "},
      {"ftp://example.com/latest.json", ours->setting, "The update address is invalid: only https addresses are used"},
      {"http://example.com/latest.json", ours->setting, "The update address is invalid: only https addresses are used"},
      {server.url(kManifest), "", "The updater’s public key can’t be used: it is empty."},
      {server.url(kManifest), "Zm9v", "The updater’s public key can’t be used: it isn’t a minisign public-key file."},
  };
  for (const auto& c : cases) {
    app.settings.manifest_url = c.url;
    app.settings.updater_key = c.key;
    // The list is filled from left to right, so the check runs before the install, both with the
    // same settings.
    for (auto reply : {check(), install()}) {
      ASSERT_FALSE(reply) << c.url;
      EXPECT_TRUE(reply.error().get<std::string>().starts_with(c.error)) << text(reply);
    }
  }
  EXPECT_EQ(server.total_hits(), 0);
}

TEST_F(UpdateCommands, OnlyAHigherVersionIsOffered) {
  struct Case {
    std::string version;
    bool offered;
  } cases[] = {
      {"0.1.0", false}, {"0.0.9", false},       {"0.1.0-beta.1", false}, {"0.1.0+build.5", false},
      {"0.1.1", true},  {"0.2.0-beta.1", true}, {"1.0.0", true},
  };
  for (const auto& c : cases) {
    offer(c.version, "Notes for " + c.version);
    auto reply = check();
    ASSERT_TRUE(reply) << c.version << ": " << text(reply);
    // When nothing is offered, the notes in the manifest are withheld too: for 0.0.9 both version
    // and notes are null although the manifest has "Notes for 0.0.9".
    EXPECT_EQ(dump_compact(*reply),
              dump_compact(c.offered ? info(true, c.version, "Notes for " + c.version) : info(true, nullptr, nullptr)))
        << c.version;
  }
}

TEST_F(UpdateCommands, ANewerReleaseWithoutNotesHasNullNotes) {
  offer("0.1.1", std::nullopt);
  EXPECT_EQ(text(check()), dump_compact(info(true, "0.1.1", nullptr)));
  // The version is newer but platforms is empty. The check fails on this already, rather than
  // offering a release that the install could not fetch.
  server.set(kManifest, {200, R"({"version":"0.1.1","notes":null,"platforms":{}})", std::nullopt});
  // An offered release must say where its download is.
  EXPECT_EQ(text(check()),
            "\"Couldn’t check for updates: the manifest has no download for " + update::platform_key() + "\"");
}

TEST_F(UpdateCommands, NothingNewerLeavesInstallWithAlreadyUpToDate) {
  offer("0.1.0");
  EXPECT_EQ(text(install()), "\"Vellomar Pro is already up to date.\"");
  // The manifest alone decides this, so the archive must not be requested.
  EXPECT_EQ(server.hits(kArchive), 0);
  expect_unchanged();
}

TEST_F(UpdateCommands, AManifestThatCannotBeReadFailsTheCheck) {
  std::string platform = update::platform_key();
  // Signs unrelated bytes, since none of these manifests leads to a download; the signature is
  // here for its length.
  std::string sig = test::sign(*ours, "x");
  // A whole manifest, its signature over 600 characters, with one brace too many.
  const std::string whole = dump_compact(manifest("0.2.0", "n", sig));
  // The byte positions count from 1 and name where reading stopped. The cut-off text
  // {"version":"0.2.0" has 18 bytes, so its missing end is byte 19. In the text that isn't UTF-8,
  // 15 bytes come before \xFF, which is byte 16. The number 1e999 fills bytes 12 to 16 and is
  // reported at its last one. An empty body fails at byte 1.
  struct Case {
    std::string name;
    test::LoopbackServer::Answer answer;
    std::optional<std::string> error;  // none: any text of the HTTP client
  } cases[] = {
      {"not JSON", {200, "<html>not json</html>", std::nullopt}, "the manifest is not valid JSON (at byte 1)"},
      {"text after the value",
       {200, whole + "}", std::nullopt},
       "the manifest is not valid JSON (at byte " + std::to_string(whole.size() + 1) + ")"},
      {"cut off", {200, R"({"version":"0.2.0")", std::nullopt}, "the manifest is not valid JSON (at byte 19)"},
      {"empty", {200, "", std::nullopt}, "the manifest is not valid JSON (at byte 1)"},
      {"not UTF-8", {200, "{\"version\":\"0.2\xFF\"}", std::nullopt}, "the manifest is not valid JSON (at byte 16)"},
      {"a number past a double",
       {200, R"({"version":1e999})", std::nullopt},
       "the manifest is not valid JSON (at byte 16)"},
      {"nested too deeply",
       {200, std::string(40, '[') + std::string(40, ']'), std::nullopt},
       "the manifest is nested too deeply"},
      {"not an object", {200, "[1,2]", std::nullopt}, "the manifest isn’t a JSON object"},
      {"no version", {200, R"({"notes":"x"})", std::nullopt}, "the manifest has no `version` text"},
      {"version a number", {200, R"({"version":2})", std::nullopt}, "the manifest has no `version` text"},
      {"version twice",
       {200, R"({"version":"0.1.0","version":"9.0.0"})", std::nullopt},
       "the manifest names `version` twice"},
      {"bad version",
       {200, R"({"version":"latest"})", std::nullopt},
       "the manifest’s version isn’t a semantic version"},
      {"a long bad version",
       {200, R"({"version":")" + std::string(700, 'v') + R"("})", std::nullopt},
       "the manifest’s version isn’t a semantic version"},
      {"notes a number", {200, R"({"version":"0.2.0","notes":5})", std::nullopt}, "the manifest’s `notes` isn’t text"},
      {"no platforms", {200, R"({"version":"0.2.0"})", std::nullopt}, "the manifest has no download for " + platform},
      {"no url",
       {200, R"({"version":"0.2.0","platforms":{")" + platform + R"(":{"signature":"x"}}})", std::nullopt},
       "the manifest’s download for " + platform + " has no `url` text"},
      {"no signature",
       {200, R"({"version":"0.2.0","platforms":{")" + platform + R"(":{"url":"https://example.com/a"}}})",
        std::nullopt},
       "the manifest’s download for " + platform + " has no `signature` text"},
      {"plain http download",
       {200,
        R"({"version":"0.2.0","platforms":{")" + platform + R"(":{"url":"http://example.com/a","signature":"x"}}})",
        std::nullopt},
       "the manifest’s download address isn’t usable: only https addresses are used (http isn’t)"},
      {"error status", {500, "{}", std::nullopt}, "the update server answered with status 500"},
      {"missing", {404, "", std::nullopt}, "the update server answered with status 404"},
      {"cut short", {200, R"({"version":"0.2.0","notes":"long notes ...."})", 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    server.set(kManifest, c.answer);
    // The install reads the manifest itself and must fail with the same words as the check,
    // including "Couldn’t check for updates", since it never gets to installing.
    for (auto reply : {check(), install()}) {
      ASSERT_FALSE(reply) << c.name;
      const std::string said = reply.error().get<std::string>();
      if (c.error)
        EXPECT_EQ(said, "Couldn’t check for updates: " + *c.error) << c.name;
      else
        EXPECT_TRUE(said.starts_with("Couldn’t check for updates: ")) << c.name << ": " << said;
    }
  }
  // Once after the loop is enough: a change made by any of the cases would still be visible here.
  expect_unchanged();
}

TEST_F(UpdateCommands, NoServerFailsTheCheckWithTheClientsText) {
  // An address on this machine where no server is expected. As it is loopback, the address rule
  // lets it through, and the failure comes from the connection and has the check's prefix.
  app.settings.manifest_url = "http://127.0.0.1:1/latest.json";
  auto reply = check();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().get<std::string>().starts_with("Couldn’t check for updates: ")) << text(reply);
}

TEST_F(UpdateCommands, ADownloadOrSignatureThatFailsInstallsNothing) {
  std::string good = test::release_archive("0.2.0");
  std::string good_sig = test::sign(*ours, good);
  std::string tampered = good;
  // Flips a single bit in the middle, so the length stays the same and only the signature can tell
  // the two archives apart.
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    std::string name;
    test::LoopbackServer::Answer download;
    std::string signature;
    // None: the HTTP client's own text for the failed transfer, whose words are its version's.
    std::optional<std::string> error;
  } cases[] = {
      {"download missing", {404, "", std::nullopt}, good_sig, "Download request failed with status: 404"},
      {"download error", {503, good, std::nullopt}, good_sig, "Download request failed with status: 503"},
      {"cut midway", {200, good, good.size() / 2}, good_sig, std::nullopt},
      {"signed by another key",
       {200, good, std::nullopt},
       test::sign(*theirs, good),
       "the signature was made with another key"},
      {"signature of other bytes",
       {200, good, std::nullopt},
       test::sign(*ours, "other bytes"),
       "the signature doesn’t match the downloaded archive"},
      {"tampered archive",
       {200, tampered, std::nullopt},
       good_sig,
       "the signature doesn’t match the downloaded archive"},
      {"garbage signature",
       {200, good, std::nullopt},
       "bm90IGEgc2lnbmF0dXJl",
       "the signature isn’t a minisign signature file"},
  };
  for (const auto& c : cases) {
    offer("0.2.0", "n", good, c.signature);
    // Has to follow offer(), which has just put the good archive at this address; the other way
    // round, the failing answer would be overwritten.
    server.set(kArchive, c.download);
    auto reply = install();
    ASSERT_FALSE(reply) << c.name;
    if (c.error) {
      // The prefix "The update didn’t install" marks failures after the manifest was accepted, as
      // opposed to the "Couldn’t check for updates" of the manifest tests.
      EXPECT_TRUE(reply.error().get<std::string>().starts_with("The update didn’t install: " + *c.error))
          << c.name << ": " << text(reply);
    } else {
      // The failed download itself is named, not a check of the bytes that did come.
      auto fetched = update::http_get(server.url(kArchive), good.size() * 2, "test", 30);
      ASSERT_FALSE(fetched) << c.name;
      EXPECT_EQ(reply.error(), "The update didn’t install: " + fetched.error()) << c.name;
    }
    // Checked for each case, so that leftovers are reported with the case that made them and can't
    // affect the next.
    expect_unchanged();
  }
}

TEST_F(UpdateCommands, ASignedArchiveThatIsNotTheOfferedReleaseIsRefused) {
  std::string program = "#!/bin/sh\necho new\n";
  const std::string release_json = R"({"identifier":"dev.vellomar.pro","version":"0.2.0"})";
  // Puts a valid release.json for 0.2.0 in front of the given entries, so these cases fail on
  // their program and not on the release's identity. The list is taken by value because it is
  // changed here.
  auto release_with = [&](std::vector<test::TarEntry> entries) {
    entries.insert(entries.begin(), {"release.json", '0', release_json});
    return test::brotli(test::tar_archive(entries));
  };
  const std::string not_a_program = "bin/vellomar-pro in the release is not a program";
  // In the tar entries '0' is a regular file, '2' a symbolic link and '5' a folder. The octal
  // number is the file mode: 0755 may be executed and 0644 may not, which is the only fault of "a
  // program that may not run".
  struct Case {
    std::string name, archive, error;
  } cases[] = {
      {"an older release", test::release_archive("0.0.5"),
       "the archive holds another release than the manifest offers"},
      {"no release.json", test::brotli(test::tar_archive({{"bin/vellomar-pro", '0', program, "", 0755}})),
       "the archive isn’t a release of Vellomar Pro (No such file or directory (os error 2))"},
      {"another program's release",
       test::brotli(test::tar_archive({{"release.json", '0', R"({"identifier":"org.other","version":"0.2.0"})"},
                                       {"bin/vellomar-pro", '0', program, "", 0755}})),
       "the archive isn’t a release of Vellomar Pro (release.json isn’t Vellomar Pro’s)"},
      {"no program",
       test::brotli(
           test::tar_archive({{"release.json", '0', R"({"identifier":"dev.vellomar.pro","version":"0.2.0"})"}})),
       "the archive is incomplete: there is no program bin/vellomar-pro"},
      // Present, but nothing that can run: said as such, without the folder it was unpacked in.
      {"a program that may not run", release_with({{"bin/vellomar-pro", '0', program, "", 0644}}), not_a_program},
      {"a folder in the program's place", release_with({{"bin/vellomar-pro/", '5'}}), not_a_program},
      {"a link in the program's place",
       release_with(
           {{"share/vellomar-pro", '0', program, "", 0755}, {"bin/vellomar-pro", '2', "", "../share/vellomar-pro"}}),
       not_a_program},
      {"a link out",
       test::brotli(test::tar_archive({{"release.json", '0', R"({"identifier":"dev.vellomar.pro","version":"0.2.0"})"},
                                       {"bin", '2', "", "/usr/bin"}})),
       "the archive holds a link that leads out of its folder: bin -> /usr/bin"},
      {"not brotli", "plain bytes", "the archive isn’t Brotli data"},
  };
  for (const auto& c : cases) {
    // The signature is left to offer(), so each archive, even the "plain bytes" one, is properly
    // signed by our key. A signature says who made the bytes, not that they are the release the
    // manifest names: the 0.0.5 archive is refused although its signature fits.
    offer("0.2.0", "n", c.archive);
    auto reply = install();
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().get<std::string>(), "The update didn’t install: " + c.error) << c.name;
    expect_unchanged();
  }
}

TEST_F(UpdateCommands, ACopyNotInstalledFromAReleaseIsNotReplaced) {
  offer();
  // The release.json is what marks the folder as installed from a release; without it, the install
  // refuses to replace the folder.
  fs::remove(installed / "release.json");
  auto reply = install();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().get<std::string>().starts_with(
      "The update didn’t install: this copy wasn’t installed from a release archive, so it can’t replace itself"))
      << text(reply);
  // The installed copy is examined before the download, so nothing is fetched for an update that
  // could not go in.
  EXPECT_EQ(server.hits(kArchive), 0);
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateCommands, AnInstalledProgramThatMayNotRunIsNamedAsSuch) {
  offer();
  // Leaves the file in place but takes away the right to execute it. The message names the
  // installed folder, unlike the one for a bad program inside an archive, which leaves the
  // unpacking folder out.
  fs::permissions(installed / "bin/vellomar-pro", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(text(install()),
            "\"The update didn’t install: bin/vellomar-pro in " + installed.string() + " is not a program\"");
  EXPECT_EQ(server.hits(kArchive), 0);
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateCommands, AGoodReleaseReplacesTheFolderAndAsksForTheRestart) {
  offer("0.2.0");
  auto reply = install();
  ASSERT_TRUE(reply) << text(reply);
  EXPECT_EQ(test::read_file(installed / "bin/vellomar-pro"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test::read_file(installed / "share/vellomar-pro/about.txt"), "release 0.2.0\n");
  EXPECT_FALSE(fs::exists(installed / "share/vellomar-pro/old-only.txt"));
  // The mode bits must be exactly 0755, so that other users can still enter and read the new
  // folder. The mask drops the bits outside the usual nine permissions.
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                      fs::perms::group_exec | fs::perms::others_read |
                                                                      fs::perms::others_exec);
  ASSERT_EQ(restarts.size(), 1u);
  // The restart is given the program's path in the installed folder, where the new release lies by
  // now.
  EXPECT_EQ(restarts[0], installed / "bin/vellomar-pro");
  // The old tree is gone; nothing else is left beside the folder.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(installed.parent_path())) beside.push_back(entry.path());
  // Comparing the whole list requires the folder to be there and to be alone.
  EXPECT_EQ(beside, std::vector<fs::path>{installed});
  // The new release is the running one now: nothing newer.
  app.settings.version = "0.2.0";
  // The server still offers 0.2.0, so raising the running version by hand is what makes the same
  // manifest count as nothing newer.
  EXPECT_EQ(text(install()), "\"Vellomar Pro is already up to date.\"");
}

}  // namespace
}  // namespace vellomar
