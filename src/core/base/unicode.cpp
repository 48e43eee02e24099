/*
 * Lower-cases text and classifies code points by binary search, which relies on the generated
 * tables being sorted. unicode_lower decodes one character at a time and tries ASCII, then the
 * mappings to several code points, then the single ones; a character found in none is kept.
 */
#include "core/base/unicode.hpp"

#include <algorithm>

#include "core/base/unicode_tables.hpp"
#include "core/base/utf8.hpp"

namespace vellomar {

std::string unicode_lower(std::string_view text) {
  using namespace unicode_tables;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    i += decode_utf8(text, i, cp);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
      continue;
    }
    const LowerMulti* multi_end = kLowerMulti + kLowerMultiCount;
    const LowerMulti* multi =
        std::lower_bound(kLowerMulti, multi_end, cp, [](const LowerMulti& m, std::uint32_t v) { return m.from < v; });
    if (multi != multi_end && multi->from == cp) {
      // Slots holding 0 are skipped, so a mapping may fill only part of the array.
      for (std::uint32_t to : multi->to)
        if (to) append_utf8(out, to);
      continue;
    }
    const LowerPair* single_end = kLowerSingle + kLowerSingleCount;
    const LowerPair* single =
        std::lower_bound(kLowerSingle, single_end, cp, [](const LowerPair& p, std::uint32_t v) { return p.from < v; });
    append_utf8(out, single != single_end && single->from == cp ? single->to : cp);
  }
  return out;
}

bool is_alphanumeric_code_point(std::uint32_t cp) {
  using namespace unicode_tables;
  const Range* end = kAlnum + kAlnumCount;
  const Range* found = std::upper_bound(kAlnum, end, cp, [](std::uint32_t v, const Range& r) { return v < r.first; });
  // The search gives the first range starting after `cp`, so only the one before it can hold `cp`;
  // with none before, `cp` lies below the table.
  if (found == kAlnum) return false;
  --found;
  return cp <= found->last;
}

bool is_word_code_point(std::uint32_t cp) { return cp == '_' || cp == '-' || is_alphanumeric_code_point(cp); }

}  // namespace vellomar
