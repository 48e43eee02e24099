/*
 * Exercises the record reader on one four-field struct, checking both what it accepts and the
 * exact wording of its complaints. A text goes through parse_json first and the resulting value
 * then through read_record, so a failure of either stage comes back as the same kind of string.
 * The refusals form a table run by one parameterized test, while other tests reach read_record
 * directly or through read_json_text.
 */
#include <gtest/gtest.h>

#include "core/base/record.hpp"

namespace vellomar {
namespace {

// One field for each kind of target: a boolean, an optional text, a list of texts and an unsigned
// 32-bit count. The initial values matter, since a key left out of the input leaves them
// untouched.
struct Sample {
  bool flag = false;
  std::optional<std::string> name;
  std::vector<std::string> items;
  std::uint32_t count = 0;
};

// The order of this list is the order in which array form hands out values: `[true,"n"]` sets flag
// and name. Adding or moving a field also changes the "with 4 elements" complaint and the array
// tests.
Complaint read_sample(const Json& v, Sample& out, ArrayForm form = ArrayForm::Allowed) {
  return read_record(v, "struct Sample",
                     {field("flag", out.flag), field("name", out.name), field("items", out.items),
                      field("count", out.count)},
                     form);
}

tl::expected<Sample, std::string> parse_sample(const std::string& text, ArrayForm form = ArrayForm::Allowed) {
  auto v = parse_json(text);
  if (!v) return tl::unexpected(v.error());
  Sample s;
  // The sample is filled in place, so a refusal may leave it half read; it is dropped here and the
  // complaint alone goes back.
  if (auto r = read_sample(*v, s, form); !r) return tl::unexpected(r.error());
  return s;
}

TEST(RecordReader, ReadsDeclaredKeysInAnyOrderAndSkipsUnknownOnes) {
  // Null leaves the optional name empty, whereas null for count is refused in the table below.
  auto s = parse_sample(R"({"count":3,"zzz":{"deep":[1,2]},"items":["a","b"],"flag":true,"name":null})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->flag);
  EXPECT_FALSE(s->name);
  EXPECT_EQ(s->items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->count, 3u);
}

TEST(RecordReader, MissingKeysKeepTheirDefaults) {
  auto s = parse_sample(R"({"flag":true})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->flag);
  EXPECT_TRUE(s->items.empty());
}

struct Refusal {
  const char* text;
  const char* complaint;
};

class RecordRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(RecordRefusals, RefusesWithTheReadersComplaint) {
  auto s = parse_sample(GetParam().text);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), GetParam().complaint);
}

// 4294967296 is 2^32, one more than a u32 holds. The repeated `items` reaches the reader because
// parse_json keeps both members. In the last row the first four values suit their fields, so the
// fifth is the sole ground for refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordRefusals,
    ::testing::Values(
        Refusal{R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
        Refusal{R"({"count":7.5})", "invalid type: floating point `7.5`, expected u32"},
        Refusal{R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        Refusal{R"({"count":"7"})", "invalid type: string \"7\", expected u32"},
        Refusal{R"({"count":null})", "invalid type: null, expected u32"},
        Refusal{R"({"items":["a"],"items":[]})", "duplicate field `items`"},
        Refusal{R"({"flag":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        Refusal{R"({"name":5})", "invalid type: integer `5`, expected a string"},
        Refusal{R"({"items":["a",1]})", "invalid type: integer `1`, expected a string"},
        Refusal{R"({"items":{}})", "invalid type: map, expected a sequence"},
        Refusal{R"("text")", "invalid type: string \"text\", expected struct Sample"},
        Refusal{R"([true,null,[],1,2])", "invalid length 5, expected struct Sample with 4 elements"}));

Complaint read_value(const Json& v, Sample& out) { return read_sample(v, out); }

TEST(RecordReader, AWholeTextMustBeOneValueToItsEnd) {
  EXPECT_TRUE(read_json_text<Sample>(R"( {"flag":true} )"));
  EXPECT_FALSE(read_json_text<Sample>(R"({"flag":true} x)"));
  // The length is given because the text holds a NUL: 13 bytes of valid JSON, the NUL and 4 more
  // make 18. Without it the string would end at the NUL and be accepted.
  EXPECT_FALSE(read_json_text<Sample>(std::string("{\"flag\":true}\0junk", 18)));
}

TEST(RecordReader, TheLargestU32IsTaken) {
  auto s = parse_sample(R"({"count":4294967295})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 4294967295u);
}

TEST(RecordReader, ArrayFormTakesValuesInFieldOrderWithTrailingDefaults) {
  auto s = parse_sample(R"([true,"n"])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->count, 0u);
}

// The single `true` would fit the first field, so the refusal comes from the form alone.
TEST(RecordReader, ArrayFormIsRefusedWhereTheRecordDoesNotAllowIt) {
  auto s = parse_sample(R"([true])", ArrayForm::Refused);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid type: sequence, expected struct Sample");
}

TEST(RecordReader, RequiredFieldsMustBeThere) {
  auto v = parse_json(R"({"other":1})");
  std::string name;
  auto r = read_record(*v, "struct Body", {required_field("name", name)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `name`");
}

}  // namespace
}  // namespace vellomar
