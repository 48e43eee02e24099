#include <sys/stat.h>
#include <algorithm>

#include "core/base/clock.hpp"
#include "core/projects/projects.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sessions/sessions.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

constexpr std::size_t kMaxSessions = 60;
constexpr std::size_t kPromptTitleChars = 80;
constexpr std::uint32_t kDefaultDays = 7;
constexpr std::uint32_t kMaxDays = 30;


std::uint64_t size_on_disk(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> title_of(const TailFacts& facts) {
  if (facts.ai_title) return facts.ai_title;
  if (facts.last_prompt) return cut_line(*facts.last_prompt, kPromptTitleChars);
  return std::nullopt;
}

// The same summary as summarize_session over the 64 KiB tail, from one open of the file and
// parsing only the lines that can decide the title, the branch and the start.
SessionSummary summarize_transcript(std::string_view project_path, std::string_view project_name,
                                    const TranscriptFile& transcript, std::uint64_t now) {
  TranscriptBytes read = read_transcript_bytes(transcript.path, kSessionListTailBytes);
  TailFacts facts =
      scan_tail_bytes(read.tail_bytes(), read.longer ? FirstLine::Drop : FirstLine::Keep, WantBranch::Yes);
  SessionSummary summary;
  summary.project_path = std::string(project_path);
  summary.project_name = std::string(project_name);
  summary.session_id = session_id_of(transcript.path);
  summary.title = title_of(facts);
  summary.branch = facts.branch;
  if (read.opened) summary.started_at = first_timestamp_bytes(read.head);
  summary.last_activity = transcript.modified;
  summary.live = is_live(now, transcript.modified);
  summary.bytes = read.opened ? read.size : size_on_disk(transcript.path);
  return summary;
}

}  // namespace

Json to_json(const SessionSummary& summary) {
  Json out = Json::object();
  out["projectPath"] = summary.project_path;
  out["projectName"] = summary.project_name;
  out["sessionId"] = summary.session_id;
  out["title"] = or_null(summary.title);
  out["branch"] = or_null(summary.branch);
  out["startedAt"] = or_null(summary.started_at);
  out["lastActivity"] = summary.last_activity;
  out["live"] = summary.live;
  out["bytes"] = summary.bytes;
  return out;
}

bool is_live(std::uint64_t now, std::uint64_t modified) { return (now > modified ? now - modified : 0) <= kLiveSecs; }

SessionSummary summarize_session(std::string_view project_path, std::string_view project_name,
                                 const fs::path& transcript, std::uint64_t modified, const std::vector<Json>& lines) {
  std::optional<std::string> ai_title, prompt_title, branch;
  for (const Json& line : lines) {
    const std::string* type = string_member(line, "type");
    if (type && *type == "last-prompt") {
      const std::string* prompt = string_member(line, "lastPrompt");
      prompt_title = prompt ? std::optional(cut_line(*prompt, kPromptTitleChars)) : std::nullopt;
    } else if (type && *type == "ai-title") {
      const std::string* title = string_member(line, "aiTitle");
      ai_title = title ? std::optional(*title) : std::nullopt;
    }
    const std::string* line_branch = string_member(line, "gitBranch");
    if (line_branch && !line_branch->empty()) branch = *line_branch;
  }
  SessionSummary summary;
  summary.project_path = std::string(project_path);
  summary.project_name = std::string(project_name);
  summary.session_id = session_id_of(transcript);
  summary.title = ai_title ? ai_title : prompt_title;
  summary.branch = branch;
  summary.started_at = transcript_start_time(transcript);
  summary.last_activity = modified;
  summary.live = is_live(now_unix_secs(), modified);
  summary.bytes = size_on_disk(transcript);
  return summary;
}

std::vector<SessionSummary> list_sessions(const std::vector<std::string>& guarded, std::uint32_t days) {
  const std::uint64_t now = now_unix_secs();
  const std::uint64_t window = std::uint64_t{days} * 86400;
  const std::uint64_t cutoff = now > window ? now - window : 0;
  std::vector<SessionSummary> sessions;
  for (const std::string& project : guarded) {
    const std::string name = project_name(project);
    auto folder = transcript_folder(project);
    if (!folder) continue;
    for (const TranscriptFile& transcript : list_transcripts(*folder)) {
      if (transcript.modified < cutoff) break;  // newest first: the rest are older still
      sessions.push_back(summarize_transcript(project, name, transcript, now));
    }
  }
  std::stable_sort(sessions.begin(), sessions.end(), [](const SessionSummary& a, const SessionSummary& b) {
    if (a.live != b.live) return a.live;
    return a.last_activity > b.last_activity;
  });
  if (sessions.size() > kMaxSessions) sessions.resize(kMaxSessions);
  return sessions;
}

asio::awaitable<ReplyValue> cmd_sessions_list(App& app, Args args) {
  auto days = args.optional<std::uint32_t>("days");
  if (!days) co_return reply_error(days.error());
  const std::uint32_t clamped = std::clamp(days->value_or(kDefaultDays), std::uint32_t{1}, kMaxDays);
  SetupState setup = load_setup(app);
  // The job refers to this frame, which outlives the wait.
  auto scan = [&setup, clamped] { return list_sessions(setup.guarded, clamped); };
  auto sessions = co_await run_blocking(app.runtime, scan);
  Json reply = Json::array();
  for (const SessionSummary& session : sessions) reply.push_back(to_json(session));
  co_return reply;
}

}  // namespace vellomar
