// The two commands through the command driver: the table rows, the task replies, and the build
// settings the driver overrides.
#include <gtest/gtest.h>

#include "release_kit.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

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
  EXPECT_EQ(server.hits("/downloads/latest.json"), 2);

  auto development = test::run_driver({dir / "app-data", {"--manifest-url", ""}, {}},
                                      {test::call_line(1, "update_check"), test::call_line(2, "update_install")});
  ASSERT_TRUE(development.reply(1) && development.reply(2)) << development.stderr_text;
  EXPECT_EQ(dump_compact(*development.reply(1)),
            R"({"id":1,"ok":true,"value":{"availableHere":false,"current":"0.1.0","version":null,"notes":null}})");
  EXPECT_EQ(dump_compact(*development.reply(2)), R"({"id":2,"ok":false,"error":"This build has no update source."})");
}

}  // namespace
}  // namespace vellomar
