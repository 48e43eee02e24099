#pragma once
// The activity feed: the program's own activity log, the starts and ends of Claude Code sessions
// and the writes of each project's .vellomar/state.json, merged newest first (`activity_list`,
// a task); and the few kinds of record the page may add to the log (`activity_record`, quick).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/activity.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

struct ActivityItem {
  std::string id;  // stable across calls for the same event
  std::uint64_t time = 0;
  std::string category;  // "account", "sessions" or "vellomar"
  std::string kind;
  std::optional<std::string> project_path;
  std::optional<std::string> project_name;
  std::string detail;
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ended_at;
  bool live = false;

  bool operator==(const ActivityItem&) const = default;
};

// Keys: id, time, category, kind, projectPath, projectName, detail, sessionId, title, startedAt,
// endedAt, live.
Json to_json(const ActivityItem& item);

// One line of the log as a LogEntry: "time" (unsigned 64-bit), "kind" and "detail" (texts),
// "project" (text, null or absent); other keys ignored; none for anything else.
std::optional<LogEntry> read_log_line(std::string_view line);
// The log's entries in file order, read under the activity lock. A missing, unreadable or
// non-UTF-8 log has none.
std::vector<LogEntry> read_activity_log(App& app);

// The merged feed of the last `days` days, newest first, at most 1000 items. Blocking.
std::vector<ActivityItem> list_activity(const std::vector<LogEntry>& entries, const std::vector<std::string>& guarded,
                                        std::uint32_t days);

asio::awaitable<ReplyValue> cmd_activity_list(App& app, Args args);
ReplyValue cmd_activity_record(App& app, const Args& args);

}  // namespace vellomar
