#pragma once
// The scanner's insides, which only this area's units (and its tests) see: the raw line
// splitter and the line check without parsing, and what the line scanner and the walk from a
// transcript's end share: ASCII character sets, the search for \u escapes, the search for the
// byte pairs that start the words the walk looks for, and the walk's own state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/sessions.hpp"

namespace vellomar {

// Whether the raw line is one JSON value as parse_json reads it (after lossy decoding), checked
// without building it; `values` gets, for each key, the line's last top-level member of that
// name when it is a string (decoded lossily), else none.
bool scan_json_line(std::string_view raw, std::span<const std::string_view> keys,
                    std::vector<std::optional<std::string>>& values);

// The raw lines of bytes read from a transcript ("\r" before "\n" dropped), not yet parsed.
std::vector<std::string_view> raw_lines(std::string_view bytes, FirstLine first);
// Parses one raw line (decoded lossily first); none when it is not JSON.
std::optional<Json> parse_raw_line(std::string_view raw);

namespace testing_seams {
// Makes the walk from the end split every line, as it does where no vector search is at hand.
inline bool g_line_walk_only = false;
}  // namespace testing_seams

}  // namespace vellomar

namespace vellomar::sessions_detail {

// A set of ASCII characters.
class AsciiSet {
 public:
  constexpr AsciiSet() = default;
  constexpr explicit AsciiSet(std::string_view chars) {
    for (char c : chars) m_bits[(c >> 6) & 1] |= std::uint64_t{1} << (c & 63);
  }
  constexpr AsciiSet operator|(AsciiSet other) const {
    AsciiSet out;
    out.m_bits[0] = m_bits[0] | other.m_bits[0];
    out.m_bits[1] = m_bits[1] | other.m_bits[1];
    return out;
  }
  constexpr bool empty() const { return (m_bits[0] | m_bits[1]) == 0; }
  constexpr bool has(unsigned code) const { return code < 128 && (m_bits[code >> 6] >> (code & 63)) & 1; }

 private:
  std::uint64_t m_bits[2] = {0, 0};
};

// Whether the line holds a \u escape of one of the characters: the only way a line can spell a
// key or value made of them without holding it as it stands.
bool escapes_any(std::string_view raw, AsciiSet chars);

// Which byte pairs can start a word the title-and-branch walk looks for.
struct PairsWanted {
  bool ai_title = false;     // "-t" of "ai-title"
  bool last_prompt = false;  // "-p" of "last-prompt"
  bool git_branch = false;   // "tB" of "gitBranch"
  bool escape = false;       // "\u", an escape that may spell one of them
};

// Whether the vector search below is at hand (and not turned off by the test seam).
bool pair_search_available();
// The highest i <= top with a wanted pair at data[i], data[i + 1] (both readable), else -1.
std::ptrdiff_t last_wanted_pair(const char* data, std::ptrdiff_t top, PairsWanted wanted);

// The title-and-branch scan, fed lines from the last one back.
class TailScan {
 public:
  explicit TailScan(WantBranch want) : m_need_branch(want == WantBranch::Yes) {}

  bool done() const { return !m_need_ai && !m_need_prompt && !m_need_branch; }

  void visit(std::string_view raw);

  // The pairs a line must hold to be worth visiting now.
  PairsWanted pairs() const { return {m_need_ai, m_need_prompt, m_need_branch, !done()}; }

  // Whether the pair found at `at` starts a word still looked for (or an escape of one of its
  // letters), the bytes [0, end) being the line's region.
  bool starts_word(std::string_view bytes, std::size_t at) const;

  TailFacts facts;

 private:
  static constexpr std::string_view kKeys[] = {"type", "aiTitle", "lastPrompt", "gitBranch"};
  static constexpr AsciiSet kAiTitle{"ai-title"}, kLastPrompt{"last-prompt"}, kGitBranch{"gitBranch"};

  // What an escape must spell for a line to matter still: a type of "ai-title" or
  // "last-prompt", or the key "gitBranch". (A line that holds its type as it stands is found
  // by the word itself, whatever its other keys spell.)
  AsciiSet needed_chars() const {
    AsciiSet chars;
    if (m_need_ai) chars = chars | kAiTitle;
    if (m_need_prompt) chars = chars | kLastPrompt;
    if (m_need_branch) chars = chars | kGitBranch;
    return chars;
  }

  bool m_need_ai = true, m_need_prompt = true, m_need_branch;
  std::vector<std::optional<std::string>> m_values;
};

}  // namespace vellomar::sessions_detail
