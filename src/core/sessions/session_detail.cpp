/*
 * Turns the tail of one session's transcript into a feed of prompts, replies and tool calls, with
 * counts and a tally of tools, and answers a command with it as JSON. The command checks the
 * project, the id and the file on the blocking pool, then reads the tail there, and the parsed
 * lines pass one by one through a builder that fills the detail in place. Sorting the tally and
 * cutting the feed wait until the last line has been visited.
 */
#include "core/sessions/session_detail.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/projects/projects.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

constexpr std::string_view kNotSessionIdText = "That isn’t a session id.";
constexpr std::string_view kNoHomeText = "Couldn’t find your home folder.";
constexpr std::string_view kTranscriptGoneText = "That session’s transcript is gone.";
constexpr std::size_t kMaxSessionIdBytes = 128;
constexpr std::size_t kToolTextChars = 140;
// The keys of a tool call's input that can say what it works on, in the order they are tried.
constexpr std::string_view kToolTextKeys[] = {"file_path", "notebook_path", "command",     "pattern", "url",
                                              "query",     "path",          "description", "prompt"};

// The id becomes a file name, so neither "/" nor "." may pass: "../other" is refused, and the
// joined path stays directly inside the project's folder. 128 bytes still pass, 129 do not.
bool is_session_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The first key in the list's order whose text isn't blank wins: a command "ls" beside a
// description "List files" gives "ls". Without input or a usable key the text is empty, and the
// call still gets its feed item.
std::string tool_text(const Json* input) {
  if (!input) return {};
  for (std::string_view key : kToolTextKeys) {
    const std::string* value = string_member(*input, key);
    if (value && !is_blank(*value)) return cut_line(*value, kToolTextChars);
  }
  return {};
}

class FeedBuilder {
 public:
  explicit FeedBuilder(SessionDetail& detail) : m_detail(detail) {}

  void visit(const Json& raw) {
    const TranscriptLine line = classify_line(raw);
    // The detail shows the prompts that say something; the dashboard's short feed keeps a blank
    // one as an empty item.
    if (line.kind == LineKind::Prompt && !is_blank(*line.text)) {
      add({"prompt", cut_text(*line.text), std::nullopt, line.time, line.sidechain});
      if (!line.sidechain) ++m_detail.prompts;
    } else if (line.kind == LineKind::Reply) {
      // One line can add several items: outside a side task, a text and two tool calls give three,
      // all with the line's time, and raise the replies by one and the tool calls by two.
      for (const Json& item : *line.items) visit_reply_item(classify_reply_item(item), line);
    }
  }

 private:
  void visit_reply_item(const ReplyItem& item, const TranscriptLine& line) {
    if (item.kind == ReplyItem::Kind::Text) {
      add({"reply", cut_text(*item.text), std::nullopt, line.time, line.sidechain});
      if (!line.sidechain) ++m_detail.replies;
    } else if (item.kind == ReplyItem::Kind::ToolCall) {
      std::string tool = item.tool ? *item.tool : std::string("tool");
      // Must come before the next statement, which moves the name away.
      tally(tool);
      add({"tool", tool_text(item.input), std::move(tool), line.time, line.sidechain});
      // Side tasks count here as in the tally, so this total equals the sum of the tools' counts.
      ++m_detail.tool_calls;
    }
  }

  void tally(const std::string& name) {
    auto found = std::find_if(m_detail.tools.begin(), m_detail.tools.end(),
                              [&name](const ToolCount& t) { return t.name == name; });
    if (found != m_detail.tools.end())
      ++found->count;
    else
      m_detail.tools.push_back({name, 1});
  }

  void add(SessionFeedItem item) { m_detail.feed.push_back(std::move(item)); }

  SessionDetail& m_detail;
};

}  // namespace

Json to_json(const SessionDetail& detail) {
  Json out = to_json(detail.summary);
  out["prompts"] = detail.prompts;
  out["replies"] = detail.replies;
  out["toolCalls"] = detail.tool_calls;
  Json tools = Json::array();
  for (const ToolCount& t : detail.tools) {
    Json entry = Json::object();
    entry["name"] = t.name;
    entry["count"] = t.count;
    tools.push_back(std::move(entry));
  }
  out["tools"] = std::move(tools);
  Json feed = Json::array();
  for (const SessionFeedItem& item : detail.feed) {
    Json entry = Json::object();
    entry["kind"] = item.kind;
    entry["text"] = item.text;
    entry["tool"] = or_null(item.tool);
    entry["time"] = or_null(item.time);
    entry["sidechain"] = item.sidechain;
    feed.push_back(std::move(entry));
  }
  out["feed"] = std::move(feed);
  out["truncated"] = detail.truncated;
  return out;
}

SessionDetail read_session_detail(const fs::path& transcript, const std::string& project_path) {
  // An unreadable time falls back to now, which makes the summary show the session as live.
  const std::uint64_t modified = modified_secs(transcript).value_or(now_unix_secs());
  TranscriptTail tail = read_transcript_tail(transcript, kSessionDetailTailBytes);
  SessionDetail detail;
  detail.summary = summarize_session(project_path, project_name(project_path), transcript, modified, tail.lines);
  detail.truncated = tail.longer;
  FeedBuilder builder(detail);
  for (const Json& line : tail.lines) builder.visit(line);
  std::stable_sort(detail.tools.begin(), detail.tools.end(), [](const ToolCount& a, const ToolCount& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  // Drops from the front, where the earliest lines' items are: of 230 items the first 30 go, while
  // the counts and the tally still include them.
  if (detail.feed.size() > kSessionFeedLimit) {
    detail.feed.erase(detail.feed.begin(), detail.feed.end() - static_cast<std::ptrdiff_t>(kSessionFeedLimit));
  }
  return detail;
}

asio::awaitable<ReplyValue> cmd_session_detail(App& app, Args args) {
  auto project = args.required<std::string>("projectPath");
  VELLOMAR_CO_TRY(project);
  auto session = args.required<std::string>("sessionId");
  VELLOMAR_CO_TRY(session);

  // The checks read setup.json and the transcript's folder: on the pool with the reading.
  auto read = [&app, &project, &session]() -> Result<SessionDetail> {
    SetupState setup = load_setup(app);
    if (std::find(setup.guarded.begin(), setup.guarded.end(), *project) == setup.guarded.end()) {
      return tl::unexpected(std::string(kNotGuardedText));
    }
    if (!is_session_id(*session)) return tl::unexpected(std::string(kNotSessionIdText));
    auto folder = transcript_folder(*project);
    if (!folder) return tl::unexpected(std::string(kNoHomeText));
    const fs::path transcript = *folder / (*session + ".jsonl");
    struct stat st {};
    // A file that can't be opened would read as an empty tail and give an empty feed, so its
    // absence is reported here. A folder of that name counts as gone too.
    if (::stat(transcript.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return tl::unexpected(std::string(kTranscriptGoneText));
    }
    return read_session_detail(transcript, *project);
  };
  // The job holds references to this frame's locals, which stay valid while the coroutine is
  // suspended here.
  auto detail = co_await run_blocking(app.runtime, read);
  VELLOMAR_CO_TRY(detail);
  co_return to_json(*detail);
}

}  // namespace vellomar
