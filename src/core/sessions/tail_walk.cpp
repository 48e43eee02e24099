// The walk from a transcript's end for its title and branch, and the walk from its start for
// its first timestamp, splitting lines only as far as the answer needs.
#include <cstring>
#include <tuple>

#include "core/sessions/scanning.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

using sessions_detail::last_wanted_pair;
using sessions_detail::pair_search_available;
using sessions_detail::TailScan;

namespace {

// Whether the line holds the word, looked for by its byte at `anchor`, one that is rare in
// transcripts.
bool contains_by(std::string_view raw, std::string_view word, std::size_t anchor) {
  if (raw.size() < word.size()) return false;
  const char* begin = raw.data() + anchor;
  const char* last = raw.data() + raw.size() - (word.size() - anchor);  // the last place the anchor can be
  for (const char* p = begin; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, word[anchor], static_cast<std::size_t>(last - p) + 1));
    if (!p) return false;
    if (std::memcmp(p - anchor, word.data(), word.size()) == 0) return true;
  }
  return false;
}

// Which of the two title words a line spells out, found from its dashes in one pass.
struct TitleWords {
  bool ai_title = false;
  bool last_prompt = false;
};

TitleWords title_words(std::string_view raw) {
  TitleWords found;
  const char* begin = raw.data();
  const char* end = begin + raw.size();
  for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end - p))));
       ++p) {
    std::string_view before(begin, static_cast<std::size_t>(p - begin));
    std::string_view after(p + 1, static_cast<std::size_t>(end - p - 1));
    if (before.ends_with("ai") && after.starts_with("title")) found.ai_title = true;
    if (before.ends_with("last") && after.starts_with("prompt")) found.last_prompt = true;
  }
  return found;
}

}  // namespace

namespace sessions_detail {

void TailScan::visit(std::string_view raw) {
  bool worth = m_need_branch && contains_by(raw, "gitBranch", 3);
  if (!worth && (m_need_ai || m_need_prompt)) {
    TitleWords words = title_words(raw);
    worth = (m_need_ai && words.ai_title) || (m_need_prompt && words.last_prompt);
  }
  if (!worth && !escapes_any(raw, needed_chars())) return;
  if (!scan_json_line(raw, kKeys, m_values)) return;
  const auto& [type, title, prompt, branch] = std::tie(m_values[0], m_values[1], m_values[2], m_values[3]);
  if (type && m_need_ai && *type == "ai-title") {
    m_need_ai = false;
    facts.ai_title_line = true;
    if (title) {
      facts.ai_title = *title;
      m_need_prompt = false;  // an AI title is used before any prompt
    }
  }
  if (type && m_need_prompt && *type == "last-prompt") {
    m_need_prompt = false;
    facts.prompt_line = true;
    facts.last_prompt = prompt;
  }
  if (m_need_branch && branch && !branch->empty()) {
    facts.branch = *branch;
    m_need_branch = false;
  }
}

bool TailScan::starts_word(std::string_view bytes, std::size_t at) const {
  auto spells = [&](std::string_view word, std::size_t offset) {
    return at >= offset && bytes.size() - (at - offset) >= word.size() &&
           bytes.substr(at - offset, word.size()) == word;
  };
  switch (bytes[at]) {
    case '-':
      return (m_need_ai && spells("ai-title", 2)) || (m_need_prompt && spells("last-prompt", 4));
    case 't':
      return m_need_branch && spells("gitBranch", 2);
    default:
      return escapes_any(bytes.substr(at, 6), needed_chars());
  }
}

}  // namespace sessions_detail

namespace {

// The first usable timestamp of one line, if it has one.
std::optional<std::uint64_t> line_timestamp(std::string_view raw, std::vector<std::optional<std::string>>& values) {
  static constexpr std::string_view kKeys[] = {"timestamp"};
  // Checking the line costs about what a search for the word in it would: no pre-filter.
  if (raw.empty() || !scan_json_line(raw, kKeys, values) || !values[0]) return std::nullopt;
  return parse_timestamp(*values[0]);
}

}  // namespace

// The same lines as raw_lines gives, walked from the end and split only as far as needed.
TailFacts scan_tail_bytes(std::string_view bytes, FirstLine first, WantBranch want) {
  TailScan scan(want);
  if (bytes.empty()) return scan.facts;
  std::size_t end = bytes.size();
  bool terminated = false;  // the line ends in "\n"
  if (bytes[end - 1] == '\n') {
    --end;
    terminated = true;
  }
  if (pair_search_available()) {
    // Lines that hold none of the pairs the words begin with are passed over unsplit: visit()
    // would leave each of them, since every word it looks for holds such a pair.
    std::ptrdiff_t top = static_cast<std::ptrdiff_t>(end) - 2;  // the last place a pair can start
    while (!scan.done() && top >= 0) {
      const std::ptrdiff_t at = last_wanted_pair(bytes.data(), top, scan.pairs());
      if (at < 0) break;
      const auto place = static_cast<std::size_t>(at);
      if (!scan.starts_word(bytes.substr(0, end), place)) {
        top = at - 1;
        continue;
      }
      const void* after = std::memchr(bytes.data() + place, '\n', end - place);
      const void* before = place ? ::memrchr(bytes.data(), '\n', place) : nullptr;
      const std::size_t stop = after ? static_cast<std::size_t>(static_cast<const char*>(after) - bytes.data()) : end;
      const std::size_t start =
          before ? static_cast<std::size_t>(static_cast<const char*>(before) - bytes.data()) + 1 : 0;
      if (start == 0 && first == FirstLine::Drop) break;
      std::string_view line = bytes.substr(start, stop - start);
      if ((after || terminated) && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      scan.visit(line);
      if (!before) break;
      end = start - 1;
      terminated = true;
      top = static_cast<std::ptrdiff_t>(end) - 2;
    }
    return scan.facts;
  }
  while (!scan.done()) {
    const void* hit = end ? ::memrchr(bytes.data(), '\n', end) : nullptr;
    std::size_t start = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) + 1 : 0;
    std::string_view line = bytes.substr(start, end - start);
    if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start == 0 && first == FirstLine::Drop) break;
    scan.visit(line);
    if (!hit) break;
    end = start - 1;
    terminated = true;
  }
  return scan.facts;
}

std::optional<std::uint64_t> first_timestamp_bytes(std::string_view bytes) {
  std::vector<std::optional<std::string>> values;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    std::string_view line = bytes.substr(start, stop - start);
    if (hit && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto secs = line_timestamp(line, values)) return secs;
    if (!hit) break;
    start = stop + 1;
  }
  return std::nullopt;
}

}  // namespace vellomar
