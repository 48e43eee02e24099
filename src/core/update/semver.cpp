/*
 * Parses version texts into SemVer and orders two of them. parse_semver cuts off the build
 * metadata, then the pre-release part, and splits the rest into three numbers, checking each
 * piece. compare_semver relies on those checks, because numbers are compared as digit strings and
 * leading zeros would upset the order. read_manifest uses that order to decide whether a release
 * is newer.
 */
#include <algorithm>

#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A number without leading zeros ("0" itself is fine).
bool is_number(std::string_view s) { return is_digits(s) && (s.size() == 1 || s[0] != '0'); }

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks refuse the empty
// one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = s.find(sep, pos);
    out.push_back(s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// Without leading zeros the longer number is the larger, so 10 beats 9 by length alone. Nothing is
// converted, so nothing can overflow.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(std::string_view a, std::string_view b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) return compare_numbers(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  SemVer v;
  // The build part is cut first because it may hold a hyphen: in "1.0.0+a-b" the search for '-'
  // would otherwise find a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // "01" is refused here but "01a" is not; build metadata may hold either.
      if (!is_identifier(part) || (is_digits(part) && !is_number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (auto part : core) {
    if (!is_number(part)) return std::nullopt;
  }
  v.major = std::string(core[0]);
  v.minor = std::string(core[1]);
  v.patch = std::string(core[2]);
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // A version with a pre-release part ranks below the same version without one.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // The first differing identifier decides: rc.2 ranks below rc.10, since 2 and 10 compare as
  // numbers. When the shared ones are equal the shorter list ranks lower, so alpha comes before
  // alpha.1.
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifiers(a.pre[i], b.pre[i])) return c;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace vellomar::update
