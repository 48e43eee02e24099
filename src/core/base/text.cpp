/*
 * Trims, splits, joins and lower-cases UTF-8 text. Trimming and splitting return views into the
 * caller's text, which must outlive them, while ascii_lower and join build new strings. trim
 * decodes forward from the front and leaves the back to trim_end, which steps backwards one
 * character at a time.
 */
#include "core/base/text.hpp"

#include <cstdint>

namespace vellomar {

namespace {

bool is_space_code_point(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Whether the character that ends just before `end` is white space; gives where it starts.
bool space_before(std::string_view s, std::size_t end, std::size_t& start) {
  // Steps back over at most three continuation bytes, since a UTF-8 character has at most four
  // bytes.
  start = end - 1;
  while (start > 0 && end - start < 4 && is_utf8_continuation(s[start])) --start;
  std::uint32_t cp;
  // The decoded character must reach exactly to `end`. For a space followed by a stray 0x80 the
  // length is 1, not 2, so nothing is trimmed.
  return decode_utf8(s, start, cp) == end - start && is_space_code_point(cp);
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t cp;
    std::size_t len = decode_utf8(text, begin, cp);
    if (!is_space_code_point(cp)) break;
    begin += len;
  }
  return trim_end(text.substr(begin));
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t start; end > 0 && space_before(text, end, start);) end = start;
  return text.substr(0, end);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, stop - start);
    // The last piece, with no line feed after it, keeps its carriage return: "a\r\nb\r" gives "a"
    // and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace vellomar
