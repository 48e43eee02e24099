#pragma once
// Claude Code's transcripts, read and never written: one JSON-lines file per session in
// ~/.claude/projects/<the project path with every character but [0-9A-Za-z] made "-">/.
// This area is the one reader of them for the session list, the session detail, the dashboard
// and the activity feed. Reading is bounded: a head of at most 64 KiB and a tail of a given
// size; a whole transcript is never read. Only regular files are read, opened without blocking
// (Claude Code writes these folders, so links are followed: the kind and the size are what is
// checked). Lines that are not JSON are skipped without a trace; what a parsed line says (a
// prompt, a reply, a title, …) is read by classify_line alone.
// Also the session list itself (SessionSummary, list_sessions, the task `sessions_list`).
// Everything here that touches files blocks: call it from the run time's blocking pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/members.hpp"
#include "core/base/utf8.hpp"
#include "core/commands/commands.hpp"
#include "core/runtime/runtime.hpp"

namespace vellomar {

inline constexpr std::size_t kTranscriptHeadBytes = 65'536;
inline constexpr std::size_t kSessionListTailBytes = 65'536;
inline constexpr std::size_t kTail256k = 262'144;
// A session counts as live while its transcript changed at most this long ago.
inline constexpr std::uint64_t kLiveSecs = 120;

// ---- texts ----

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
  // What transcript_start_time gives, from the head read with the same open.
  std::optional<std::uint64_t> started_at;
};

// The parsed lines of the file's last `limit` bytes (through a TranscriptReader).
TranscriptTail read_transcript_tail(const fs::path& path, std::size_t limit);

// The first usable "timestamp" within the first 64 KiB.
std::optional<std::uint64_t> transcript_start_time(const fs::path& path);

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

// The last "ai-title" and "last-prompt" lines (the prompt only when the AI title is not a string)
// and, when wanted, the last branch, from bytes read; lines are split only as far as the answer
// needs, walking from the end.
TailFacts scan_tail_bytes(std::string_view bytes, FirstLine first, WantBranch want);
// The first usable "timestamp" of the bytes' lines, in order.
std::optional<std::uint64_t> first_timestamp_bytes(std::string_view bytes);

// The one reader of transcript files. Reads transcript after transcript into buffers kept from
// one file to the next, so that a walk over many of them allocates and clears nothing per file.
// Each read gives, from a single open, at most the first 64 KiB with one read call and the last
// `tail_limit` bytes to the end (the same bytes as the head when the file is that short); its
// views last until the next read.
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

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;

    // At least `size` bytes, the first `keep` of them kept.
    void reserve(std::size_t size, std::size_t keep);
  };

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

// ---- what a line says ----

// The kinds of transcript line that the session list, the session detail and the dashboard read;
// each reader decides which of them it shows. Every line also says whether it belongs to a side
// task, its time and its branch.
enum class LineKind {
  Other,       // no "type", another type, or an "assistant" line without a content array
  Prompt,      // a "user" line the user typed: `text` is its content (blank ones too)
  Meta,        // a "user" line that is no typed prompt ("isMeta", tool results, "<" output)
  Reply,       // an "assistant" line: `items` is its content array (see classify_reply_item)
  Title,       // an "ai-title" line: `text` is its "aiTitle" when a string
  LastPrompt,  // a "last-prompt" line: `text` is its "lastPrompt" when a string
};

// Views into the parsed line, which must outlive them.
struct TranscriptLine {
  LineKind kind = LineKind::Other;
  bool sidechain = false;               // "isSidechain" is true: a side task's line
  std::optional<std::uint64_t> time;    // Prompt and Reply: "timestamp" through parse_timestamp
  const std::string* branch = nullptr;  // "gitBranch" when a non-empty string
  const std::string* text = nullptr;    // see LineKind
  const Json* items = nullptr;          // Reply only
};
TranscriptLine classify_line(const Json& line);

// One item of a reply's content array.
struct ReplyItem {
  enum class Kind { Other, Text, ToolCall };
  Kind kind = Kind::Other;
  const std::string* text = nullptr;  // Text: the reply text, never blank
  const std::string* tool = nullptr;  // ToolCall: its "name" when a string
  const Json* input = nullptr;        // ToolCall: its "input", when there is one
};
ReplyItem classify_reply_item(const Json& item);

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

// Keys: projectPath, projectName, sessionId, title, branch, startedAt, lastActivity: the session
// itself, which the dashboard's live sessions write too, before what they add of their own.
Json session_identity_json(const SessionSummary& summary);
// session_identity_json's keys, then live, bytes.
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
