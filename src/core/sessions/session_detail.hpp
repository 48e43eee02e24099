#pragma once
// One session as a readable feed: the typed prompts, Claude's replies and its tool calls from the
// last 2 MiB of the transcript, with the session's summary, counts and a tally of the tools.
#include "core/sessions/sessions.hpp"

namespace vellomar {

inline constexpr std::size_t kSessionDetailTailBytes = 2'097'152;
inline constexpr std::size_t kSessionFeedLimit = 200;

struct ToolCount {
  std::string name;
  std::uint32_t count = 0;
};

struct SessionFeedItem {
  std::string kind;  // "prompt", "reply" or "tool"
  std::string text;
  std::optional<std::string> tool;  // on "tool" items only
  std::optional<std::uint64_t> time;
  bool sidechain = false;
};

struct SessionDetail {
  SessionSummary summary;
  std::uint32_t prompts = 0;          // side-task lines not counted
  std::uint32_t replies = 0;          // side-task lines not counted
  std::uint32_t tool_calls = 0;       // side-task lines counted
  std::vector<ToolCount> tools;       // most used first, then by name
  std::vector<SessionFeedItem> feed;  // the last 200 items
  bool truncated = false;
};

// The summary's nine keys, then prompts, replies, toolCalls, tools, feed, truncated.
Json to_json(const SessionDetail& detail);

// Blocking: reads the transcript's tail (and head, for the start time).
SessionDetail read_session_detail(const fs::path& transcript, const std::string& project_path);

asio::awaitable<ReplyValue> cmd_session_detail(App& app, Args args);

}  // namespace vellomar
