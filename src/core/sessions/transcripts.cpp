#include <dirent.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <tuple>

#include "core/base/home.hpp"
#include "core/base/inside.hpp"
#include "core/base/text.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The text's first `count` characters (Unicode scalar values), or the whole text when shorter.
std::string_view first_chars(std::string_view text, std::size_t count, bool& cut) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == count) {
      cut = true;
      return text.substr(0, i);
    }
    ++seen;
  }
  cut = false;
  return text;
}

// White space removed at the end only.
std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string shorten(std::string_view text, std::size_t limit) {
  bool cut = false;
  std::string_view kept = first_chars(text, limit, cut);
  if (!cut) return std::string(text);
  std::string out(trim_end(kept));
  out += kEllipsis;
  return out;
}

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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the line holds a \u escape of one of the characters: the only way a line can spell a
// key or value made of them without holding it as it stands. (Escapes of other characters, such
// as the \u001b of terminal colours, cannot make such a word; an invalid escape makes no JSON.)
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

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A decimal field with an optional sign in front.
std::optional<std::int64_t> decimal_field(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

ssize_t pread_retrying(int fd, char* buffer, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Appends what lies from `offset` to the end of the file; a read error ends the reading and
// keeps what came before it. `expected` (the size the file had) sizes the buffer once, so that
// a usual read needs no growing; a file that grew meanwhile is read on to its new end, by at most
// `growth` bytes.
void read_to_end(int fd, off_t offset, std::string& out, std::uint64_t expected, std::size_t growth) {
  std::size_t at = out.size();
  const std::size_t most = at + static_cast<std::size_t>(expected) + growth;
  out.resize(at + static_cast<std::size_t>(expected));
  while (at < out.size()) {
    ssize_t n = pread_retrying(fd, out.data() + at, out.size() - at, offset);
    if (n <= 0) {
      out.resize(at);
      return;
    }
    at += static_cast<std::size_t>(n);
    offset += n;
  }
  char more[4096];
  while (out.size() < most) {
    ssize_t n = pread_retrying(fd, more, std::min(sizeof more, most - out.size()), offset);
    if (n <= 0) return;
    out.append(more, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Only a regular file is read as a transcript: a link to a device would never end and a named
// pipe would wait for a writer. The open itself does not block, whatever the name stands for,
// and the kind is checked on the open file. -1 for anything else.
int checked_open(int fd, std::uint64_t* size) {
  if (fd < 0) return -1;
  auto info = stat_regular(fd);
  if (!info) {
    ::close(fd);
    return -1;
  }
  if (size) *size = static_cast<std::uint64_t>(std::max<off_t>(info->st_size, 0));
  return fd;
}

int open_transcript(const fs::path& path, std::uint64_t* size = nullptr) {
  return checked_open(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), size);
}

// The head: at most its first bytes with one read call; none when that read fails.
std::optional<std::string> read_head(int fd) {
  std::string head(kTranscriptHeadBytes, '\0');
  ssize_t n = pread_retrying(fd, head.data(), head.size(), 0);
  if (n < 0) return std::nullopt;
  head.resize(static_cast<std::size_t>(n));
  return head;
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
      char c = *m_p++;
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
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

}  // namespace

bool scan_json_line(std::string_view raw, std::span<const std::string_view> keys,
                    std::vector<std::optional<std::string>>& values) {
  values.assign(keys.size(), std::nullopt);
  LineScanner scanner(raw, keys, values);
  if (scanner.valid()) return true;
  values.assign(keys.size(), std::nullopt);
  return false;
}

// ---- texts ----

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0)
      len = 3, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      len = 3;
    else if (c == 0xED)
      len = 3, hi = 0x9F;
    else if (c == 0xF0)
      len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4)
      len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid start of a sequence is replaced as one.
    std::size_t good = 1;
    if (i + 1 < n && b[i + 1] >= lo && b[i + 1] <= hi) {
      good = 2;
      while (good < len && i + good < n && is_continuation(b[i + good])) ++good;
    }
    if (good == len)
      out.append(bytes.substr(i, len));
    else
      out += kReplacement;
    i += good;
  }
  return out;
}

std::string cut_text(std::string_view text) { return shorten(trim(text), 280); }

std::string cut_line(std::string_view text, std::size_t limit) {
  std::string flat(trim(text));
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return shorten(flat, limit);
}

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
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

// ---- where transcripts lie ----

std::string transcript_folder_name(std::string_view project_path) {
  std::string decoded = lossy_utf8(project_path);
  std::string name;
  name.reserve(decoded.size());
  for (char ch : decoded) {
    auto c = static_cast<unsigned char>(ch);
    if (is_continuation(c)) continue;  // one "-" for the whole character
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    name += keep ? ch : '-';
  }
  return name;
}

std::optional<fs::path> transcript_folder(std::string_view project_path) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".claude" / "projects" / transcript_folder_name(project_path);
}

std::optional<std::uint64_t> modified_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

void TranscriptFolder::DirCloser::operator()(void* dir) const { ::closedir(static_cast<DIR*>(dir)); }

TranscriptFolder::TranscriptFolder(const fs::path& folder) : m_dir(::opendir(folder.c_str())) {
  if (!m_dir) return;
  DIR* dir = static_cast<DIR*>(m_dir.get());
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;  // the end, or an entry that cannot be read: what was listed stays
    std::string_view name(entry->d_name);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || st.st_mtim.tv_sec < 0) continue;
    m_entries.push_back({std::string(name), static_cast<std::uint64_t>(st.st_mtim.tv_sec)});
  }
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
}

TranscriptFolder::~TranscriptFolder() = default;

int TranscriptFolder::fd() const { return m_dir ? ::dirfd(static_cast<DIR*>(m_dir.get())) : -1; }

std::vector<TranscriptFile> list_transcripts(const fs::path& folder) {
  TranscriptFolder open(folder);
  std::vector<TranscriptFile> found;
  found.reserve(open.entries().size());
  for (const auto& entry : open.entries()) found.push_back({folder / entry.name, entry.modified});
  return found;
}

std::string session_id_of(const fs::path& transcript) { return lossy_utf8(transcript.stem().native()); }

// ---- reading ----

std::vector<std::string_view> raw_lines(std::string_view bytes, FirstLine first) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  bool skip = first == FirstLine::Drop;
  while (start < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    std::string_view line = bytes.substr(start, stop - start);
    if (hit && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (skip)
      skip = false;
    else
      lines.push_back(line);
    if (!hit) break;
    start = stop + 1;
  }
  return lines;
}

std::optional<Json> parse_raw_line(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  auto parsed = is_valid_utf8(raw) ? parse_json(raw) : parse_json(lossy_utf8(raw));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<Json> parse_json_lines(std::string_view text, FirstLine first) {
  std::vector<Json> values;
  for (std::string_view line : raw_lines(text, first)) {
    if (auto value = parse_raw_line(line)) values.push_back(std::move(*value));
  }
  return values;
}

TranscriptTail read_transcript_tail(const fs::path& path, std::size_t limit) {
  TranscriptTail tail;
  std::uint64_t size = 0;
  int fd = open_transcript(path, &size);
  if (fd < 0) return tail;
  std::string bytes;
  read_to_end(fd, size > limit ? static_cast<off_t>(size - limit) : 0, bytes, std::min<std::uint64_t>(size, limit),
              limit);
  ::close(fd);
  tail.longer = size > limit;
  tail.lines = parse_json_lines(bytes, tail.longer ? FirstLine::Drop : FirstLine::Keep);
  return tail;
}

std::vector<Json> read_transcript_tail_256k(const fs::path& path) {
  return read_transcript_tail(path, kTail256k).lines;
}

TranscriptBytes read_transcript_bytes(const fs::path& path, std::size_t tail_limit) {
  TranscriptReader reader(tail_limit);
  TranscriptReader::Bytes bytes = reader.read(path);
  TranscriptBytes read;
  read.opened = bytes.opened;
  read.size = bytes.size;
  read.longer = bytes.longer;
  read.head = std::string(bytes.head);
  read.tail_is_head = bytes.opened && bytes.tail.data() == bytes.head.data();
  if (!read.tail_is_head) read.tail = std::string(bytes.tail);
  return read;
}

namespace {

// Room past the expected end of a tail, so that one read both fills it and meets the end of the
// file: a read that comes back short has reached the end.
constexpr std::size_t kTailSlack = 4096;

void reserve(TranscriptReader::Buffer& buffer, std::size_t size, std::size_t keep) {
  if (buffer.capacity >= size) return;
  auto grown = std::make_unique_for_overwrite<char[]>(size);
  if (keep) std::memcpy(grown.get(), buffer.data.get(), keep);
  buffer.data = std::move(grown);
  buffer.capacity = size;
}

}  // namespace

TranscriptReader::TranscriptReader(std::size_t tail_limit) : m_limit(tail_limit) {}

TranscriptReader::Bytes TranscriptReader::read(const fs::path& path) {
  std::uint64_t size = 0;
  int fd = open_transcript(path, &size);
  if (fd < 0) return {};
  Bytes bytes = read_open(fd, size);
  ::close(fd);
  return bytes;
}

TranscriptReader::Bytes TranscriptReader::read_at(int folder_fd, const char* name) {
  std::uint64_t size = 0;
  int fd = checked_open(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK), &size);
  if (fd < 0) return {};
  Bytes bytes = read_open(fd, size);
  ::close(fd);
  return bytes;
}

// Reads from `offset` to the end of the file into the tail buffer from `at` on; a read error
// ends the reading and keeps what came before it. `expected` (what the file's size leaves to
// read) sizes the buffer, so that a usual tail takes one read; a file that grew meanwhile is read
// on to its new end, by at most the limit. Gives the bytes held.
std::size_t TranscriptReader::read_to_end(int fd, std::uint64_t offset, std::size_t at, std::size_t expected) {
  const std::size_t most = at + expected + m_limit;
  reserve(m_tail, at + expected + kTailSlack, at);
  for (;;) {
    const std::size_t room = std::min(m_tail.capacity, most) - at;
    if (room == 0) return at;
    ssize_t n = pread_retrying(fd, m_tail.data.get() + at, room, static_cast<off_t>(offset));
    if (n <= 0) return at;
    at += static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < room) return at;
    reserve(m_tail, m_tail.capacity * 2, at);
  }
}

TranscriptReader::Bytes TranscriptReader::read_open(int fd, std::uint64_t size) {
  Bytes read;
  read.opened = true;
  read.size = size;
  reserve(m_head, kTranscriptHeadBytes, 0);
  // The head: at most its first bytes with one read call; none when that read fails.
  ssize_t n = pread_retrying(fd, m_head.data.get(), kTranscriptHeadBytes, 0);
  const bool head_read = n >= 0;
  const std::size_t head_size = head_read ? static_cast<std::size_t>(n) : 0;
  read.head = std::string_view(m_head.data.get(), head_size);
  read.longer = read.size > m_limit;
  std::size_t tail_size;
  if (read.longer) {
    tail_size = read_to_end(fd, read.size - m_limit, 0, m_limit);
  } else if (head_read && head_size < kTranscriptHeadBytes) {
    read.tail = read.head;  // a short read is the end of the file: the tail is those same bytes
    return read;
  } else if (head_read) {
    reserve(m_tail, head_size, 0);
    std::memcpy(m_tail.data.get(), m_head.data.get(), head_size);
    tail_size = read_to_end(fd, head_size, head_size, 0);
  } else {
    tail_size = read_to_end(fd, 0, 0, static_cast<std::size_t>(read.size));
  }
  read.tail = std::string_view(m_tail.data.get(), tail_size);
  return read;
}

std::optional<std::uint64_t> transcript_start_time(const fs::path& path) {
  int fd = open_transcript(path);
  if (fd < 0) return std::nullopt;
  auto head = read_head(fd);
  ::close(fd);
  if (!head) return std::nullopt;
  return first_timestamp_bytes(*head);
}

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    if (name == key) found = &value;
  }
  return found;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

namespace {

// Which byte pairs can start a word the title-and-branch walk looks for.
struct PairsWanted {
  bool ai_title = false;     // "-t" of "ai-title"
  bool last_prompt = false;  // "-p" of "last-prompt"
  bool git_branch = false;   // "tB" of "gitBranch"
  bool escape = false;       // "\u", an escape that may spell one of them
};

bool wanted_pair_at(const char* p, PairsWanted wanted) {
  return (p[0] == '-' && ((wanted.ai_title && p[1] == 't') || (wanted.last_prompt && p[1] == 'p'))) ||
         (wanted.git_branch && p[0] == 't' && p[1] == 'B') || (wanted.escape && p[0] == '\\' && p[1] == 'u');
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELLOMAR_PAIR_SEARCH 1

// The highest i <= top with a wanted pair at data[i], data[i + 1] (both readable), else -1;
// 32 places at a time.
__attribute__((target("avx2"))) std::ptrdiff_t last_wanted_pair_avx2(const char* data, std::ptrdiff_t top,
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
#endif

// The title-and-branch scan, fed lines from the last one back.
class TailScan {
 public:
  explicit TailScan(WantBranch want) : m_need_branch(want == WantBranch::Yes) {}

  bool done() const { return !m_need_ai && !m_need_prompt && !m_need_branch; }

  void visit(std::string_view raw) {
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

  // The pairs a line must hold to be worth visiting now.
  PairsWanted pairs() const { return {m_need_ai, m_need_prompt, m_need_branch, !done()}; }

  // Whether the pair found at `at` starts a word still looked for (or an escape of one of its
  // letters), the bytes [0, end) being the line's region.
  bool starts_word(std::string_view bytes, std::size_t at) const {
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

// The first usable timestamp of one line, if it has one.
std::optional<std::uint64_t> line_timestamp(std::string_view raw, std::vector<std::optional<std::string>>& values) {
  static constexpr std::string_view kKeys[] = {"timestamp"};
  // Checking the line costs about what a search for the word in it would: no pre-filter.
  if (raw.empty() || !scan_json_line(raw, kKeys, values) || !values[0]) return std::nullopt;
  return parse_timestamp(*values[0]);
}

}  // namespace

TailFacts scan_tail(const std::vector<std::string_view>& lines, WantBranch want) {
  TailScan scan(want);
  for (auto it = lines.rbegin(); it != lines.rend() && !scan.done(); ++it) scan.visit(*it);
  return scan.facts;
}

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
#ifdef VELLOMAR_PAIR_SEARCH
  if (pair_search_available()) {
    // Lines that hold none of the pairs the words begin with are passed over unsplit: visit()
    // would leave each of them, since every word it looks for holds such a pair.
    std::ptrdiff_t top = static_cast<std::ptrdiff_t>(end) - 2;  // the last place a pair can start
    while (!scan.done() && top >= 0) {
      const std::ptrdiff_t at = last_wanted_pair_avx2(bytes.data(), top, scan.pairs());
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
#endif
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

std::optional<std::uint64_t> first_timestamp(const std::vector<std::string_view>& lines) {
  std::vector<std::optional<std::string>> values;
  for (std::string_view raw : lines) {
    if (auto secs = line_timestamp(raw, values)) return secs;
  }
  return std::nullopt;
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
