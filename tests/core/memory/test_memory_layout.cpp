// The agent-memory layout: note names, front-matter keys, titles, index counts, duplicate keys.
#include <gtest/gtest.h>

#include "core/memory/memory.hpp"

namespace vellomar {
namespace {

// Checks the text rules that the memory commands rest on, without files or a driver: which names
// are notes, how a key or title is found in a note, how an index is counted and when two names
// mean the same note. Each test runs a table or a few direct calls of plain functions.
TEST(MemoryLayout, NoteNames) {
  // "MEMORY.", some text and ".md" marks an index variant, not a note. In "MEMORY..md" the text
  // between the dots is empty, so it is a note.
  const std::pair<const char*, bool> cases[] = {
      {"auth.md", true},    {"MEMORY.md", false},     {"MEMORY.old.md", false}, {"MEMORY..md", true},
      {"MEMORYX.md", true}, {"memory.md", true},      {"auth.MD", false},       {"auth", false},
      {".md", true},        {"MEMORY.x.y.md", false},
  };
  for (const auto& [name, note] : cases) EXPECT_EQ(is_note_file(name), note) << name;
}

TEST(MemoryLayout, FrontMatterKeysComeFromTheFirstLineThatNamesThem) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> value;
  };
  // The key must start its line, directly followed by the colon, and the value is the first word
  // after it. The first such line decides: an empty one gives no value even if a later line has
  // one.
  const Case cases[] = {
      {"---\nmapped: 2026-01-05\n---\n", "mapped", "2026-01-05"},
      {"mapped:   \"2026-01-05\" later\n", "mapped", "\"2026-01-05\""},
      {"mapped:\nmapped: 2026-01-05\n", "mapped", std::nullopt},
      {"mapped:   \nmapped: 2026-01-05\n", "mapped", std::nullopt},
      {" mapped: 2026-01-05\n", "mapped", std::nullopt},
      {"mapped : 2026-01-05\n", "mapped", std::nullopt},
      {"body\n\nentry: src/a b\n", "entry", "src/a"},
      {"name: Login Helper\n", "name", "Login"},
      {"name:Solo\r\n", "name", "Solo"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_key(c.text, c.key), c.value) << c.text;
}

TEST(MemoryLayout, TitlesFromHeadingThenNameThenStem) {
  struct Case {
    const char* text;
    const char* file;
    const char* title;
  };
  // A "# " line wins even inside front matter, and one with nothing after it ends the search with
  // an empty title.
  const Case cases[] = {
      {"# Auth flow\n", "x.md", "Auth flow"},
      {"---\n# a yaml comment\n---\n# Real\n", "x.md", "a yaml comment"},
      {"---\nname: Named\n---\n#NoBlank\n", "x.md", "Named"},
      {"#  \n# Later\n", "x.md", ""},
      {"  # indented\n", "login-helper_notes.md", "login helper notes"},
      {"", "MEMORY..md", "MEMORY."},
  };
  for (const auto& c : cases) EXPECT_EQ(note_title(c.text, c.file), c.title) << c.text;
}

TEST(MemoryLayout, IndexLinesEntriesAndTheLengthLimit) {
  struct Case {
    std::string text;
    std::uint32_t lines;
    std::uint32_t entries;
  };
  std::string two_hundred, two_hundred_one;
  for (int i = 0; i < 200; ++i) two_hundred += "- line\n";
  two_hundred_one = two_hundred + "no final break";
  // Text without a final break still counts as a line, hence 201 lines but 200 entries.
  const Case cases[] = {
      {"", 0, 0},
      {"\n", 1, 0},
      {"- a\n  - b\n\t-c\n* d\n+ e\n", 5, 3},
      {"- a\r\n- b", 2, 2},
      {two_hundred, 200, 200},
      {two_hundred_one, 201, 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_line_count(c.text), c.lines) << c.text;
    EXPECT_EQ(index_entry_count(c.text), c.entries) << c.text;
  }
}

TEST(MemoryLayout, DuplicateKeysIgnoreDashesUnderscoresAndCase) {
  EXPECT_EQ(duplicate_key("Auth-Flow"), "authflow");
  EXPECT_EQ(duplicate_key("auth_flow"), "authflow");
  // Folding reaches beyond ASCII: capital U with umlaut becomes the small one.
  EXPECT_EQ(duplicate_key("\xC3\x9C"
                          "ber_Sicht"),
            "\xC3\xBC"
            "bersicht");
  EXPECT_NE(duplicate_key("auth-flows"), duplicate_key("auth-flow"));
  // An empty stem lies in any text, while the other comparison shows that case counts.
  EXPECT_TRUE(index_mentions("anything", ""));
  EXPECT_FALSE(index_mentions("Auth flow", "auth-flow"));
}

}  // namespace
}  // namespace vellomar
