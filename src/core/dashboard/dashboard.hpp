#pragma once
// The overview's one reply (`dashboard`, a task): each guarded project with its session
// activity, the sessions running now with a short feed of each, the times of the last eight
// days' sessions, whether `claude` is installed and, when asked, the vellomar plugin's status.
// Only live sessions have their transcripts opened; the others are only listed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/claude/claude.hpp"
#include "core/commands/commands.hpp"
#include "core/projects/projects.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

struct LiveFeedItem {
  std::string role;  // "you" or "claude"
  std::string text;
  std::optional<std::uint64_t> time;

  bool operator==(const LiveFeedItem&) const = default;
};

struct DashboardLiveSession {
  SessionSummary summary;  // live and bytes are not written (bytes is not read)
  std::optional<std::string> last_tool;
  std::vector<LiveFeedItem> feed;  // the last 6
};

struct DashboardProject {
  ProjectSummary summary;  // without a last-used time
  bool exists = false;
  std::uint32_t sessions_this_week = 0;
  std::optional<std::uint64_t> last_activity;
  bool live = false;
};

struct DashboardReply {
  std::vector<DashboardProject> projects;
  std::vector<DashboardLiveSession> live;
  std::vector<std::uint64_t> recent_sessions;
  std::optional<PluginStatus> plugin;
  bool claude_found = false;
  std::uint64_t generated_at = 0;
};

// Keys: role, text, time.
Json to_json(const LiveFeedItem& item);
// Keys: the summary's projectPath to lastActivity (session_identity_json), lastTool, feed.
Json to_json(const DashboardLiveSession& session);
// Keys: path, display, name, git, vellomar, lastUsed, exists, sessionsThisWeek, lastActivity, live.
Json to_json(const DashboardProject& project);
// Keys: projects, live, recentSessions, plugin, claudeFound, generatedAt.
Json to_json(const DashboardReply& reply);

// One live session from the last 256 KiB of its transcript, side-task lines skipped.
DashboardLiveSession read_live_session(std::string_view project_path, std::string_view project_name,
                                       const TranscriptFile& transcript);

// Blocking; never fails. The plugin's status is asked of `claude` only when `include_plugin`.
DashboardReply build_dashboard(const std::vector<std::string>& guarded, bool include_plugin,
                               std::string_view marketplace_source);

asio::awaitable<ReplyValue> cmd_dashboard(App& app, Args args);

}  // namespace vellomar
