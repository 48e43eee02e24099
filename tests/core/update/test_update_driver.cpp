// The two commands through the command driver: the table rows, the task replies, and the build
// settings the driver overrides.
#include <gtest/gtest.h>

#include "core/update/internal.hpp"
#include "release_kit.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;

// Runs the two update commands in the real driver process and reads its output lines: first
// against a manifest with nothing newer and then with an empty address, and in a second test with
// two installs in one run. The settings and the install folder come in as command-line options
// instead of seams. Replies are found by call id, not by their place in the output.
TEST(UpdateThroughTheDriver, ChecksAgainstTheGivenManifestAndKnowsADevelopmentBuild) {
  test::TempDir dir;
  test::TempDir keys;
  auto key = test::make_signing_key(keys / "ours");
  test::LoopbackServer server;
  server.set("/downloads/latest.json", {200, R"({"version":"0.1.0","notes":"same"})", std::nullopt});

  auto offered = test::run_driver(
      {dir / "app-data", {"--manifest-url", server.url("/downloads/latest.json"), "--updater-key", key.setting}, {}},
      {test::call_line(1, "update_check"), test::call_line(2, "update_install")});
  ASSERT_EQ(offered.exit_code, 0) << offered.stderr_text;
  ASSERT_TRUE(offered.reply(1) && offered.reply(2)) << offered.stderr_text;
  EXPECT_EQ(dump_compact(*offered.reply(1)),
            R"({"id":1,"ok":true,"value":{"availableHere":true,"current":"0.1.0","version":null,"notes":null}})");
  EXPECT_EQ(dump_compact(*offered.reply(2)), R"({"id":2,"ok":false,"error":"Vellomar Pro is already up to date."})");
  // Each command fetches the manifest for itself; the install doesn't reuse what the check has
  // read.
  EXPECT_EQ(server.hits("/downloads/latest.json"), 2);

  // The empty address overrides the built-in one and is enough to make this a build without an
  // update source, although no key is given.
  auto development = test::run_driver({dir / "app-data", {"--manifest-url", ""}, {}},
                                      {test::call_line(1, "update_check"), test::call_line(2, "update_install")});
  ASSERT_TRUE(development.reply(1) && development.reply(2)) << development.stderr_text;
  EXPECT_EQ(dump_compact(*development.reply(1)),
            R"({"id":1,"ok":true,"value":{"availableHere":false,"current":"0.1.0","version":null,"notes":null}})");
  EXPECT_EQ(dump_compact(*development.reply(2)), R"({"id":2,"ok":false,"error":"This build has no update source."})");
}

// Both calls are in the driver's input from the start, so the second can arrive while the first is
// still installing. One of them must win and the other must be turned away without any work.
TEST(UpdateThroughTheDriver, TwoInstallsAtOnceExchangeTheFolderOnce) {
  test::TempDir dir;
  test::TempDir keys;
  auto key = test::make_signing_key(keys / "ours");
  test::LoopbackServer server;
  // The second argument becomes what the new program echoes; the single quotes are for the shell.
  // Once restarted, it prints a JSON line that appears in the driver's output and proves that it
  // ran.
  const std::string archive = test::release_archive("0.2.0", R"('{"restarted":"0.2.0"}')");
  server.set("/downloads/new.tar.br", {200, archive, std::nullopt});
  Json platform{{"url", server.url("/downloads/new.tar.br")}, {"signature", test::sign(key, archive)}};
  Json manifest{{"version", "0.2.0"}, {"platforms", Json{{update::platform_key(), platform}}}};
  server.set("/downloads/latest.json", {200, dump_compact(manifest), std::nullopt});
  fs::path installed = dir / "opt/vellomar-pro";
  test::write_file(installed / "release.json", R"({"identifier":"dev.vellomar.pro","version":"0.1.0"})");
  test::write_script(installed / "bin/vellomar-pro", "echo old\n");
  test::write_file(installed / "share/vellomar-pro/old-only.txt", "old");

  auto run = test::run_driver({dir / "app-data",
                               {"--manifest-url", server.url("/downloads/latest.json"), "--updater-key", key.setting,
                                "--update-app-folder", installed.string()},
                               {}},
                              {test::call_line(1, "update_install"), test::call_line(2, "update_install")});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_TRUE(run.reply(1) && run.reply(2)) << run.stderr_text;
  // Either may be the one that runs; the other is refused at once.
  const Json* done = (*run.reply(1))["ok"] == true ? run.reply(1) : run.reply(2);
  // Compares pointers, so it relies on reply() giving the same address each time for the same id.
  const Json* refused = done == run.reply(1) ? run.reply(2) : run.reply(1);
  EXPECT_EQ(dump_compact((*done)["value"]), "null") << dump_compact(*done);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["error"], "An update is already being installed.");
  // The refused call asked for nothing: one check, one download, one exchange, one restart.
  EXPECT_EQ(server.hits("/downloads/latest.json"), 1);
  EXPECT_EQ(server.hits("/downloads/new.tar.br"), 1);
  EXPECT_EQ(test::read_file(installed / "bin/vellomar-pro"), "#!/bin/sh\necho '{\"restarted\":\"0.2.0\"}'\n");
  EXPECT_FALSE(fs::exists(installed / "share/vellomar-pro/old-only.txt"));
  for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
    EXPECT_EQ(entry.path(), installed) << "left behind: " << entry.path();
  }
  int exits = 0, restarted = 0;
  for (const Json& line : run.lines) {
    // A line without the key counts as "" here, so replies and other output are passed over.
    if (line.value("shell", "") == "exit") ++exits;
    if (line.value("restarted", "") == "0.2.0") ++restarted;
  }
  // Two exits or two restarts would mean that the refused call had asked for one as well.
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(restarted, 1);
}

}  // namespace
}  // namespace vellomar
