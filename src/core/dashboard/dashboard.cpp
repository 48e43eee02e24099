/*
 * Builds the dashboard from the guarded projects: it lists each project's transcripts, counts the
 * recent ones and reads the end of the live ones, then sorts projects and live sessions and, if
 * asked, adds the free plugin's status. The command runs all of this on the blocking pool,
 * including the setup load, and makes the JSON after the await. One clock reading serves the whole
 * build, so ages, live checks and the generated time agree.
 */
#include "core/dashboard/dashboard.hpp"

#include <algorithm>

#include "core/base/clock.hpp"
#include "core/base/folders.hpp"
#include "core/base/text.hpp"
#include "core/process/process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

constexpr std::size_t kLiveFeedItems = 6;
constexpr std::uint64_t kRecentSecs = 691'200;  // 8 days
// Seven days are 604,800 seconds and the test is a strict less-than, so a session exactly seven
// days old still counts and one a second older does not.
constexpr std::uint64_t kWeekSecs = 604'801;    // ages below this count as this week

// Call this only for a Reply line, as items is dereferenced without a check. Text joins the feed
// in order, while a tool call only replaces the last tool.
void read_reply(const TranscriptLine& line, DashboardLiveSession& session) {
  for (const Json& raw : *line.items) {
    const ReplyItem item = classify_reply_item(raw);
    if (item.kind == ReplyItem::Kind::ToolCall) {
      // A later call without a tool name clears an earlier name, so the field describes the latest
      // call and not the latest named one.
      session.last_tool = item.tool ? std::optional(*item.tool) : std::nullopt;
    } else if (item.kind == ReplyItem::Kind::Text) {
      session.feed.push_back({"claude", cut_text(*item.text), line.time});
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
  Json out = session_identity_json(session.summary);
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
  SessionSummary& summary = session.summary;
  summary.project_path = std::string(project_path);
  summary.project_name = std::string(project_name);
  summary.session_id = session_id_of(transcript.path);
  summary.last_activity = transcript.modified;
  summary.live = true;
  // Only the end of the transcript is read, so a title or branch found solely in earlier lines
  // does not appear.
  const TranscriptTail tail = read_transcript_tail(transcript.path, kTail256k);
  for (const Json& raw : tail.lines) {
    const TranscriptLine line = classify_line(raw);
    // Skipped before anything is taken from the line, so a sidechain changes neither branch,
    // title, last tool nor feed.
    if (line.sidechain) continue;
    if (line.branch) summary.branch = *line.branch;
    if (line.kind == LineKind::Reply) {
      read_reply(line, session);
    } else if (line.kind == LineKind::Title) {
      // The last title line wins, and one without text clears the title before it.
      summary.title = line.text ? std::optional(*line.text) : std::nullopt;
    } else if (line.kind == LineKind::Prompt) {
      // A prompt of only blanks stays, as an empty item: the overview shows that a prompt came.
      session.feed.push_back({"you", cut_text(*line.text), line.time});
    }
  }
  // The size check keeps end() minus six inside the vector. With nine items the first three go and
  // the latest six stay in order.
  if (session.feed.size() > kLiveFeedItems) {
    session.feed.erase(session.feed.begin(), session.feed.end() - kLiveFeedItems);
  }
  summary.started_at = tail.started_at;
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
    // Without a transcript folder the list stays empty; the project is still reported, with no
    // sessions and no last activity.
    if (auto folder = transcript_folder(path)) transcripts = list_transcripts(*folder);
    for (const TranscriptFile& transcript : transcripts) {
      // The times are unsigned, so a file dated after now would wrap to a huge age; it counts as
      // age 0 instead.
      const std::uint64_t age = now > transcript.modified ? now - transcript.modified : 0;
      if (is_live(now, transcript.modified)) {
        reply.live.push_back(read_live_session(path, project.summary.name, transcript));
        project.live = true;
      }
      // Collected across all projects with a wider limit than the weekly count: a session 648,000
      // seconds old (7.5 days) is added here but not counted below.
      if (age <= kRecentSecs) reply.recent_sessions.push_back(transcript.modified);
      if (age < kWeekSecs) ++project.sessions_this_week;
    }
    project.exists = is_folder(path);
    // Takes the first entry as the newest, which relies on list_transcripts returning the newest
    // first.
    if (!transcripts.empty()) project.last_activity = transcripts.front().modified;
    reply.projects.push_back(std::move(project));
  }
  // Live projects come first, then those with any activity, newest first. Ties keep the guarded
  // order because the sort is stable. Comparing has_value separately keeps a project without
  // activity below one whose time is 0.
  std::stable_sort(reply.projects.begin(), reply.projects.end(),
                   [](const DashboardProject& a, const DashboardProject& b) {
                     if (a.live != b.live) return a.live;
                     if (a.last_activity.has_value() != b.last_activity.has_value()) return a.last_activity.has_value();
                     return a.last_activity.value_or(0) > b.last_activity.value_or(0);
                   });
  std::stable_sort(reply.live.begin(), reply.live.end(),
                   [](const DashboardLiveSession& a, const DashboardLiveSession& b) {
                     return a.summary.last_activity > b.summary.last_activity;
                   });
  auto claude = which("claude");
  reply.claude_found = claude.has_value();
  // The plugin stays empty, and null in the JSON, both when it was not asked for and when `claude`
  // was not found; claudeFound is reported either way.
  if (include_plugin && claude) reply.plugin = read_plugin_status(marketplace_source, *claude);
  return reply;
}

asio::awaitable<ReplyValue> cmd_dashboard(App& app, Args args) {
  auto include_plugin = args.required<bool>("includePlugin");
  VELLOMAR_CO_TRY(include_plugin);
  // Capturing by reference works because the coroutine's frame, which holds include_plugin, stays
  // alive while it is suspended on the await below.
  auto build = [&include_plugin, &app] {
    return build_dashboard(load_setup(app).guarded, *include_plugin, app.settings.marketplace_source);
  };
  DashboardReply reply = co_await run_blocking(app.runtime, build);
  co_return to_json(reply);
}

}  // namespace vellomar
