// The built-in playbooks: their table, front matter, outline and the literals other parts of the
// program rely on, and the two functions over them.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "core/base/text.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/service/service.hpp"
#include "support/fake_app.hpp"

namespace vellomar {
namespace {

// Counts code points, not bytes, by leaving out the UTF-8 continuation bytes, whose top two bits
// are 10. For "é", the bytes c3 a9, the first gives c0 under the mask and counts, the second gives
// 80 and doesn't, so the result is 1. The text must be valid UTF-8.
std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

// Lists the second-level headings in order, without their marker: "## Plan" gives "Plan". A line
// such as "### Plan" is left out, because its third character is not a blank.
std::vector<std::string> headings(std::string_view body) {
  std::vector<std::string> out;
  bool in_code = false;  // a template inside a code block is not a section
  for (std::string_view line : split_lines(body)) {
    // The opening and the closing fence both flip the flag, so fences have to come in pairs; after
    // an odd one, the later headings would be missed.
    if (line.starts_with("```")) in_code = !in_code;
    if (!in_code && line.starts_with("## ")) out.emplace_back(line.substr(3));
  }
  return out;
}

// What the tests demand of one playbook. The rows are matched with `playbooks()` by position, not
// by role.
struct Expected {
  std::string role;
  // Empty when the front matter must have no `tools` line at all.
  std::optional<std::string> tools;
  // Size of the whole text, front matter included; the test allows 12 percent either way.
  std::size_t bytes;
  std::vector<std::string> sections;  // after "Memory protocol"
  // Pieces of text that must occur somewhere in the body; the front matter is not searched.
  std::vector<std::string> literals;
};

// Has to stay in the order of `playbooks()`, since the tests walk both with one index. A new
// playbook needs a row here and its name in the order test below.
const std::vector<Expected> kTable = {
    {"orchestrator",
     std::nullopt,
     5450,
     {"Learn this project before you plan", "Plan", "Dispatch", "When something comes back wrong", "Report",
      "Then write what you learned"},
     {"`CLAUDE.md`", "`.vellomar/rules/`", "`/vellomar:init`", "`vellomar:feature-cartographer`",
      "`vellomar:architect`", "`vellomar:builder`", "`vellomar:tester`", "`vellomar:reviewer`",
      "`vellomar:documenter`"}},
    {"architect",
     "Read, Grep, Glob, Bash, WebSearch, WebFetch",
     4304,
     {"Ground yourself in this project first", "What a design has to contain", "Keep it proportionate",
      "Record the decision, not the discussion"},
     {"`MEMORY.md`", "`.claude/rules/`"}},
    {"builder",
     std::nullopt,
     5597,
     {"The project's rules outrank your instincts", "Writing", "What you do not do", "Report",
      "Then write what you learned"},
     {"`.vellomar/state.json`", "`AGENTS.md`", "`.cursor/rules/*.mdc`", "`vellomar sync`", "`vellomar sync --import`",
      "`.vellomar/rules/<name>.md` with `globs:`", "`.claude/rules/<name>.md` with `paths:`"}},
    {"tester",
     std::nullopt,
     4386,
     {"Find out what verification is even possible here", "Test the cases that fail", "Report what you actually ran",
      "Then write what you learned"},
     {"verified", "not verified", "assumed"}},
    {"reviewer",
     "Read, Grep, Glob, Bash",
     4462,
     {"Read the rules before you read the code", "What to look for, in order", "How to report a finding",
      "Then write what you learned"},
     {"`.vellomar/state.json`"}},
    {"documenter",
     std::nullopt,
     5693,
     {"Find out where this project keeps things", "The rule that matters most: write it once", "Writing",
      "What you do not do", "Then write what you learned"},
     {"`.vellomar/rules/`", "`globs:`", "`vellomar sync`", "`.claude/rules/<topic>.md` with `paths:`",
      "`.vellomar/state.json`"}},
    {"feature-cartographer",
     "Read, Grep, Glob, Bash",
     8487,
     {"The architecture map comes first", "Always start with your memory", "Exploring a feature you have not mapped",
      "What you return to the caller", "Then write what you learned", "Plan mode and read-only calls",
      "What not to do"},
     {"`_architecture.md`", "`/vellomar:map`", "`.claude/vellomar.json`", "`features`",
      "## <feature> — how it is built", "Entry:", "Renders:", "State:", "Network:", "Gated by:", "Blast radius",
      "Watch out", "`<feature-slug>.md`", "`mapped: <ISO date>`", "`entry: <path>`",
      "`- <feature> — <entry path> — mapped <date>`"}},
};

TEST(Playbooks, RolesComeInTheirFixedOrder) {
  EXPECT_EQ(playbook_roles(), (std::vector<std::string>{"orchestrator", "architect", "builder", "tester", "reviewer",
                                                        "documenter", "feature-cartographer"}));
}

TEST(Playbooks, FrontMatterHasItsKeysInOrder) {
  // Has to stop the test on a mismatch, because the loop indexes both lists up to the length of
  // this table.
  ASSERT_EQ(playbooks().size(), kTable.size());
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const Expected& e = kTable[i];
    auto lines = split_lines(playbooks()[i].text);
    std::vector<std::string> front;
    ASSERT_EQ(lines.at(0), "---") << e.role;
    // Takes the lines between the opening "---" and the next one. The bound on `n` ends the loop
    // if there is no closing line.
    for (std::size_t n = 1; n < lines.size() && lines[n] != "---"; ++n) front.emplace_back(lines[n]);
    std::vector<std::string> keys;
    // The key is what stands before the first colon. A line without a colon is taken whole, so it
    // fails the comparison below.
    for (const auto& line : front) keys.push_back(line.substr(0, line.find(':')));
    std::vector<std::string> expected_keys = {"name", "description", "model", "memory"};
    // Position 2 lies between `description` and `model`, which gives name, description, tools,
    // model, memory.
    if (e.tools) expected_keys.insert(expected_keys.begin() + 2, "tools");
    EXPECT_EQ(keys, expected_keys) << e.role;
    EXPECT_EQ(front.at(0), "name: " + e.role);
    // 12 is the length of "description:"; the trim then takes off the blank that follows it.
    std::string description(trim(std::string_view(front.at(1)).substr(12)));
    // The limits are in characters, so a dash of three bytes counts once.
    EXPECT_GE(characters(description), 200u) << e.role;
    EXPECT_LE(characters(description), 340u) << e.role;
    if (e.tools) {
      EXPECT_EQ(front.at(2), "tools: " + *e.tools);
    }
    EXPECT_EQ(front.at(front.size() - 2), "model: inherit");
    EXPECT_EQ(front.back(), "memory: project");
  }
}

// Claude Code reads an agent's front matter as YAML, so every value has to survive a real YAML
// reader as the one string it is meant to be, and the description it reads has to be the one
// the page shows.
TEST(Playbooks, FrontMatterReadsAsYamlWithTheDescriptionThePageShows) {
  test::FakeApp fake;
  // Two levels: the outer optional shows whether the callback has run, the inner value whether the
  // command gave a result. Both are tested directly after the dispatch, so the reply has to come
  // before that call returns.
  std::optional<ReplyValue> reply;
  ASSERT_TRUE(dispatch_command(fake.app, {"playbooks_list", nullptr, [&](ReplyValue v) { reply = std::move(v); }}));
  ASSERT_TRUE(reply && *reply);
  const Json& list = **reply;
  ASSERT_EQ(list.size(), kTable.size());
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const Expected& e = kTable[i];
    ASSERT_EQ(list[i]["role"], e.role);
    std::string_view text = playbooks()[i].text;
    ASSERT_TRUE(text.starts_with("---\n")) << e.role;
    // The search starts after the four bytes of the opening line, at the first character of the
    // front matter proper.
    std::size_t close = text.find("\n---\n", 4);
    ASSERT_NE(close, std::string_view::npos) << e.role;
    YAML::Node front;
    try {
      // The length `close - 3` takes in the line end before the closing line. For "---\na:
      // 1\n---\n", `close` is 8, and five bytes from position 4 give "a: 1\n".
      front = YAML::Load(std::string(text.substr(4, close - 3)));
    } catch (const YAML::Exception& error) {
      // Records the failure for this role and goes on, so one run reports each playbook that YAML
      // can't read.
      ADD_FAILURE() << e.role << ": " << error.what();
      continue;
    }
    ASSERT_TRUE(front.IsMap()) << e.role;
    std::vector<std::pair<std::string, std::string>> read;
    // Gathers the pairs in file order. A value that is a list or a map is reported and left out,
    // so the comparison below fails too.
    for (const auto& entry : front) {
      EXPECT_TRUE(entry.second.IsScalar()) << e.role << " " << entry.first.as<std::string>();
      if (entry.second.IsScalar()) read.emplace_back(entry.first.as<std::string>(), entry.second.as<std::string>());
    }
    // The description comes from the command's reply and not from the text, which ties the page's
    // value to the one YAML reads.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"name", e.role}, {"description", list[i]["description"].get<std::string>()}};
    if (e.tools) expected.emplace_back("tools", *e.tools);
    expected.emplace_back("model", "inherit");
    expected.emplace_back("memory", "project");
    EXPECT_EQ(read, expected) << e.role;
  }
}

TEST(Playbooks, BodiesFollowTheirOutlineAtAboutTheirSize) {
  // Filled from the first playbook and then the yardstick for the others.
  std::optional<std::string> memory_section;
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const Expected& e = kTable[i];
    std::string_view text = playbooks()[i].text;
    // With 5450 bytes the size may be from 4796 to 6104, so small edits pass without a change to
    // the table.
    EXPECT_NEAR(static_cast<double>(text.size()), static_cast<double>(e.bytes), e.bytes * 0.12) << e.role;
    std::string body = strip_front_matter(text);
    ASSERT_TRUE(body.starts_with("## Memory protocol\n")) << e.role;
    // The memory protocol is the same text in all seven, up to the role's own line.
    std::string section = body.substr(0, body.find("fix the index.\n"));
    // If the closing words are missing, `find` gives npos and the section becomes the whole body,
    // which then differs from the other playbooks' sections.
    if (!memory_section) memory_section = section;
    EXPECT_EQ(section, *memory_section) << e.role;
    auto found = headings(body);
    std::vector<std::string> expected = {"Memory protocol"};
    expected.insert(expected.end(), e.sections.begin(), e.sections.end());
    // Compares whole lists, so a missing, added, renamed or moved section fails.
    EXPECT_EQ(found, expected) << e.role;
    for (const std::string& literal : e.literals) {
      EXPECT_NE(body.find(literal), std::string::npos) << e.role << " lacks " << literal;
    }
  }
  // Looked up once in the shared section, since the loop has compared it across the roles. It was
  // set there, because the table is not empty.
  for (const char* literal : {"`MEMORY.md`", "`.claude/agent-memory/`", "`<subject-slug>.md`", "200 lines"}) {
    EXPECT_NE(memory_section->find(literal), std::string::npos) << literal;
  }
}

// Near misses must give a null pointer: other case, blanks at either end, an underscore for the
// hyphen, a part of a name, and the empty string.
TEST(Playbooks, LookUpIsExactAndCaseSensitive) {
  ASSERT_NE(find_playbook("builder"), nullptr);
  EXPECT_EQ(find_playbook("builder")->role, "builder");
  for (const char* role : {"Builder", " builder", "builder ", "", "feature_cartographer", "cartographer"}) {
    EXPECT_EQ(find_playbook(role), nullptr) << role;
  }
}

// Each row is a text and what must be left of it. White space at the start goes, with or without
// front matter, while the end stays as it was. Without a proper opening and closing line nothing
// is taken for front matter, and a text that is front matter alone leaves an empty string. The
// Unicode row starts with a no-break space and an em space, so trimming ASCII blanks is not
// enough.
TEST(StripFrontMatter, TakesWhatFollowsTheClosingLine) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"---\nname: x\n---\n\n## Body\n", "## Body\n"},
      {"---\nname: x\n---\n## Body  \n\n", "## Body  \n\n"},             // the end is kept
      {"---\nname: x\nnever closed\n", "---\nname: x\nnever closed\n"},  // no closing line: all of it
      {"---\n---\n## Body\n", "---\n---\n## Body\n"},                    // closing looked for after the opening
      {"---\n\n---\nBody", "Body"},                                      // an empty line is a front matter
      {"  two blanks first", "two blanks first"},
      {"\xc2\xa0\xe2\x80\x83\n\t## Unicode white space", "## Unicode white space"},
      {"--- \nname: x\n---\nBody", "--- \nname: x\n---\nBody"},  // not an opening line
      {"---", "---"},
      {"---\n", "---\n"},
      {"", ""},
      {"---\nname: x\n---\n", ""},
  };
  for (const auto& [text, body] : rows) EXPECT_EQ(strip_front_matter(text), body) << text;
}

}  // namespace
}  // namespace vellomar
