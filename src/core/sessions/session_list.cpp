#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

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

std::uint64_t size_at(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, 0) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> title_of(const TailFacts& facts) {
  if (facts.ai_title) return facts.ai_title;
  if (facts.last_prompt) return cut_line(*facts.last_prompt, kPromptTitleChars);
  return std::nullopt;
}

// The same summary as summarize_session over the 64 KiB tail, from one open of the file and
// parsing only the lines that can decide the title, the branch and the start.
// The project's path and name are left to the caller.
SessionSummary summarize_transcript(const TranscriptFolder& folder, const TranscriptFolder::Entry& transcript,
                                    TranscriptReader& reader, std::uint64_t now) {
  TranscriptReader::Bytes read = reader.read_at(folder.fd(), transcript.name.c_str());
  TailFacts facts = scan_tail_bytes(read.tail, read.longer ? FirstLine::Drop : FirstLine::Keep, WantBranch::Yes);
  SessionSummary summary;
  // The stem: the name without its ".jsonl".
  summary.session_id = lossy_utf8(std::string_view(transcript.name).substr(0, transcript.name.size() - 6));
  summary.title = title_of(facts);
  summary.branch = facts.branch;
  if (read.opened) summary.started_at = first_timestamp_bytes(read.head);
  summary.last_activity = transcript.modified;
  summary.live = is_live(now, transcript.modified);
  summary.bytes = read.opened ? read.size : size_at(folder.fd(), transcript.name.c_str());
  return summary;
}

}  // namespace

Json session_identity_json(const SessionSummary& summary) {
  Json out = Json::object();
  out["projectPath"] = summary.project_path;
  out["projectName"] = summary.project_name;
  out["sessionId"] = summary.session_id;
  out["title"] = or_null(summary.title);
  out["branch"] = or_null(summary.branch);
  out["startedAt"] = or_null(summary.started_at);
  out["lastActivity"] = summary.last_activity;
  return out;
}

Json to_json(const SessionSummary& summary) {
  Json out = session_identity_json(summary);
  out["live"] = summary.live;
  out["bytes"] = summary.bytes;
  return out;
}

bool is_live(std::uint64_t now, std::uint64_t modified) { return (now > modified ? now - modified : 0) <= kLiveSecs; }

SessionSummary summarize_session(std::string_view project_path, std::string_view project_name,
                                 const fs::path& transcript, std::uint64_t modified, const std::vector<Json>& lines) {
  std::optional<std::string> ai_title, prompt_title, branch;
  for (const Json& raw : lines) {
    const TranscriptLine line = classify_line(raw);
    if (line.kind == LineKind::LastPrompt) {
      prompt_title = line.text ? std::optional(cut_line(*line.text, kPromptTitleChars)) : std::nullopt;
    } else if (line.kind == LineKind::Title) {
      ai_title = line.text ? std::optional(*line.text) : std::nullopt;
    }
    if (line.branch) branch = *line.branch;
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

namespace {

// How many threads at most read one list's transcripts, the caller among them.
constexpr std::size_t kReaders = 4;

// One project's summaries: every transcript in the window, newest first. The project's path and
// name, the same for all of them, are filled in only for the sessions kept.
std::vector<SessionSummary> summarize_project(const std::string& project, std::uint64_t cutoff, std::uint64_t now,
                                              TranscriptReader& reader) {
  std::vector<SessionSummary> found;
  auto path = transcript_folder(project);
  if (!path) return found;
  TranscriptFolder folder(*path);
  const auto& entries = folder.entries();
  // Newest first: the walk stops at the first one older than the window.
  auto in_window = std::find_if(entries.begin(), entries.end(),
                                [cutoff](const TranscriptFolder::Entry& e) { return e.modified < cutoff; });
  found.reserve(static_cast<std::size_t>(in_window - entries.begin()));
  for (auto it = entries.begin(); it != in_window; ++it)
    found.push_back(summarize_transcript(folder, *it, reader, now));
  return found;
}

// The projects of one list, taken one at a time by whichever thread comes first.
struct ProjectWalk {
  const std::vector<std::string>& guarded;  // read only for a project taken, while the caller waits
  const std::size_t count;
  std::uint64_t cutoff, now;
  std::vector<std::vector<SessionSummary>> found;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // under mutex
  std::exception_ptr failure;

  ProjectWalk(const std::vector<std::string>& projects, std::uint64_t cut, std::uint64_t at)
      : guarded(projects), count(projects.size()), cutoff(cut), now(at), found(count) {}

  // Takes projects until none is left.
  void take() {
    TranscriptReader reader(kSessionListTailBytes);
    for (std::size_t p; (p = next.fetch_add(1)) < count;) {
      std::exception_ptr error;
      try {
        found[p] = summarize_project(guarded[p], cutoff, now, reader);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (error && !failure) failure = error;
      if (++done == count) finished.notify_all();
    }
  }

  // Every project taken has been summarized (the caller has taken the rest itself).
  void wait() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return done == count; });
  }
};

}  // namespace

std::vector<SessionSummary> list_sessions(const std::vector<std::string>& guarded, std::uint32_t days,
                                          asio::thread_pool* helpers) {
  const std::uint64_t now = now_unix_secs();
  const std::uint64_t window = std::uint64_t{days} * 86400;
  const std::uint64_t cutoff = now > window ? now - window : 0;
  // A helper that starts late finds nothing left and ends; it holds the walk until then.
  auto walk = std::make_shared<ProjectWalk>(guarded, cutoff, now);
  if (helpers) {
    const std::size_t extra = std::min(kReaders, guarded.size()) - std::min<std::size_t>(1, guarded.size());
    for (std::size_t i = 0; i < extra; ++i) asio::post(*helpers, [walk] { walk->take(); });
  }
  walk->take();
  walk->wait();
  if (walk->failure) std::rethrow_exception(walk->failure);

  struct Key {
    std::size_t project, index;
  };
  std::vector<Key> order;
  for (std::size_t p = 0; p < walk->found.size(); ++p) {
    for (std::size_t i = 0; i < walk->found[p].size(); ++i) order.push_back({p, i});
  }
  auto at = [&walk](const Key& key) -> const SessionSummary& { return walk->found[key.project][key.index]; };
  std::stable_sort(order.begin(), order.end(), [&at](const Key& a, const Key& b) {
    if (at(a).live != at(b).live) return at(a).live;
    return at(a).last_activity > at(b).last_activity;
  });
  if (order.size() > kMaxSessions) order.resize(kMaxSessions);
  std::vector<SessionSummary> sessions;
  sessions.reserve(order.size());
  for (const Key& key : order) {
    SessionSummary& summary = sessions.emplace_back(std::move(walk->found[key.project][key.index]));
    summary.project_path = guarded[key.project];
    summary.project_name = project_name(summary.project_path);
  }
  return sessions;
}

asio::awaitable<ReplyValue> cmd_sessions_list(App& app, Args args) {
  auto days = args.optional<std::uint32_t>("days");
  VELLOMAR_CO_TRY(days);
  const std::uint32_t clamped = std::clamp(days->value_or(kDefaultDays), std::uint32_t{1}, kMaxDays);
  // The job refers to this frame, which outlives the wait.
  asio::thread_pool* pool = &app.runtime.blocking_pool();
  auto scan = [&app, clamped, pool] { return list_sessions(load_setup(app).guarded, clamped, pool); };
  auto sessions = co_await run_blocking(app.runtime, scan);
  Json reply = Json::array();
  for (const SessionSummary& session : sessions) reply.push_back(to_json(session));
  co_return reply;
}

}  // namespace vellomar
