/*
 * Builds the activity feed afresh on each request from three sources: the app's own log, the
 * guarded projects' transcripts and the write times of their state files. Each source yields
 * ActivityItems inside the same time window, which are then sorted and capped together. Log
 * entries serve twice, as items and as the explanation that hides a state write. The page's own
 * records pass a list of permitted kinds before they reach the log.
 */
#include "core/feed/feed.hpp"

#include <algorithm>
#include <array>

#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/record.hpp"
#include "core/base/text.hpp"
#include "core/projects/projects.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sessions/sessions.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

constexpr std::size_t kMaxItems = 1000;
constexpr std::size_t kTranscriptsPerProject = 40;
constexpr std::uint32_t kMaxDays = 90;
// Inclusive: a state write 180 seconds before or after a logged run is explained by it, one 181
// seconds away is shown.
constexpr std::uint64_t kStateNearLogSecs = 180;
constexpr std::size_t kDetailChars = 500;
constexpr std::string_view kStateDetail = ".vellomar/state.json was updated, by Vellomar Pro or the vellomar CLI";

// None of these starts with "vellomar_", so a record from the page cannot hide a state write in
// explained_by_log.
constexpr std::array<std::string_view, 7> kPageKinds = {
    "project_guarded", "project_unguarded", "signed_in",           "signed_out",
    "setup_completed", "memory_note_saved", "memory_note_deleted",
};

// The times are unsigned, so the smaller is taken from the larger; 100 and 280 give 180 in either
// order, where a plain 100 - 280 would wrap.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The id is made only of the entry's own fields, so it comes out the same on each call: a sign-in
// at 1700 without a project is "log:1700:signed_in:".
ActivityItem log_item(const LogEntry& entry) {
  ActivityItem item;
  item.id = "log:" + std::to_string(entry.time) + ":" + entry.kind + ":" + entry.project.value_or("");
  item.time = entry.time;
  item.category = entry.kind == "signed_in" || entry.kind == "signed_out" ? "account" : "vellomar";
  item.kind = entry.kind;
  item.project_path = entry.project;
  if (entry.project) item.project_name = project_name(*entry.project);
  item.detail = entry.detail;
  return item;
}

// The feed's title: the last "ai-title" line's text, else the last prompt, each through cut_text.
std::optional<std::string> feed_title(const TranscriptReader::Bytes& read) {
  // When the file is longer than the tail read, the tail may begin in the middle of a line, so its
  // first line is dropped.
  TailFacts facts = scan_tail_bytes(read.tail, read.longer ? FirstLine::Drop : FirstLine::Keep, WantBranch::No);
  if (facts.ai_title) return cut_text(*facts.ai_title);
  if (facts.last_prompt) return cut_text(*facts.last_prompt);
  return std::nullopt;
}

// Adds up to two items for one transcript: a start if it lies in the window, and an end if the
// session is no longer live. With since 1000, a start at 900 and a last write at 1500, an ended
// session gives only its end, which still carries started_at 900; a live one gives nothing.
void add_session_items(const std::string& project, const std::string& name, const TranscriptFile& transcript,
                       std::uint64_t now, std::uint64_t since, TranscriptReader& reader,
                       std::vector<ActivityItem>& items) {
  const TranscriptReader::Bytes read = reader.read(transcript.path);
  std::optional<std::uint64_t> start;
  if (read.opened) start = first_timestamp_bytes(read.head);
  // Without a readable first timestamp the last write stands in, so the start and end items then
  // share one time.
  const std::uint64_t started = start.value_or(transcript.modified);
  const bool live = is_live(now, transcript.modified);

  ActivityItem item;
  item.category = "sessions";
  item.project_path = project;
  item.project_name = name;
  item.session_id = session_id_of(transcript.path);
  item.title = feed_title(read);
  item.detail = item.title.value_or("");
  item.started_at = started;
  if (started >= since) {
    ActivityItem begun = item;
    begun.kind = "session_started";
    begun.id = "session:" + *item.session_id + ":" + begun.kind;
    begun.time = started;
    if (!live) begun.ended_at = transcript.modified;
    begun.live = live;
    items.push_back(std::move(begun));
  }
  if (!live) {
    item.kind = "session_ended";
    item.id = "session:" + *item.session_id + ":" + item.kind;
    item.time = transcript.modified;
    item.ended_at = transcript.modified;
    items.push_back(std::move(item));
  }
}

// A write of state.json that a logged vellomar run explains is not shown a second time.
bool explained_by_log(const std::vector<LogEntry>& entries, const std::string& project, std::uint64_t written) {
  return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) {
    return e.project == project && e.kind.starts_with("vellomar_") && distance(e.time, written) <= kStateNearLogSecs;
  });
}

}  // namespace

Json to_json(const ActivityItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["time"] = item.time;
  out["category"] = item.category;
  out["kind"] = item.kind;
  out["projectPath"] = or_null(item.project_path);
  out["projectName"] = or_null(item.project_name);
  out["detail"] = item.detail;
  out["sessionId"] = or_null(item.session_id);
  out["title"] = or_null(item.title);
  out["startedAt"] = or_null(item.started_at);
  out["endedAt"] = or_null(item.ended_at);
  out["live"] = item.live;
  return out;
}

// A failed read may leave `entry` partly filled, so it is returned only when the whole record was
// accepted.
std::optional<LogEntry> read_log_line(std::string_view line) {
  auto value = parse_json(line);
  if (!value) return std::nullopt;
  LogEntry entry;
  auto read = read_record(*value, "struct LogEntry",
                          {required_field("time", entry.time), required_field("kind", entry.kind),
                           field("project", entry.project), required_field("detail", entry.detail)});
  if (!read) return std::nullopt;
  return entry;
}

// The lock is held until the return, so the file is read and parsed under it. A line that does not
// parse is skipped alone and the rest are kept.
std::vector<LogEntry> read_activity_log(App& app) {
  std::vector<LogEntry> entries;
  std::lock_guard lock(activity_lock());
  auto path = activity_log_path(app);
  if (!path) return entries;
  auto text = read_text_file(*path);
  if (!text) return entries;
  for (std::string_view line : split_lines(*text)) {
    if (auto entry = read_log_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<ActivityItem> list_activity(const std::vector<LogEntry>& entries, const std::vector<std::string>& guarded,
                                        std::uint32_t days) {
  const std::uint64_t now = now_unix_secs();
  // Widened before multiplying: in 32 bits the product would wrap from 49711 days on.
  const std::uint64_t window = std::uint64_t{days} * 86400;
  // A clock that reads less than the window gives 0, so everything counts as recent instead of the
  // subtraction wrapping.
  const std::uint64_t since = now > window ? now - window : 0;
  std::vector<ActivityItem> items;
  for (const LogEntry& entry : entries) {
    if (entry.time >= since) items.push_back(log_item(entry));
  }
  TranscriptReader reader(kTail256k);
  for (const std::string& project : guarded) {
    const std::string name = project_name(project);
    std::vector<TranscriptFile> transcripts;
    if (auto folder = transcript_folder(project)) transcripts = list_transcripts(*folder);
    std::size_t taken = 0;
    for (const TranscriptFile& transcript : transcripts) {
      // Stopping here, not skipping, relies on the list coming newest first. The cap counts
      // transcripts, not items, so 40 of them can add 80 items.
      if (transcript.modified < since || taken == kTranscriptsPerProject) break;
      ++taken;
      add_session_items(project, name, transcript, now, since, reader, items);
    }
    // Read as the project's other readers read it: a state file that links out counts as none.
    auto written = synced_at(project);
    // All log entries are searched, including those too old to be shown: with since 1000, a run
    // logged at 950 still explains a write at 1010.
    if (written && *written >= since && !explained_by_log(entries, project, *written)) {
      ActivityItem item;
      item.id = "state:" + project + ":" + std::to_string(*written);
      item.time = *written;
      item.category = "vellomar";
      item.kind = "vellomar_files_written";
      item.project_path = project;
      item.project_name = name;
      item.detail = std::string(kStateDetail);
      items.push_back(std::move(item));
    }
  }
  // Stable, so items of equal time keep the order they were added in: log entries first, and a
  // session's start before its end.
  std::stable_sort(items.begin(), items.end(),
                   [](const ActivityItem& a, const ActivityItem& b) { return a.time > b.time; });
  // Cut only after sorting, so the oldest items are the ones that go.
  if (items.size() > kMaxItems) items.resize(kMaxItems);
  return items;
}

asio::awaitable<ReplyValue> cmd_activity_list(App& app, Args args) {
  auto days = args.required<std::uint32_t>("days");
  VELLOMAR_CO_TRY(days);
  // Out-of-range values are pulled in, not refused: 0 becomes 1 and 365 becomes 90.
  const std::uint32_t clamped = std::clamp(*days, std::uint32_t{1}, kMaxDays);
  // Runs on the blocking pool, since it reads the setup, the log and the transcripts from disk.
  auto merge = [&app, clamped] {
    const SetupState setup = load_setup(app);
    const std::vector<LogEntry> entries = read_activity_log(app);
    return list_activity(entries, setup.guarded, clamped);
  };
  auto items = co_await run_blocking(app.runtime, merge);
  Json reply = Json::array();
  for (const ActivityItem& item : items) reply.push_back(to_json(item));
  co_return reply;
}

ReplyValue cmd_activity_record(App& app, const Args& args) {
  auto kind = args.required<std::string>("kind");
  VELLOMAR_TRY(kind);
  auto project = args.optional<std::string>("project");
  VELLOMAR_TRY(project);
  auto detail = args.required<std::string>("detail");
  VELLOMAR_TRY(detail);
  // Checked before anything is recorded, so a refused kind leaves no trace in the log.
  if (std::find(kPageKinds.begin(), kPageKinds.end(), *kind) == kPageKinds.end()) {
    return reply_error("`" + *kind + "` isn’t an activity the app records from the frontend");
  }
  record_activity(app, *kind, *project, std::string(first_chars(*detail, kDetailChars)));
  return reply_null();
}

}  // namespace vellomar
