#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/base/json.hpp"

namespace vellomar {
namespace {

TEST(ParseJson, KeepsARepeatedKeyAsASecondMember) {
  auto v = parse_json(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  ASSERT_TRUE(v);
  std::vector<std::pair<std::string, Json>> members(v->get_ref<const Json::object_t&>().begin(),
                                                    v->get_ref<const Json::object_t&>().end());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[2].first, "a");
  EXPECT_EQ(members[2].second, 3);
  EXPECT_EQ((*v)["b"].size(), 2u);
}

TEST(ParseJson, AllowsWhitespaceAroundTheValueOnly) {
  EXPECT_TRUE(parse_json(" \n {\"a\": [1, 2]} \t\n"));
  EXPECT_FALSE(parse_json(R"({"a":1} x)"));
  EXPECT_FALSE(parse_json(R"({"a":1}{})"));
  EXPECT_FALSE(parse_json(""));
}

// The library's lexer takes a NUL byte for the end of its input; JSON has no place for a raw one,
// so wherever it stands the text is no JSON, and what came before it must not pass for the whole.
TEST(ParseJson, RefusesARawNulWhereverItStands) {
  using namespace std::string_literals;
  const std::pair<const char*, std::string> cases[] = {
      {"after the value", "{\"complete\":true}\0junk"s},
      {"last, after the value", "[1]\0"s},
      {"after the value and blanks", "{} \n\0 "s},
      {"inside the value, between tokens", "{\"a\":\0 1}"s},
      {"before the value", "\0{}"s},
      {"alone", "\0"s},
      {"unescaped inside a string", "\"a\0b\""s},
  };
  for (const auto& [where, text] : cases) {
    EXPECT_FALSE(parse_json(text)) << where;
  }
  auto escaped = parse_json(R"("a\u0000b")");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->get<std::string>(), "a\0b"s);
}

TEST(ParseJson, RefusesDeepNestingInsteadOfOverflowingTheStack) {
  std::string deep(100000, '[');
  auto v = parse_json(deep + std::string(100000, ']'));
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("recursion limit"), std::string::npos);
  EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
}

TEST(ParseJson, AFaultNamesTheByteWhereReadingStopped) {
  struct Case {
    const char* text;
    std::optional<std::size_t> byte;
  };
  // A text cut short stops one past its end; a text refused for its depth at no byte.
  const Case cases[] = {
      {"<html>", 1}, {R"({"a":1} x)", 9},    {R"({"a":1}})", 8},     {R"({"a":)", 6},
      {"", 1},       {R"({"a":1e999})", 10}, {"[[[[", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = parse_json_locating(c.text, 3);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().byte, c.byte) << c.text;
    EXPECT_EQ(parse_json(c.text, 3).error(), v.error().message) << c.text;
  }
}

TEST(QuotedLiteral, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(quoted_literal("#/a\"b\\c\nd\u2028"), "\"#/a\\\"b\\\\c\\nd\u2028\"");
  EXPECT_EQ(quoted_literal(std::string("\x01", 1)), "\"\\u0001\"");
}

TEST(Dump, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xff" "b");
  EXPECT_EQ(dump_compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Dump, PrettyFormHasTwoSpacesAndNoTrailingLineFeed) {
  Json v = Json::object();
  v["a"] = Json::array({"x"});
  v["b"] = Json::array();
  EXPECT_EQ(dump_pretty(v), "{\n  \"a\": [\n    \"x\"\n  ],\n  \"b\": []\n}");
}

}  // namespace
}  // namespace vellomar
