#include "core/dashboard/dashboard.hpp"

#include <sys/stat.h>
#include <algorithm>

#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/process/process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

constexpr std::size_t kLiveFeedItems = 6;
constexpr std::uint64_t kRecentSecs = 691'200;  // 8 days
constexpr std::uint64_t kWeekSecs = 604'801;    // ages below this count as this week


bool is_true(const Json& line, std::string_view key) {
  const Json* value = json_member(line, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The JSON pointer "/message/content".
const Json* message_content(const Json& line) {
  const Json* message = json_member(line, "message");
  return message ? json_member(*message, "content") : nullptr;
}

std::optional<std::uint64_t> line_time(const Json& line) {
  const std::string* stamp = string_member(line, "timestamp");
  return stamp ? parse_timestamp(*stamp) : std::nullopt;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void read_assistant_line(const Json& line, const Json& content, DashboardLiveSession& session) {
  for (const Json& item : content) {
    const std::string* type = string_member(item, "type");
    if (!type) continue;
    if (*type == "tool_use") {
      const std::string* name = string_member(item, "name");
      session.last_tool = name ? std::optional(*name) : std::nullopt;
    } else if (*type == "text") {
      const std::string* text = string_member(item, "text");
      if (text && !trim(*text).empty()) session.feed.push_back({"claude", cut_text(*text), line_time(line)});
    }
  }
}

}  // namespace

Json to_json(const LiveFeedItem& item) {
  Json out = Json::object();
  out["role"] = item.role;
  out["text"] = item.text;
  out["time"] = or_null(item.time);
  return out;
}

Json to_json(const DashboardLiveSession& session) {
  Json out = Json::object();
  out["projectPath"] = session.project_path;
  out["projectName"] = session.project_name;
  out["sessionId"] = session.session_id;
  out["title"] = or_null(session.title);
  out["branch"] = or_null(session.branch);
  out["startedAt"] = or_null(session.started_at);
  out["lastActivity"] = session.last_activity;
  out["lastTool"] = or_null(session.last_tool);
  Json feed = Json::array();
  for (const LiveFeedItem& item : session.feed) feed.push_back(to_json(item));
  out["feed"] = std::move(feed);
  return out;
}

Json to_json(const DashboardProject& project) {
  Json out = to_json(project.summary);
  out["exists"] = project.exists;
  out["sessionsThisWeek"] = project.sessions_this_week;
  out["lastActivity"] = or_null(project.last_activity);
  out["live"] = project.live;
  return out;
}

Json to_json(const DashboardReply& reply) {
  Json out = Json::object();
  Json projects = Json::array();
  for (const DashboardProject& project : reply.projects) projects.push_back(to_json(project));
  out["projects"] = std::move(projects);
  Json live = Json::array();
  for (const DashboardLiveSession& session : reply.live) live.push_back(to_json(session));
  out["live"] = std::move(live);
  out["recentSessions"] = reply.recent_sessions;
  out["plugin"] = reply.plugin ? to_json(*reply.plugin) : Json(nullptr);
  out["claudeFound"] = reply.claude_found;
  out["generatedAt"] = reply.generated_at;
  return out;
}

DashboardLiveSession read_live_session(std::string_view project_path, std::string_view project_name,
                                       const TranscriptFile& transcript) {
  DashboardLiveSession session;
  session.project_path = std::string(project_path);
  session.project_name = std::string(project_name);
  session.session_id = session_id_of(transcript.path);
  session.last_activity = transcript.modified;
  for (const Json& line : read_transcript_tail_256k(transcript.path)) {
    if (is_true(line, "isSidechain")) continue;
    const std::string* branch = string_member(line, "gitBranch");
    if (branch && !branch->empty()) session.branch = *branch;
    const std::string* type = string_member(line, "type");
    if (!type) continue;
    const Json* content = message_content(line);
    if (*type == "assistant" && content && content->is_array()) {
      read_assistant_line(line, *content, session);
    } else if (*type == "ai-title") {
      const std::string* title = string_member(line, "aiTitle");
      session.title = title ? std::optional(*title) : std::nullopt;
    } else if (*type == "user" && !is_true(line, "isMeta") && content && content->is_string()) {
      const std::string& prompt = content->get_ref<const std::string&>();
      if (!trim(prompt).starts_with('<')) session.feed.push_back({"you", cut_text(prompt), line_time(line)});
    }
  }
  if (session.feed.size() > kLiveFeedItems) {
    session.feed.erase(session.feed.begin(), session.feed.end() - kLiveFeedItems);
  }
  session.started_at = transcript_start_time(transcript.path);
  return session;
}

DashboardReply build_dashboard(const std::vector<std::string>& guarded, bool include_plugin,
                               std::string_view marketplace_source) {
  DashboardReply reply;
  const std::uint64_t now = now_unix_secs();
  reply.generated_at = now;
  for (const std::string& path : guarded) {
    DashboardProject project;
    project.summary = project_summary(path);
    std::vector<TranscriptFile> transcripts;
    if (auto folder = transcript_folder(path)) transcripts = list_transcripts(*folder);
    for (const TranscriptFile& transcript : transcripts) {
      const std::uint64_t age = now > transcript.modified ? now - transcript.modified : 0;
      if (age <= kLiveSecs) {
        reply.live.push_back(read_live_session(path, project.summary.name, transcript));
        project.live = true;
      }
      if (age <= kRecentSecs) reply.recent_sessions.push_back(transcript.modified);
      if (age < kWeekSecs) ++project.sessions_this_week;
    }
    project.exists = is_folder(path);
    if (!transcripts.empty()) project.last_activity = transcripts.front().modified;
    reply.projects.push_back(std::move(project));
  }
  std::stable_sort(reply.projects.begin(), reply.projects.end(),
                   [](const DashboardProject& a, const DashboardProject& b) {
                     if (a.live != b.live) return a.live;
                     if (a.last_activity.has_value() != b.last_activity.has_value()) return a.last_activity.has_value();
                     return a.last_activity.value_or(0) > b.last_activity.value_or(0);
                   });
  std::stable_sort(
      reply.live.begin(), reply.live.end(),
      [](const DashboardLiveSession& a, const DashboardLiveSession& b) { return a.last_activity > b.last_activity; });
  auto claude = which("claude");
  reply.claude_found = claude.has_value();
  if (include_plugin && claude) reply.plugin = read_plugin_status(marketplace_source, *claude);
  return reply;
}

asio::awaitable<ReplyValue> cmd_dashboard(App& app, Args args) {
  auto include_plugin = args.required<bool>("includePlugin");
  if (!include_plugin) co_return reply_error(include_plugin.error());
  auto build = [&include_plugin, &app] {
    return build_dashboard(load_setup(app).guarded, *include_plugin, app.settings.marketplace_source);
  };
  DashboardReply reply = co_await run_blocking(app.runtime, build);
  co_return to_json(reply);
}

}  // namespace vellomar
