// Texts taken from transcripts, cut for display, and their timestamps.
#include <algorithm>

#include "core/base/text.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The limit counts only the kept text, so a cut result can run one character past it with the
// ellipsis. White space left at the cut is dropped so that the ellipsis follows a word directly.
std::string shorten(std::string_view text, std::size_t limit) {
  std::string_view kept = first_chars(text, limit);
  if (kept.size() == text.size()) return std::string(text);
  std::string out(trim_end(kept));
  out += kEllipsis;
  return out;
}

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day at a year's end; January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// A decimal field with an optional sign in front.
std::optional<std::int64_t> decimal_field(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  // An empty field or a lone sign is no number.
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string cut_text(std::string_view text) { return shorten(trim(text), 280); }

std::string cut_line(std::string_view text, std::size_t limit) {
  // Trimming comes first, so line breaks at the ends vanish instead of becoming spaces.
  std::string flat(trim(text));
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return shorten(flat, limit);
}

// Fields are read at fixed offsets, as in "2024-05-01T12:30:45"; the separators are not compared,
// and anything after the nineteenth byte is ignored.
std::optional<std::uint64_t> parse_timestamp(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  auto year = decimal_field(text.substr(0, 4));
  auto month = decimal_field(text.substr(5, 2));
  auto day = decimal_field(text.substr(8, 2));
  auto hour = decimal_field(text.substr(11, 2));
  auto minute = decimal_field(text.substr(14, 2));
  auto second = decimal_field(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::int64_t secs = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // A time before 1970 would wrap to a huge value in the unsigned cast: 1969-12-31T23:59:59 gives
  // -1.
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

}  // namespace vellomar
