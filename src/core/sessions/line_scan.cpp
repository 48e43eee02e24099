// Checking a transcript line as JSON without building it, and the fast searches that decide
// which lines are worth checking at all.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>
#include <span>

#include "core/base/text.hpp"
#include "core/sessions/scanning.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

using sessions_detail::AsciiSet;
using sessions_detail::PairsWanted;

namespace {

// The first byte from `p` on that ends a run of plain string text (a quote, a backslash or a
// control character), else `end`; eight bytes at a time while none of them does.
const char* plain_run_end(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t quotes = word ^ (kOnes * '"');
    const std::uint64_t backslashes = word ^ (kOnes * '\\');
    // Each term has a high bit set exactly when some byte is zero (the first two) or below 0x20.
    const std::uint64_t stops =
        ((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes) | ((word - kOnes * 0x20) & ~word);
    if (stops & kHighs) break;
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks one line as JSON the way parse_json accepts it (one value, whitespace around it, a
// UTF-8 byte order mark at the start, at most 512 nested containers, \u escapes with whole
// surrogate pairs, numbers that a double holds) without building it, and picks out the
// top-level string members asked for. Bytes that are not UTF-8 can only stand inside strings
// here (anywhere else the line is no JSON either way), so the line need not be decoded first:
// only the values taken are.
class LineScanner {
 public:
  LineScanner(std::string_view raw, std::span<const std::string_view> keys,
              std::vector<std::optional<std::string>>& values)
      : m_p(raw.data()), m_end(raw.data() + raw.size()), m_keys(keys), m_values(values) {}

  bool valid() {
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    skip_space();
    if (!value(0, true)) return false;
    skip_space();
    return m_p == m_end;
  }

 private:
  static constexpr int kMaxDepth = 512;
  static constexpr std::size_t kDoubleMaxDigits = 309;

  void skip_space() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }

  bool value(int depth, bool top) {
    if (m_p == m_end) return false;
    switch (*m_p) {
      case '{':
        return object(depth + 1, top);
      case '[':
        return array(depth + 1);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
    m_p += word.size();
    return true;
  }

  bool digits() {
    const char* start = m_p;
    while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
    return m_p > start;
  }

  bool number() {
    const char* start = m_p;
    if (m_p < m_end && *m_p == '-') ++m_p;
    if (m_p == m_end) return false;
    const char* whole = m_p;
    if (*m_p == '0')
      ++m_p;
    else if (!digits())
      return false;
    const auto whole_digits = static_cast<std::size_t>(m_p - whole);
    if (m_p < m_end && *m_p == '.') {
      ++m_p;
      if (!digits()) return false;
    }
    bool exponent = false;
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
      exponent = true;
      ++m_p;
      if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
      if (!digits()) return false;
    }
    // The parser refuses a number beyond what a double holds (1e999), and so must the scanner:
    // such a number is left to the parser's own verdict. Only a number with an exponent or with
    // more whole digits than DBL_MAX has (309) can lie there.
    if (exponent || whole_digits >= kDoubleMaxDigits) {
      return parse_json(std::string_view(start, static_cast<std::size_t>(m_p - start))).has_value();
    }
    return true;
  }

  std::optional<unsigned> hex4() {
    if (m_end - m_p < 4) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(*m_p++);
      if (digit < 0) return std::nullopt;
      v = (v << 4) | static_cast<unsigned>(digit);
    }
    return v;
  }

  // A string; its text into `out` when asked for (escapes resolved, then decoded lossily).
  bool string(std::string* out) {
    ++m_p;  // the opening quote
    for (;;) {
      const char* run = m_p;
      m_p = plain_run_end(m_p, m_end);
      if (out) out->append(run, static_cast<std::size_t>(m_p - run));
      if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
      if (*m_p == '"') {
        ++m_p;
        if (out && !is_valid_utf8(*out)) *out = lossy_utf8(*out);
        return true;
      }
      if (++m_p == m_end) return false;  // past the backslash
      char e = *m_p++;
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return false;
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return false;
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return false;
            m_p += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          if (out) append_utf8(*out, *cp);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += plain;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++m_p;
    skip_space();
    if (m_p < m_end && *m_p == ']') {
      ++m_p;
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(depth, false)) return false;
      skip_space();
      if (m_p == m_end) return false;
      if (*m_p == ']') {
        ++m_p;
        return true;
      }
      if (*m_p++ != ',') return false;
    }
  }

  bool object(int depth, bool top) {
    if (depth > kMaxDepth) return false;
    ++m_p;
    skip_space();
    if (m_p < m_end && *m_p == '}') {
      ++m_p;
      return true;
    }
    std::string key;
    for (;;) {
      skip_space();
      if (m_p == m_end || *m_p != '"') return false;
      key.clear();
      if (!string(&key)) return false;
      skip_space();
      if (m_p == m_end || *m_p++ != ':') return false;
      skip_space();
      // A key given twice counts by its last value, as json_member reads it.
      std::size_t wanted = top ? wanted_index(key) : m_keys.size();
      if (wanted < m_keys.size() && m_p < m_end && *m_p == '"') {
        std::string text;
        if (!string(&text)) return false;
        m_values[wanted] = std::move(text);
      } else {
        if (wanted < m_keys.size()) m_values[wanted].reset();
        if (!value(depth, false)) return false;
      }
      skip_space();
      if (m_p == m_end) return false;
      if (*m_p == '}') {
        ++m_p;
        return true;
      }
      if (*m_p++ != ',') return false;
    }
  }

  std::size_t wanted_index(const std::string& key) const {
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      if (m_keys[i] == key) return i;
    }
    return m_keys.size();
  }

  const char* m_p;
  const char* m_end;
  std::span<const std::string_view> m_keys;
  std::vector<std::optional<std::string>>& m_values;
};

bool wanted_pair_at(const char* p, PairsWanted wanted) {
  return (p[0] == '-' && ((wanted.ai_title && p[1] == 't') || (wanted.last_prompt && p[1] == 'p'))) ||
         (wanted.git_branch && p[0] == 't' && p[1] == 'B') || (wanted.escape && p[0] == '\\' && p[1] == 'u');
}

}  // namespace

bool scan_json_line(std::string_view raw, std::span<const std::string_view> keys,
                    std::vector<std::optional<std::string>>& values) {
  values.assign(keys.size(), std::nullopt);
  LineScanner scanner(raw, keys, values);
  if (scanner.valid()) return true;
  values.assign(keys.size(), std::nullopt);
  return false;
}

namespace sessions_detail {

// (Escapes of other characters, such as the \u001b of terminal colours, cannot make such a
// word; an invalid escape makes no JSON.)
bool escapes_any(std::string_view raw, AsciiSet chars) {
  if (chars.empty()) return false;
  const char* p = raw.data();
  const char* end = p + raw.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p))))) {
    if (end - p >= 6 && p[1] == 'u') {
      unsigned code = 0;
      bool hex = true;
      for (int i = 2; i < 6 && hex; ++i) {
        int digit = hex_digit(p[i]);
        hex = digit >= 0;
        code = code * 16 + static_cast<unsigned>(digit);
      }
      if (hex && chars.has(code)) return true;
    }
    p += 2;  // an escaped character is passed over whole
    if (p >= end) break;
  }
  return false;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// The highest i <= top with a wanted pair at data[i], data[i + 1] (both readable), else -1;
// 32 places at a time.
__attribute__((target("avx2"))) std::ptrdiff_t last_wanted_pair(const char* data, std::ptrdiff_t top,
                                                                PairsWanted wanted) {
  const __m256i dash = _mm256_set1_epi8('-'), t = _mm256_set1_epi8('t'), p = _mm256_set1_epi8('p'),
                big_b = _mm256_set1_epi8('B'), backslash = _mm256_set1_epi8('\\'), u = _mm256_set1_epi8('u');
  const __m256i want_t = _mm256_set1_epi8(wanted.ai_title ? char(-1) : 0),
                want_p = _mm256_set1_epi8(wanted.last_prompt ? char(-1) : 0),
                want_b = _mm256_set1_epi8(wanted.git_branch ? char(-1) : 0),
                want_u = _mm256_set1_epi8(wanted.escape ? char(-1) : 0);
  std::ptrdiff_t i = top;
  for (; i >= 31; i -= 32) {
    const char* at = data + i - 31;
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i second_t = _mm256_and_si256(_mm256_cmpeq_epi8(second, t), want_t);
    const __m256i second_p = _mm256_and_si256(_mm256_cmpeq_epi8(second, p), want_p);
    __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(first, dash), _mm256_or_si256(second_t, second_p));
    hits = _mm256_or_si256(
        hits,
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, t), _mm256_cmpeq_epi8(second, big_b)), want_b));
    hits = _mm256_or_si256(
        hits,
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, backslash), _mm256_cmpeq_epi8(second, u)), want_u));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
    if (mask) return i - 31 + (31 - __builtin_clz(mask));
  }
  for (; i >= 0; --i) {
    if (wanted_pair_at(data + i, wanted)) return i;
  }
  return -1;
}

bool pair_search_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available && !testing_seams::g_line_walk_only;
}
#else
bool pair_search_available() { return false; }

std::ptrdiff_t last_wanted_pair(const char* data, std::ptrdiff_t top, PairsWanted wanted) {
  for (std::ptrdiff_t i = top; i >= 0; --i) {
    if (wanted_pair_at(data + i, wanted)) return i;
  }
  return -1;
}
#endif

}  // namespace sessions_detail

}  // namespace vellomar
