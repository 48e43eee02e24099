#pragma once
// Claude Code's transcripts, read and never written: one JSON-lines file per session in
// ~/.claude/projects/<the project path with every character but [0-9A-Za-z] made "-">/.
// This area is the one reader of them for the session list, the session detail, the dashboard
// and the activity feed. Reading is bounded: a head of at most 64 KiB and a tail of a given
// size; a whole transcript is never read. Only regular files are read, opened without blocking
// (Claude Code writes these folders, so links are followed: the kind and the size are what is
// checked). Lines that are not JSON are skipped without a trace.
// Also the session list itself (SessionSummary, list_sessions, the task `sessions_list`).
// Everything here that touches files blocks: call it from the run time's blocking pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/commands/commands.hpp"
#include "core/runtime/runtime.hpp"

namespace vellomar {

inline constexpr std::size_t kTranscriptHeadBytes = 65'536;
inline constexpr std::size_t kSessionListTailBytes = 65'536;
inline constexpr std::size_t kTail256k = 262'144;
// A session counts as live while its transcript changed at most this long ago.
inline constexpr std::uint64_t kLiveSecs = 120;

// ---- texts ----

// Invalid UTF-8 sequences become U+FFFD (each maximal invalid part once).
std::string lossy_utf8(std::string_view bytes);
// Trimmed; past 280 characters cut to 280, white space at the cut removed, "…" added.
std::string cut_text(std::string_view text);
// Trimmed, line feeds made blanks; past `limit` characters cut as cut_text does.
std::string cut_line(std::string_view text, std::size_t limit);

// Seconds since the epoch of the fixed layout YYYY-MM-DDTHH:MM:SS in the first 19 bytes (a sign
// allowed in front of each field, nothing after them read, taken as UTC); none before 1970.
std::optional<std::uint64_t> parse_timestamp(std::string_view text);

// ---- where transcripts lie ----

std::string transcript_folder_name(std::string_view project_path);
// ~/.claude/projects/<folder name>; none without a home folder. Need not exist.
std::optional<fs::path> transcript_folder(std::string_view project_path);

// Whole seconds, links followed; none when unreadable or before the epoch.
std::optional<std::uint64_t> modified_secs(const fs::path& path);

struct TranscriptFile {
  fs::path path;
  std::uint64_t modified = 0;
};

// The folder's entries ending exactly in ".jsonl" whose modification time reads, newest first;
// equal times keep the listing's order. A folder that cannot be listed gives none.
std::vector<TranscriptFile> list_transcripts(const fs::path& folder);

// The file stem, lossily decoded; empty when there is none.
std::string session_id_of(const fs::path& transcript);

// ---- reading ----

enum class FirstLine { Keep, Drop };

// The JSON values of the text's lines in order ("\n" ends a line, a "\r" before it is dropped);
// lines that do not parse are left out.
std::vector<Json> parse_json_lines(std::string_view text, FirstLine first);

struct TranscriptTail {
  std::vector<Json> lines;
  bool longer = false;  // the file is longer than the limit: the first line read was dropped
};

// The parsed lines of the file's last `limit` bytes.
TranscriptTail read_transcript_tail(const fs::path& path, std::size_t limit);
std::vector<Json> read_transcript_tail_256k(const fs::path& path);

// The first usable "timestamp" within the first 64 KiB.
std::optional<std::uint64_t> transcript_start_time(const fs::path& path);

// The last member of that name (a key given twice: the last counts, as JSON readers do), or null.
const Json* json_member(const Json& object, std::string_view key);
// The member when it is a string, else null.
const std::string* string_member(const Json& object, std::string_view key);

// Whether the raw line is one JSON value as parse_json reads it (after lossy decoding), checked
// without building it; `values` gets, for each key, the line's last top-level member of that
// name when it is a string (decoded lossily), else none.
bool scan_json_line(std::string_view raw, std::span<const std::string_view> keys,
                    std::vector<std::optional<std::string>>& values);

// What a title-and-branch scan of lines found, walking from the end and parsing only the lines
// that can matter.
struct TailFacts {
  bool ai_title_line = false;              // an "ai-title" line was read
  std::optional<std::string> ai_title;     // its "aiTitle" when a string
  bool prompt_line = false;                // a "last-prompt" line was read
  std::optional<std::string> last_prompt;  // its "lastPrompt" when a string
  std::optional<std::string> branch;       // the last non-empty "gitBranch"
};

enum class WantBranch { No, Yes };

// The raw lines of bytes read from a transcript ("\r" before "\n" dropped), not yet parsed.
std::vector<std::string_view> raw_lines(std::string_view bytes, FirstLine first);
// Parses one raw line (decoded lossily first); none when it is not JSON.
std::optional<Json> parse_raw_line(std::string_view raw);
// The last "ai-title" and "last-prompt" lines (the prompt only when the AI title is not a string)
// and, when wanted, the last branch.
TailFacts scan_tail(const std::vector<std::string_view>& lines, WantBranch want);
// The first usable "timestamp" of the lines, in order.
std::optional<std::uint64_t> first_timestamp(const std::vector<std::string_view>& lines);
namespace testing_seams {
// Makes the walk from the end split every line, as it does where no vector search is at hand.
inline bool g_line_walk_only = false;
}  // namespace testing_seams

// The same two over bytes read, splitting lines only as far as the answer needs.
TailFacts scan_tail_bytes(std::string_view bytes, FirstLine first, WantBranch want);
std::optional<std::uint64_t> first_timestamp_bytes(std::string_view bytes);

// The head and the tail of one transcript from a single open: what the session list and the
// activity feed read.
struct TranscriptBytes {
  bool opened = false;
  std::uint64_t size = 0;  // from the open file; 0 when that fails
  std::string head;        // at most the first 64 KiB, one read
  std::string tail;        // the last `limit` bytes to the end, unless they are the head's
  bool tail_is_head = false;
  bool longer = false;

  std::string_view tail_bytes() const { return tail_is_head ? std::string_view(head) : std::string_view(tail); }
};
TranscriptBytes read_transcript_bytes(const fs::path& path, std::size_t tail_limit);

// Reads transcript after transcript into buffers kept from one file to the next, so that a walk
// over many of them allocates and clears nothing per file. Each read gives the bytes that
// read_transcript_bytes gives; its views last until the next read.
class TranscriptReader {
 public:
  explicit TranscriptReader(std::size_t tail_limit);

  struct Bytes {
    bool opened = false;
    std::uint64_t size = 0;  // from the open file; 0 when that fails
    std::string_view head;   // empty when its read failed
    std::string_view tail;
    bool longer = false;
  };

  Bytes read(const fs::path& path);
  // The file `name` of a folder held open (see TranscriptFolder).
  Bytes read_at(int folder_fd, const char* name);

  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };

 private:
  Bytes read_open(int fd, std::uint64_t size);
  std::size_t read_to_end(int fd, std::uint64_t offset, std::size_t at, std::size_t expected);

  std::size_t m_limit;
  Buffer m_head, m_tail;
};

// A transcript folder held open while its transcripts are read, so that each is opened by its
// name alone. `entries` are what list_transcripts gives, by name.
class TranscriptFolder {
 public:
  struct Entry {
    std::string name;
    std::uint64_t modified = 0;
  };

  explicit TranscriptFolder(const fs::path& folder);
  ~TranscriptFolder();
  TranscriptFolder(const TranscriptFolder&) = delete;
  TranscriptFolder& operator=(const TranscriptFolder&) = delete;

  int fd() const;  // -1 when the folder could not be listed
  const std::vector<Entry>& entries() const { return m_entries; }

 private:
  struct DirCloser {
    void operator()(void* dir) const;
  };
  std::unique_ptr<void, DirCloser> m_dir;
  std::vector<Entry> m_entries;
};

// ---- the session list ----

struct SessionSummary {
  std::string project_path;
  std::string project_name;
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::string> branch;
  std::optional<std::uint64_t> started_at;
  std::uint64_t last_activity = 0;
  bool live = false;
  std::uint64_t bytes = 0;

  bool operator==(const SessionSummary&) const = default;
};

// Keys: projectPath, projectName, sessionId, title, branch, startedAt, lastActivity, live, bytes.
Json to_json(const SessionSummary& summary);

// Whether a transcript changed at `modified` is live at `now` (a time ahead of now is live).
bool is_live(std::uint64_t now, std::uint64_t modified);

// The summary of one transcript from lines already read from it (the title from the last
// "ai-title" line whole, else the last "last-prompt" cut to 80 characters).
SessionSummary summarize_session(std::string_view project_path, std::string_view project_name,
                                 const fs::path& transcript, std::uint64_t modified, const std::vector<Json>& lines);

// Every guarded project's transcripts changed within the last `days`, live ones first, then
// newest first, at most 60. With `helpers` (the run time's blocking pool, on which the caller may
// itself run), a few of its threads take projects too, so that several transcripts are read at
// once; the caller never waits for a helper that has not started, so a busy pool only means that
// the caller reads more itself.
std::vector<SessionSummary> list_sessions(const std::vector<std::string>& guarded, std::uint32_t days,
                                          asio::thread_pool* helpers = nullptr);

asio::awaitable<ReplyValue> cmd_sessions_list(App& app, Args args);

}  // namespace vellomar
