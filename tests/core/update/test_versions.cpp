// The version rule: semantic-version ordering, pre-releases and build metadata, and texts that
// are not versions.
#include <gtest/gtest.h>

#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

// Checks parse_semver and compare_semver with pairs of versions, and with texts that must not
// parse. The ordering tests go through order(), which parses both texts and gives a negative, zero
// or positive result; a text that doesn't parse fails the test at once.
int order(const char* a, const char* b) {
  auto va = parse_semver(a), vb = parse_semver(b);
  EXPECT_TRUE(va && vb) << a << " / " << b;
  // The 99 is returned only after the expectation above has already failed; it avoids
  // dereferencing an empty result.
  return va && vb ? compare_semver(*va, *vb) : 99;
}

TEST(Versions, OrderFollowsSemanticVersioning) {
  struct Case {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"0.1.0", "0.1.1"},
      {"0.1.9", "0.1.10"},  // numbers, not text
      {"0.9.0", "0.10.0"},
      {"0.1.99", "0.2.0"},
      {"1.99.99", "2.0.0"},
      {"0.1.0-beta.1", "0.1.0"},  // a pre-release ranks below its release
      {"0.1.0", "0.2.0-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0", "18446744073709551616.0.0"},  // beyond 64 bits
  };
  // Each pair is compared both ways round, so a comparison that ignored the order of its arguments
  // could not pass.
  for (const auto& c : cases) {
    EXPECT_LT(order(c.lower, c.higher), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(order(c.higher, c.lower), 0) << c.higher << " > " << c.lower;
  }
}

TEST(Versions, BuildMetadataAndALeadingVDoNotCount) {
  EXPECT_EQ(order("0.1.0+build.7", "0.1.0"), 0);
  EXPECT_EQ(order("v0.1.0", "0.1.0"), 0);
  EXPECT_EQ(order("0.1.0-rc.1+x", "0.1.0-rc.1"), 0);
}

TEST(Versions, TextsOffTheGrammarAreNotVersions) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                           "1.2.3-beta..1", "1.2.3+", "1.2.3-be ta", "a.b.c", "1.2.-3", " 1.2.3", "vv1.2.3"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vellomar::update
