#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/home.hpp"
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

bool contains(std::string_view haystack, std::string_view needle) {
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// A value written with a \u escape can spell any text, so such a line may hold any key or value.
bool may_hold(std::string_view raw, std::string_view word) { return contains(raw, word) || contains(raw, "\\u"); }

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
// keeps what came before it.
void read_to_end(int fd, off_t offset, std::string& out) {
  constexpr std::size_t kChunk = 65'536;
  for (;;) {
    std::size_t at = out.size();
    out.resize(at + kChunk);
    ssize_t n = pread_retrying(fd, out.data() + at, kChunk, offset);
    if (n <= 0) {
      out.resize(at);
      return;
    }
    out.resize(at + static_cast<std::size_t>(n));
    offset += n;
  }
}

// Transcripts are opened without blocking, so that a named pipe in the folder cannot hold a
// reader up; for regular files the flag changes nothing.
int open_transcript(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

std::uint64_t open_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The head: at most its first bytes with one read call; none when that read fails.
std::optional<std::string> read_head(int fd) {
  std::string head(kTranscriptHeadBytes, '\0');
  ssize_t n = pread_retrying(fd, head.data(), head.size(), 0);
  if (n < 0) return std::nullopt;
  head.resize(static_cast<std::size_t>(n));
  return head;
}

}  // namespace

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

std::vector<TranscriptFile> list_transcripts(const fs::path& folder) {
  std::vector<TranscriptFile> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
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
    found.push_back({folder / std::string(name), static_cast<std::uint64_t>(st.st_mtim.tv_sec)});
  }
  ::closedir(dir);
  std::stable_sort(found.begin(), found.end(),
                   [](const TranscriptFile& a, const TranscriptFile& b) { return a.modified > b.modified; });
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
  int fd = open_transcript(path);
  if (fd < 0) return tail;
  std::uint64_t size = open_file_size(fd);
  std::string bytes;
  bytes.reserve(std::min<std::uint64_t>(size, limit));
  read_to_end(fd, size > limit ? static_cast<off_t>(size - limit) : 0, bytes);
  ::close(fd);
  tail.longer = size > limit;
  tail.lines = parse_json_lines(bytes, tail.longer ? FirstLine::Drop : FirstLine::Keep);
  return tail;
}

std::vector<Json> read_transcript_tail_256k(const fs::path& path) {
  return read_transcript_tail(path, kTail256k).lines;
}

TranscriptBytes read_transcript_bytes(const fs::path& path, std::size_t tail_limit) {
  TranscriptBytes read;
  int fd = open_transcript(path);
  if (fd < 0) return read;
  read.opened = true;
  read.size = open_file_size(fd);
  auto head = read_head(fd);
  read.longer = read.size > tail_limit;
  if (read.longer) {
    read.tail.reserve(tail_limit);
    read_to_end(fd, static_cast<off_t>(read.size - tail_limit), read.tail);
  } else if (head && head->size() < kTranscriptHeadBytes) {
    read.tail = *head;  // a short read is the end of the file: the tail is those same bytes
  } else if (head) {
    read.tail = *head;
    read_to_end(fd, static_cast<off_t>(head->size()), read.tail);
  } else {
    read_to_end(fd, 0, read.tail);
  }
  if (head) read.head = std::move(*head);
  ::close(fd);
  return read;
}

std::optional<std::uint64_t> transcript_start_time(const fs::path& path) {
  int fd = open_transcript(path);
  if (fd < 0) return std::nullopt;
  auto head = read_head(fd);
  ::close(fd);
  if (!head) return std::nullopt;
  return first_timestamp(raw_lines(*head, FirstLine::Keep));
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

TailFacts scan_tail(const std::vector<std::string_view>& lines, WantBranch want) {
  TailFacts facts;
  bool need_ai = true, need_prompt = true, need_branch = want == WantBranch::Yes;
  for (auto it = lines.rbegin(); it != lines.rend() && (need_ai || need_prompt || need_branch); ++it) {
    std::string_view raw = *it;
    bool worth = (need_ai && may_hold(raw, "ai-title")) || (need_prompt && may_hold(raw, "last-prompt")) ||
                 (need_branch && may_hold(raw, "gitBranch"));
    if (!worth) continue;
    auto value = parse_raw_line(raw);
    if (!value) continue;
    const std::string* type = string_member(*value, "type");
    if (type && need_ai && *type == "ai-title") {
      need_ai = false;
      facts.ai_title_line = true;
      if (const std::string* title = string_member(*value, "aiTitle")) {
        facts.ai_title = *title;
        need_prompt = false;  // an AI title is used before any prompt
      }
    }
    if (type && need_prompt && *type == "last-prompt") {
      need_prompt = false;
      facts.prompt_line = true;
      if (const std::string* prompt = string_member(*value, "lastPrompt")) facts.last_prompt = *prompt;
    }
    if (need_branch) {
      const std::string* branch = string_member(*value, "gitBranch");
      if (branch && !branch->empty()) {
        facts.branch = *branch;
        need_branch = false;
      }
    }
  }
  return facts;
}

std::optional<std::uint64_t> first_timestamp(const std::vector<std::string_view>& lines) {
  for (std::string_view raw : lines) {
    if (!may_hold(raw, "timestamp")) continue;
    auto value = parse_raw_line(raw);
    if (!value) continue;
    if (const std::string* stamp = string_member(*value, "timestamp")) {
      if (auto secs = parse_timestamp(*stamp)) return secs;
    }
  }
  return std::nullopt;
}

}  // namespace vellomar
