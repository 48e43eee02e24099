// Unicode helpers for comparing names: a lenient UTF-8 decoder, lower-casing and the letter or
// digit test, over the tables that unicode_tables.py generates.
#include <algorithm>

#include "core/maps/maps.hpp"
#include "core/maps/unicode_tables.hpp"
#include "core/maps/utf8.hpp"

namespace vellomar {

namespace {

// Turns bytes into code points and back, and looks code points up for lower-casing and for the
// letter or digit test. decode_utf8 is the base of both text functions: it moves on by at least
// one byte and stays within the text, so their loops end on malformed input too. They write
// through append_utf8, which does not check its argument and so relies on getting decoded values,
// table entries or U+FFFD. The lookups are binary searches and need the tables sorted by code
// point.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

namespace maps_detail {

// The position must lie inside the text, because its byte is read without a test.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  cp = 0xFFFD;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t want;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    want = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    want = 3;
    // Some first bytes narrow the second: E0 and F0 exclude forms longer than needed, ED excludes
    // the surrogates, and F4 excludes values above U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    want = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  // The shift leaves the payload bits of the first byte. For E2 82 AC the length is 3 and the mask
  // 0x0F, so the value grows from 0x2 to 0x82 and then to 0x20AC.
  std::uint32_t value = c & (0x7F >> want);
  // An invalid sequence is replaced as one unit up to the first byte that cannot continue it.
  for (std::size_t k = 1; k < want; ++k) {
    if (i + k >= s.size()) return k;
    unsigned char next = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    // The byte that does not fit is left for the next call: in E2 41 the first call reports one
    // bad byte and the second gives "A".
    if (next < lo || next > hi) return k;
    value = (value << 6) | (next & 0x3F);
  }
  cp = value;
  return want;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp;
    std::size_t len = decode_utf8(bytes, i, cp);
    // The code point alone cannot tell a real U+FFFD from a decoding error; the length and the
    // three bytes can.
    if (cp == 0xFFFD && !(len == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD"))
      append_utf8(out, 0xFFFD);
    else
      out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace maps_detail

std::string unicode_lower(std::string_view text) {
  using namespace unicode_tables;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    i += maps_detail::decode_utf8(text, i, cp);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
      continue;
    }
    const LowerMulti* multi_end = kLowerMulti + kLowerMultiCount;
    const LowerMulti* multi =
        std::lower_bound(kLowerMulti, multi_end, cp, [](const LowerMulti& m, std::uint32_t v) { return m.from < v; });
    if (multi != multi_end && multi->from == cp) {
      // Zeros fill up the shorter expansions and are not written.
      for (std::uint32_t to : multi->to)
        if (to) append_utf8(out, to);
      continue;
    }
    const LowerPair* single_end = kLowerSingle + kLowerSingleCount;
    const LowerPair* single =
        std::lower_bound(kLowerSingle, single_end, cp, [](const LowerPair& p, std::uint32_t v) { return p.from < v; });
    // A code point found in neither table stays as it is.
    append_utf8(out, single != single_end && single->from == cp ? single->to : cp);
  }
  return out;
}

bool is_alphanumeric_code_point(std::uint32_t cp) {
  using namespace unicode_tables;
  const Range* end = kAlnum + kAlnumCount;
  // This finds the first range that starts after the code point, so the one before it is the
  // single candidate, provided the ranges do not overlap. With ranges 10 to 20 and 30 to 40, the
  // value 25 steps back to the first and fails its upper end.
  const Range* found = std::upper_bound(kAlnum, end, cp, [](std::uint32_t v, const Range& r) { return v < r.first; });
  if (found == kAlnum) return false;
  --found;
  return cp <= found->last;
}

bool is_word_code_point(std::uint32_t cp) { return cp == '_' || cp == '-' || is_alphanumeric_code_point(cp); }

}  // namespace vellomar
