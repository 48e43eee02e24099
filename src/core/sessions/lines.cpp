// Transcript lines: split, parsed, and read for what they say, the one way for every reader.
#include <cstring>

#include "core/base/text.hpp"
#include "core/sessions/scanning.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

std::vector<std::string_view> raw_lines(std::string_view bytes, FirstLine first) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  bool skip = first == FirstLine::Drop;
  while (start < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    std::string_view line = bytes.substr(start, stop - start);
    if (hit && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (skip)
      skip = false;
    else
      lines.push_back(line);
    if (!hit) break;
    start = stop + 1;
  }
  return lines;
}

std::optional<Json> parse_raw_line(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  auto parsed = is_valid_utf8(raw) ? parse_json(raw) : parse_json(lossy_utf8(raw));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<Json> parse_json_lines(std::string_view text, FirstLine first) {
  std::vector<Json> values;
  for (std::string_view line : raw_lines(text, first)) {
    if (auto value = parse_raw_line(line)) values.push_back(std::move(*value));
  }
  return values;
}

namespace {

// The JSON pointer "/message/content".
const Json* message_content(const Json& line) {
  const Json* message = json_member(line, "message");
  return message ? json_member(*message, "content") : nullptr;
}

// A "user" line is the user's typed prompt unless Claude Code marks it as none or its content
// is no text (tool results) or starts with "<" (the output of a command, wrapped in tags).
const std::string* typed_prompt(const Json& line, const Json* content) {
  if (is_true(line, "isMeta") || !content || !content->is_string()) return nullptr;
  const std::string& text = content->get_ref<const std::string&>();
  return trim(text).starts_with('<') ? nullptr : &text;
}

}  // namespace

TranscriptLine classify_line(const Json& line) {
  TranscriptLine out;
  const std::string* type = string_member(line, "type");
  if (!type) return out;
  out.sidechain = is_true(line, "isSidechain");
  const std::string* branch = string_member(line, "gitBranch");
  if (branch && !branch->empty()) out.branch = branch;
  if (*type == "user") {
    out.text = typed_prompt(line, message_content(line));
    out.kind = out.text ? LineKind::Prompt : LineKind::Meta;
  } else if (*type == "assistant") {
    const Json* content = message_content(line);
    if (content && content->is_array()) {
      out.kind = LineKind::Reply;
      out.items = content;
    }
  } else if (*type == "ai-title") {
    out.kind = LineKind::Title;
    out.text = string_member(line, "aiTitle");
  } else if (*type == "last-prompt") {
    out.kind = LineKind::LastPrompt;
    out.text = string_member(line, "lastPrompt");
  }
  // Only the items of the feeds carry a time: the other lines are not looked up for one.
  if (out.kind == LineKind::Prompt || out.kind == LineKind::Reply) {
    const std::string* stamp = string_member(line, "timestamp");
    if (stamp) out.time = parse_timestamp(*stamp);
  }
  return out;
}

ReplyItem classify_reply_item(const Json& item) {
  ReplyItem out;
  const std::string* type = string_member(item, "type");
  if (!type) return out;
  if (*type == "text") {
    const std::string* text = string_member(item, "text");
    if (text && !is_blank(*text)) {
      out.kind = ReplyItem::Kind::Text;
      out.text = text;
    }
  } else if (*type == "tool_use") {
    out.kind = ReplyItem::Kind::ToolCall;
    out.tool = string_member(item, "name");
    out.input = json_member(item, "input");
  }
  return out;
}

}  // namespace vellomar
