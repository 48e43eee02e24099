/*
 * Pins the fixed data the program starts with: the start scripts of its two windows, the tray's
 * description, the configuration and the table of embedded page files. Each test calls a free
 * function and compares the result with literal text or with the table's own fields, so the tests
 * share no state and can run in any order. A deliberate change to a title, route, policy or menu
 * row has to be made here as well.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/config/config.hpp"
#include "core/context/build_settings.hpp"

namespace vellomar {
namespace {

// The two scripts differ only in the route. The test on location.hash keeps a route that the page
// already has, so the default applies only to an empty one.
TEST(StartScript, WritesTheMarkerThePlatformAndTheRouteOnlyWhenThePageHasNone) {
  std::string marker = build::kRuntimeMarker;
  EXPECT_EQ(main_window_spec().start_script,
            "document.documentElement.dataset.runtime='" + marker +
                "';document.documentElement.dataset.platform='linux';if (!location.hash) location.hash=\"#/launch\";");
  EXPECT_EQ(panel_window_spec().start_script,
            "document.documentElement.dataset.runtime='" + marker +
                "';document.documentElement.dataset.platform='linux';if (!location.hash) location.hash=\"#/menubar\";");
}

TEST(TraySpec, HasTheSevenEntriesInOrderAndTheDefaultIcon) {
  auto spec = tray_spec();
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Vellomar Pro");
  EXPECT_TRUE(spec.default_icon);
  std::vector<std::string> rows;
  // A row joins id, text and accelerator, and a separator becomes "-", so one comparison covers
  // content and order: five items and two separators.
  for (const auto& e : spec.menu) rows.push_back(e.separator ? "-" : e.id + "|" + e.text + "|" + e.accelerator);
  EXPECT_EQ(rows,
            (std::vector<std::string>{"open|Open Vellomar Pro|CmdOrCtrl+O", "-", "add-project|Add Project…|CmdOrCtrl+N",
                                      "search|Search or run…|CmdOrCtrl+K", "settings|Settings…|CmdOrCtrl+,", "-",
                                      "quit|Quit Vellomar Pro|CmdOrCtrl+Q"}));
}

// No script-src is listed, so scripts fall back to default-src 'self'; inline code is allowed for
// styles alone.
TEST(Configuration, ContentSecurityPolicyIsExact) {
  EXPECT_EQ(config::build_configuration().content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost");
}

TEST(Configuration, IdentityAndWhatThePageMayAsk) {
  auto c = config::build_configuration();
  EXPECT_EQ(c.identity.product_name, "Vellomar Pro");
  EXPECT_EQ(c.identity.version, "0.1.0");
  EXPECT_EQ(c.identity.identifier, "dev.vellomar.pro");
  EXPECT_EQ(c.identity.package_name, "vellomar-pro");
  EXPECT_EQ(c.identity.description, "Vellomar Pro desktop app");
  // The search is by substring, so any operation whose name merely contains one of these words
  // fails too.
  for (const auto& op : c.page_operations) {
    EXPECT_EQ(op.find("dialog"), std::string::npos);
    EXPECT_EQ(op.find("open"), std::string::npos);
    EXPECT_EQ(op.find("update"), std::string::npos);
  }
}

TEST(Configuration, TheDefaultWindowIconIsA32By32Png) {
  std::string png = config::build_configuration().default_window_icon_png;
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG numbers are big-endian: the bytes 0, 0, 0, 32 give 32. The cast to unsigned char comes
  // first because a signed char of 0x80 or more would spread its sign over the upper bits.
  auto be32 = [&](std::size_t at) {
    return (unsigned(static_cast<unsigned char>(png[at])) << 24) |
           (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
           (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) | unsigned(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);  // IHDR width
  EXPECT_EQ(be32(20), 32u);  // IHDR height
  EXPECT_EQ(png[25], 6);     // colour type: RGBA
}

// Keys match whole and case-sensitively, with the leading slash. A query or fragment is not cut
// off, so a caller has to remove it before the lookup.
TEST(PageFiles, ServeTheEntryPageDecompressedAndNothingOutsideTheTable) {
  auto index = config::find_page_file("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  for (const char* path : {"/nope.html", "index.html", "/index.html?x=1", "/index.html#a", "/", "", "/assets",
                           "/assets/", "/../index.html", "/INDEX.HTML", "//index.html"}) {
    EXPECT_FALSE(config::find_page_file(path)) << path;
  }
}

TEST(PageFiles, EveryEntryDecompressesToItsSize) {
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(page_files().empty());
  for (const auto& file : page_files()) {
    auto bytes = config::find_embedded(page_files(), file.key);
    ASSERT_TRUE(bytes) << file.key;
    EXPECT_EQ(bytes->size(), file.original_size) << file.key;
  }
}

// The key is found but its bytes are no compressed data, so the lookup has to come back empty
// instead of giving partial bytes.
TEST(PageFiles, AnEntryThatDoesNotDecompressGivesNoFile) {
  static const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const EmbeddedFile table[] = {{"/a.js", garbage, sizeof garbage, 100}};
  EXPECT_FALSE(config::find_embedded(table, "/a.js"));
}

// The type follows the extension, and an unknown one gives the general binary type. The woff2 and
// woff rows guard against a match on ".woff" alone.
TEST(PageFiles, ContentTypes) {
  EXPECT_EQ(config::content_type_for("/assets/index-1a2b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(config::content_type_for("/assets/index-1a2b.css"), "text/css; charset=utf-8");
  EXPECT_EQ(config::content_type_for("/assets/inter-latin-400-normal-abc.woff2"), "font/woff2");
  EXPECT_EQ(config::content_type_for("/assets/inter-latin-400-normal-abc.woff"), "font/woff");
  EXPECT_EQ(config::content_type_for("/x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace vellomar
