// The shared transcript readers: texts, timestamps, where transcripts lie, listing and the
// bounded head and tail reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/sessions/sessions.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

// Checks the transcript helpers from plain text functions up to bounded file reads, using literal
// tables and files made in temporary folders. Where a fast reader works on raw bytes, its result
// is compared with that of parsing the same lines in full, so the parser serves as the reference.
// `sized_transcript` builds files that end exactly at or just past a read limit, and `set_mtime`
// fixes the order of listings. Some tests change process-wide state, namely HOME, USERPROFILE and
// the `g_line_walk_only` switch, and the switch must be put back by hand.
void set_mtime(const fs::path& path, std::int64_t secs) {
  timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file of exactly `size` bytes whose first line is `first`, then filler lines.
std::string sized_transcript(const std::string& first, std::size_t size) {
  // `size` must be at least the length of `first` plus its line feed; with less, the unsigned
  // subtraction below would wrap around.
  std::string text = first + "\n";
  // One filler line is 129 bytes long, a length the line count check in the large file test
  // depends on.
  const std::string filler = "{\"type\":\"progress\",\"pad\":\"" + std::string(100, 'x') + "\"}\n";
  while (text.size() + filler.size() <= size) text += filler;
  std::size_t rest = size - text.size();  // one last line of spaces and a line feed
  // With nothing left the step is skipped, since `rest - 1` would wrap; with one byte left it adds
  // a bare line feed.
  if (rest > 0) text += std::string(rest - 1, ' ') + "\n";
  return text;
}

// Trimming comes before counting, and the limit counts characters, not bytes: `e280` is 281 bytes
// long yet stays whole. One character more brings the ellipsis, which is added on top of the 280.
// Trimming covers Unicode blanks such as the em space too.
TEST(TranscriptTexts, CutTextTrimsAndCutsAt280Characters) {
  const std::string e280 = std::string(279, 'e') + "\xC3\xA9";  // 280 characters, the last one two bytes
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  short \n", "short"},
      {e280, e280},
      {e280 + "x", e280 + "\xE2\x80\xA6"},
      {std::string(279, 'a') + "  tail", std::string(279, 'a') + "\xE2\x80\xA6"},  // blanks at the cut go
      {"\xE2\x80\x83 em spaces \xE2\x80\x83", "em spaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text(c.in), c.out) << c.in;
}

// Only the line feed turns into a blank, so "a\r\nb" keeps its carriage return. The limit counts
// characters, and blanks at the cut are dropped before the ellipsis: "abc\ndef" at 4 is first "abc
// " and then "abc" with the ellipsis. A text exactly at the limit is unchanged.
TEST(TranscriptTexts, CutLineMakesLineBreaksBlanksAndKeepsCarriageReturns) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {" one\ntwo ", 80, "one two"},
      {"a\r\nb", 80, "a\r b"},
      {"abcdef", 6, "abcdef"},
      {"abc\ndef", 4, "abc\xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_line(c.in, c.limit), c.out) << c.in;
}

// An invalid part is the longest run that could still have begun a valid character. F0 9F 8D is
// such a beginning and gives one replacement, while ED can never be followed by A0, so the three
// surrogate bytes are replaced one by one. A byte that merely interrupts a sequence, like the
// bracket after C3, is kept.
TEST(TranscriptTexts, LossyDecodingReplacesEachInvalidPartOnce) {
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

// Only the first 19 bytes decide the result, so fractions and zone offsets are ignored and the
// time is taken as UTC: "+02:00" gives the same second as "Z". Fields are not checked against
// their usual range either; hour -1 on 4 March gives 1741046400 - 3600 = 1741042800, which is
// 23:00 the day before. Input that is too short, is not numeric or falls before 1970 gives no
// value.
TEST(TranscriptTimestamps, TheFixedLayoutIsReadByBytePosition) {
  struct Case {
    std::string in;
    std::optional<std::uint64_t> out;
  } cases[] = {
      {"2025-03-04T05:06:07Z", 1741064767},
      {"2025-03-04T05:06:07.123Z", 1741064767},
      {"2025-03-04T05:06:07+02:00", 1741064767},
      {"2025-03-04T05:06:07-11:30", 1741064767},
      {"2025-03-04 05:06:07", 1741064767},  // separators are not examined
      {"2025-+3-04T05:06:+7", 1741064767},  // a sign in front of a field
      {"2025-03-04T-1:00:00", 1741042800},
      {"2000-02-29T23:59:59", 951868799},
      {"1970-01-01T00:00:00", 0},
      {"1969-12-31T23:59:59Z", std::nullopt},  // before the epoch
      {"2025-03-04", std::nullopt},
      {"2025-03-04T05:06:0", std::nullopt},
      {"2025-03-04T05:06:0x", std::nullopt},
      {"2025-03-04T05:06:+", std::nullopt},
      {"2025-03-04T05:06:0\xC3\xA9", std::nullopt},  // a field's edge inside a character
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.in), c.out) << c.in;
}

// The replacement goes by character, not byte, so the two-byte é and the four-byte emoji each give
// a single dash. Neighbouring dashes are not merged. Different paths can therefore share a name:
// "/w/a b" and "/w/a-b" both become "-w-a-b".
TEST(TranscriptFolders, EveryCharacterOutsideLettersAndDigitsBecomesOneDash) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/Users/ana/web app", "-Users-ana-web-app"},
      {"/Users/ana/caf\xC3\xA9", "-Users-ana-caf-"},
      {"/w/r\xF0\x9F\x9A\x80_x.y", "-w-r--x-y"},
      {"/A9/z", "-A9-z"},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_folder_name(c.in), c.out) << c.in;
}

TEST(TranscriptFolders, TheFolderLiesUnderTheHomeFolderAndNeedsOne) {
  {
    // The inner block ends this override before the variables are removed below, so the two
    // settings do not overlap.
    test::ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(transcript_folder("/w/p"), fs::path("/home/ana/.claude/projects/-w-p"));
  }
  test::ScopedEnv home("HOME", std::nullopt);
  test::ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(transcript_folder("/w/p"), std::nullopt);
}

TEST(TranscriptListing, OnlyExactJsonlNamesNewestFirst) {
  test::TempDir dir;
  // The names that must be refused carry the newest time, 400, so a wrongly accepted one would
  // appear at the front of the result.
  struct Entry {
    std::string name;
    std::int64_t mtime;
  } entries[] = {{"old.jsonl", 100},   {"new.jsonl", 300},       {"mid.jsonl", 200},
                 {"notes.JSONL", 400}, {"notes.jsonl.bak", 400}, {".jsonl", 400}};
  for (const auto& e : entries) {
    test::write_file(dir / e.name, "{}\n");
    set_mtime(dir / e.name, e.mtime);
  }
  fs::create_directory(dir / "folder.jsonl");  // the kind of entry does not matter
  set_mtime(dir / "folder.jsonl", 250);
  fs::create_symlink(dir / "missing", dir / "dangling.jsonl");  // no modification time: left out

  auto listed = list_transcripts(dir.path());
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& t : listed) got.emplace_back(t.path.filename().string(), t.modified);
  std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"new.jsonl", 300}, {"folder.jsonl", 250}, {"mid.jsonl", 200}, {"old.jsonl", 100}};
  EXPECT_EQ(got, want);
  // A missing folder and a path that is a plain file both give an empty list, so callers need no
  // check beforehand.
  EXPECT_TRUE(list_transcripts(dir / "absent").empty());
  EXPECT_TRUE(list_transcripts(dir / "old.jsonl").empty());
  // Only the final extension is removed; earlier dots belong to the session id.
  EXPECT_EQ(session_id_of(dir / "a.b.jsonl"), "a.b");
}

TEST(TranscriptTail, AFileOfExactlyTheLimitIsReadWholeOneByteMoreLosesItsFirstLine) {
  test::TempDir dir;
  const std::string first = R"({"type":"ai-title","aiTitle":"first line"})";
  // At 65536 bytes the tail covers the whole file and the first line is complete. At 65537 it
  // starts one byte into that line, and the remaining fragment must be dropped.
  for (std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
    fs::path path = dir / (std::to_string(size) + ".jsonl");
    test::write_file(path, sized_transcript(first, size));
    ASSERT_EQ(fs::file_size(path), size);
    TranscriptTail tail = read_transcript_tail(path, 65536);
    bool longer = size > 65536;
    EXPECT_EQ(tail.longer, longer);
    ASSERT_FALSE(tail.lines.empty());
    EXPECT_EQ(tail.lines.front().contains("aiTitle"), !longer) << size;

    // The raw read returns both ends of the file. At these sizes head and tail overlap almost
    // entirely, and each must still be a full 65536 bytes, with the tail starting at offset 0 or
    // 1.
    TranscriptBytes bytes = read_transcript_bytes(path, 65536);
    EXPECT_EQ(bytes.longer, longer);
    EXPECT_EQ(bytes.size, size);
    EXPECT_EQ(bytes.head.size(), 65536u);
    EXPECT_EQ(bytes.tail_bytes().size(), 65536u);
    EXPECT_EQ(bytes.tail_bytes(), test::read_file(path).substr(size - 65536));
  }
}

TEST(TranscriptTail, ALargeFileIsReadOnlyAtItsEnd) {
  test::TempDir dir;
  fs::path path = dir / "big.jsonl";
  // The title line at the front lies about three tail lengths before the end, and the second one
  // is appended after the filler, so only the latter is within reach.
  test::write_file(path, sized_transcript(R"({"type":"ai-title","aiTitle":"far away"})", 3 * 262144) +
                             R"({"type":"ai-title","aiTitle":"near the end"})" + "\n");
  TranscriptTail tail = read_transcript_tail(path, 262144);
  EXPECT_TRUE(tail.longer);
  EXPECT_EQ(tail.lines.back()["aiTitle"], "near the end");
  // The whole file holds about 6100 lines of 129 bytes, while a 262144-byte tail holds about 2030.
  // The bound of 2621 therefore fails if the file is read from its start.
  EXPECT_LT(tail.lines.size(), 262144u / 100);
  EXPECT_EQ(read_transcript_tail_256k(path).size(), tail.lines.size());
  EXPECT_TRUE(read_transcript_tail(dir / "missing.jsonl", 10).lines.empty());
}

TEST(TranscriptTail, OnlyRegularFilesAreReadAndNothingWaits) {
  test::TempDir dir;
  // An endless device, a pipe without a writer and a directory: reading the first would not end,
  // and an ordinary blocking open of the second would wait for a writer. The links show that the
  // kind of the target decides, not the fact that it is a link.
  fs::create_symlink("/dev/zero", dir / "zero.jsonl");
  ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.jsonl");
  test::write_file(dir / "real.jsonl", R"({"type":"ai-title","aiTitle":"real"})"
                                       "\n");
  fs::create_symlink(dir / "real.jsonl", dir / "linked.jsonl");  // Claude Code's folders: links are fine
  for (const char* name : {"zero.jsonl", "pipe.jsonl", "folder.jsonl"}) {
    EXPECT_TRUE(read_transcript_tail(dir / name, kTail256k).lines.empty()) << name;
    EXPECT_FALSE(read_transcript_bytes(dir / name, kTail256k).opened) << name;
    EXPECT_FALSE(transcript_start_time(dir / name)) << name;
  }
  TranscriptFolder folder(dir.path());
  // One reader serves all the entries, so a refused entry must leave it usable for the next.
  TranscriptReader reader(kSessionListTailBytes);
  for (const auto& entry : folder.entries()) {
    // Opens by name relative to the folder's descriptor, a different route from the path-based
    // calls above, which must accept and refuse the same files.
    TranscriptReader::Bytes read = reader.read_at(folder.fd(), entry.name.c_str());
    EXPECT_EQ(read.opened, entry.name == "real.jsonl" || entry.name == "linked.jsonl") << entry.name;
  }
  EXPECT_EQ(read_transcript_tail_256k(dir / "linked.jsonl").at(0)["aiTitle"], "real");
}

TEST(TranscriptTail, LinesThatAreNotJsonAreSkippedAndCarriageReturnsDropped) {
  // Any complete JSON value counts as a line, so the array and the string are kept beside the
  // object. The blank line, the plain words and the cut object at the end are skipped.
  auto lines = parse_json_lines("{\"a\":1}\r\nnot json\n\n[1]\n\"x\"\n{\"cut\":", FirstLine::Keep);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(dump_compact(lines[0]), R"({"a":1})");
  EXPECT_EQ(dump_compact(lines[1]), "[1]");
  EXPECT_EQ(parse_json_lines("{\"a\":1}\n{\"b\":2}", FirstLine::Drop).size(), 1u);
  // Without a line feed the text is all first line, so dropping that leaves nothing.
  EXPECT_TRUE(parse_json_lines("{\"a\":1}", FirstLine::Drop).empty());
}

TEST(TranscriptTail, WalkingTheBytesFromTheEndFindsWhatTheLinesGive) {
  const std::string t = R"({"type":"ai-title","aiTitle":"T","gitBranch":"b"})";
  const std::string p = R"({"type":"last-prompt","lastPrompt":"P"})";
  const std::string texts[] = {"", "\n", t, t + "\n", t + "\r\n", t + "\r", "\n" + t, p + "\n" + t, t + "\n" + p,
                               p + "\r\n\r\n", "x\n" + p + "\nnot json",
                               // Words spelled with escapes of their letters, and escapes that spell none.
                               R"({"type":"ai\u002Dtitle","aiTitle":"T"})"
                               "\n" +
                                   p,
                               R"({"type":"last-prompt","lastPrompt":"\u001b[1mP"})"
                               "\n" +
                                   t,
                               R"({"git\u0042ranch":"b2","type":"\u001b"})"
                               "\n" +
                                   p,
                               R"({"type":"\\u0061i-title","aiTitle":"not escaped"})"
                               "\n" +
                                   p};
  // Whether a title or prompt line was seen is compared apart from its text, because such a line
  // can exist without a usable string.
  auto same = [](const TailFacts& a, const TailFacts& b) {
    return a.ai_title_line == b.ai_title_line && a.ai_title == b.ai_title && a.prompt_line == b.prompt_line &&
           a.last_prompt == b.last_prompt && a.branch == b.branch;
  };
  // The title (the last "ai-title" line's string, else the last "last-prompt" line's) and the
  // last non-empty branch, from every parsed line.
  auto parsed = [](const std::string& text, FirstLine first) {
    std::optional<std::string> ai, prompt, branch;
    for (const Json& line : parse_json_lines(text, first)) {
      const std::string* type = string_member(line, "type");
      // A later title line replaces the earlier title even when it has no string, which clears the
      // value and lets the prompt take over. Branches behave differently: an empty or missing one
      // leaves the earlier branch standing.
      if (type && *type == "ai-title")
        ai = string_member(line, "aiTitle") ? std::optional(*string_member(line, "aiTitle")) : std::nullopt;
      if (type && *type == "last-prompt")
        prompt = string_member(line, "lastPrompt") ? std::optional(*string_member(line, "lastPrompt")) : std::nullopt;
      if (const std::string* b = string_member(line, "gitBranch"); b && !b->empty()) branch = *b;
    }
    return std::pair(ai ? ai : prompt, branch);
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // Lines that hold the pairs a word begins with but not the word, and a long text between.
  all.push_back(p + "\n" + R"({"note":"re-try --prompt xtBz \\u0061 \u001b"})" + "\n" + std::string(100, ' ') + "\n" +
                R"({"a":"-t-p","gitBranch":""})" + "\n");
  // The last title line here has no text, so it cancels the "T" from the first line and no title
  // remains, while branch "b" is kept. With the first line dropped, the branch is gone as well.
  all.push_back(t + "\n" + std::string(5000, 'x') + "\n" + R"({"type":"ai-title"})" + "\n" + "tB-");
  // Runs the same checks with the switch off and on, so both settings must give the same facts.
  for (bool line_walk : {false, true}) {
    testing_seams::g_line_walk_only = line_walk;
    for (const std::string& text : all) {
      for (FirstLine first : {FirstLine::Keep, FirstLine::Drop}) {
        TailFacts facts = scan_tail_bytes(text, first, WantBranch::Yes);
        // Two independent comparisons follow: with the scan over separated lines, field by field,
        // and with the values taken from parsed JSON.
        EXPECT_TRUE(same(facts, scan_tail(raw_lines(text, first), WantBranch::Yes)))
            << text << (first == FirstLine::Drop ? " (first dropped)" : "");
        EXPECT_EQ(std::pair(facts.ai_title ? facts.ai_title : facts.last_prompt, facts.branch), parsed(text, first))
            << text << (first == FirstLine::Drop ? " (first dropped)" : "");
        TailFacts no_branch = scan_tail_bytes(text, first, WantBranch::No);
        EXPECT_TRUE(same(no_branch, scan_tail(raw_lines(text, first), WantBranch::No))) << text;
      }
      EXPECT_EQ(first_timestamp_bytes(text), first_timestamp(raw_lines(text, FirstLine::Keep)));
    }
  }
  // Restores the switch for later tests. The loops above use EXPECT checks only; an ASSERT would
  // leave the test early and skip this line.
  testing_seams::g_line_walk_only = false;
}

TEST(TranscriptStart, TheFirstUsableTimestampWithinTheHeadCounts) {
  EXPECT_EQ(transcript_start_time(test::fixture("sessions/start-from-next-usable-timestamp.jsonl")), 1741064767u);
  test::TempDir dir;
  // The only timestamp sits on a line that the 64 KiB head cuts: it does not parse.
  std::string long_line = R"({"timestamp":"2025-03-04T05:06:07Z","pad":")" + std::string(70000, 'p') + "\"}\n";
  // The 70000 bytes of padding put the closing brace beyond the head, so the timestamp is visible
  // in the bytes but its line is not valid JSON.
  test::write_file(dir / "cut.jsonl", long_line);
  EXPECT_EQ(transcript_start_time(dir / "cut.jsonl"), std::nullopt);
  // One past the head is not read at all.
  test::write_file(dir / "late.jsonl", sized_transcript("{}", 65536) + R"({"timestamp":"2025-03-04T05:06:07Z"})"
                                                                       "\n");
  // The filler ends with a line feed at exactly 65536 bytes, so the timestamp line starts at the
  // first byte past the head.
  EXPECT_EQ(transcript_start_time(dir / "late.jsonl"), std::nullopt);
  EXPECT_EQ(transcript_start_time(dir / "missing.jsonl"), std::nullopt);
}

// Lookups report an unusable value as a null pointer: a number where a string is wanted, or a
// member asked of an array. Callers must check before dereferencing.
TEST(TranscriptMembers, AKeyGivenTwiceCountsByItsLastValue) {
  auto value = parse_json(R"({"type":"user","type":"ai-title","aiTitle":1})");
  ASSERT_TRUE(value);
  ASSERT_NE(string_member(*value, "type"), nullptr);
  EXPECT_EQ(*string_member(*value, "type"), "ai-title");
  EXPECT_EQ(string_member(*value, "aiTitle"), nullptr);
  EXPECT_EQ(json_member(Json::array(), "type"), nullptr);
}

// The list and the feed check lines without building them; they must accept exactly the lines
// the parser accepts and take the same members.
TEST(TranscriptMembers, TheLineScannerAgreesWithTheParser) {
  // Two depths on either side of the nesting limit, where the scanner must stop accepting at the
  // same level as the parser.
  const std::string deep = std::string(512, '[') + std::string(512, ']');
  const std::string too_deep = std::string(513, '[') + std::string(513, ']');
  // No expected results are stored here, because the parser decides whether each line is valid. A
  // new edge case needs only its text. For numbers the exponent alone does not settle the range:
  // 0.000001e313 is 1e307 and fits a double, though its exponent is above 308.
  const char* const lines[] = {
      R"({"type":"ai-title","aiTitle":"T"})",
      R"(  {"type" : "x" , "type":"last-prompt","lastPrompt":"a\nb\u00e9\ud83d\ude00\"\\\/"}  )",
      R"({"type":"user","type":7})",
      R"({"gitBranch":{"type":"nested"},"n":[1,-0.5e+3,0,true,false,null,{}],"s":""})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":+1})",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00x"})",
      R"({"a":"\ud800\u0041"})",
      R"({"a":"\x"})",
      R"({"a":"\u12g4"})",
      R"({"a":tru})",
      R"({"a":nulls})",
      R"({"a":1,})",
      R"({,})",
      R"({"a"})",
      R"({"a":1}})",
      R"([1,2])",
      R"("text")",
      "{\"a\":\"tab\there\"}",
      "\xEF\xBB\xBF{\"type\":\"bom\"}",
      "{\"type\":\"caf\xE9\"}",
      "{\"t\xE9\":1}\xE9",
      "",
      " ",
      "{\"a\":\"unterminated}",
      "[1,]",
      "[]",
      "{}",
      "{\"a\":[]}\r",
      // Long strings, read eight bytes at a time: what stops a run at each place in a word.
      "{\"type\":\"0123456789abcdef\x01tail\"}",
      "{\"type\":\"0123456\x1f\"}",
      "{\"type\":\"0123456789abcde\\\"quoted\\\\ and \\u00e9 after sixteen\"}",
      "{\"type\":\"01234567\"}",
      "{\"type\":\"caf\xC3\xA9 \x7F\x80\xFF bytes past 0x7f are text\"}",
      "{\"type\":\"0123456789abcdefghij",
      // Numbers at the edges of a double: past its range the parser refuses them.
      R"({"type":"t","n":1e999})",
      R"({"type":"t","n":-1E+309})",
      R"({"type":"t","n":[1,{"m":1.7976931348623159e308}]})",
      R"({"type":"t","n":1.7976931348623157e308})",
      R"({"type":"t","n":-1e308})",
      R"({"type":"t","n":1e-999})",
      R"({"type":"t","n":0e99999})",
      R"({"type":"t","n":0.000001e313})",
      R"({"type":"t","n":1e0000000000000000000000000001})",
      R"({"type":"t","n":123456789012345678901234567890})",
  };
  // The order matters: the value found for key i is returned at index i.
  static constexpr std::string_view kKeys[] = {"type", "lastPrompt", "gitBranch"};
  std::vector<std::string> all(std::begin(lines), std::end(lines));
  all.push_back(deep);
  all.push_back(too_deep);
  all.push_back(R"({"type":"t","n":1)" + std::string(308, '0') + "}");  // 1e308 in 309 digits
  // Twice 10 to the 308th is above the largest double, about 1.797e308, so this number is out of
  // range without having an exponent.
  all.push_back(R"({"type":"t","n":2)" + std::string(308, '0') + "}");
  all.push_back(R"({"type":"t","n":-9)" + std::string(400, '9') + ".5}");
  // The same vector is passed for each line, so a value left over from an earlier line would show
  // up as a mismatch.
  std::vector<std::optional<std::string>> values;
  for (const std::string& line : all) {
    auto parsed = parse_raw_line(line);
    bool scanned = scan_json_line(line, kKeys, values);
    // Stops at the first disagreement, since the values are worth comparing only when both sides
    // accept the line.
    ASSERT_EQ(scanned, parsed.has_value()) << line;
    if (!parsed) continue;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      const std::string* want = string_member(*parsed, kKeys[i]);
      // A key that is missing, or whose last value is not a string, must come back empty:
      // {"type":"user","type":7} gives no type, not "user".
      EXPECT_EQ(values[i], want ? std::optional(*want) : std::nullopt) << line << " " << kKeys[i];
    }
  }
}

}  // namespace
}  // namespace vellomar
