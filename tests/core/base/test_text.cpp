/*
 * Checks the text helpers and the home folder lookups against small sets of inputs and expected
 * results. UTF-8 checking, lossy decoding, trimming and line splitting depend on their argument
 * alone, while home_folder and display_path also depend on HOME and USERPROFILE. Tests of those
 * two therefore set or unset the variables through ScopedEnv objects that live as long as the
 * enclosing block.
 */
#include <gtest/gtest.h>

#include "core/base/home.hpp"
#include "core/base/text.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

TEST(Utf8, ValidAndInvalidSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The short refused cases each break a different rule: FF occurs nowhere in UTF-8, C3 lacks its
  // follower, C0 AF is an overlong slash, ED A0 80 is the surrogate U+D800, and F4 90 80 80 would
  // be U+110000, one past the last code point.
  const Case cases[] = {
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x80\x99", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"a\xE2\x80", false},
      // Long ASCII runs are checked in blocks: faults and characters at and across their edges.
      {std::string(16, 'a') + "\xFF", false},
      {std::string(15, 'a') + "\xC3\xA9" + std::string(20, 'b'), true},
      {std::string(15, 'a') + "\xC3" + std::string(20, 'b'), false},
      {std::string(40, 'a') + "\xE2\x80", false},
      {std::string(31, 'a') + "\xED\xA0\x80" + std::string(16, 'c'), false},
      {std::string(64, 'z'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// A cut but well-begun character is one invalid part, so F0 9F 8D gives one replacement. A0 may
// not follow ED, so in ED A0 80 each byte is a part of its own and gives three.
TEST(Utf8, LossyDecodingReplacesEachInvalidPartOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xE9!", "caf\xEF\xBF\xBD!"},
      {"\xF0\x9F\x8D", "\xEF\xBF\xBD"},                          // a cut four-byte character is one replacement
      {"\xC3\x28", "\xEF\xBF\xBD("},                             // a lead byte without its follower
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xE2\x80\xA6", "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

// The two malformed sequences, E0 80 A0 and C0 A0, are overlong forms that a loose decoder would
// turn into U+0020 and trim.
TEST(Trim, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\r\nabc \n"), "abc");
  EXPECT_EQ(trim("\u00A0\u3000x y\u2003"), "x y");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  // Bytes that are no UTF-8 are never white space, whatever value a loose decoding gives them.
  EXPECT_EQ(trim("\xE0\x80\xA0x\xC0\xA0"), "\xE0\x80\xA0x\xC0\xA0");
  EXPECT_EQ(trim_end(" x \u3000 "), " x");
  EXPECT_TRUE(is_blank(" \n\t "));
  EXPECT_FALSE(is_blank(" . "));
}

// A line feed ends a line instead of starting another, so "x\n" is one line and "" is none. The
// last "c\r" keeps its carriage return because no line feed follows.
TEST(SplitLines, DropsACarriageReturnBeforeALineFeed) {
  auto lines = split_lines("a\r\nb\n\nc\r");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c\r");
  EXPECT_EQ(split_lines("x\n").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());
}

TEST(HomeFolder, HomeThenUserProfile) {
  {
    test::ScopedEnv home("HOME", "/h"), profile("USERPROFILE", "/p");
    EXPECT_EQ(home_folder(), "/h");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt), profile("USERPROFILE", "/p");
    EXPECT_EQ(home_folder(), "/p");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt), profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(home_folder(), std::nullopt);
  }
}

// "/Users/anna" begins with the same characters as the home folder but is a different component,
// so a plain prefix test would wrongly shorten it.
TEST(DisplayPath, ShortensPathsUnderTheHomeFolderByWholeComponents) {
  test::ScopedEnv home("HOME", "/Users/ann");
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/ann", "~/"},
      {"/Users/ann/", "~/"},
      {"/Users/ann/code/app", "~/code/app"},
      {"/Users/anna/code", "/Users/anna/code"},
      {"/Users", "/Users"},
      {"/opt/x", "/opt/x"},
      {"relative/path", "relative/path"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(display_path(path), shown) << path;
}

TEST(DisplayPath, WithoutAHomeFolderPathsStayAsTheyAre) {
  // Both variables have to be unset, since USERPROFILE is the fallback for HOME.
  test::ScopedEnv home("HOME", std::nullopt), profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(display_path("/Users/ann/x"), "/Users/ann/x");
}

}  // namespace
}  // namespace vellomar
