// The two hooks. Claude Code's hook input is mapped to the service's bodies (session_id, cwd,
// source, and the edit tools' file_path or notebook_path); the service's answer becomes the
// hook's documented output. Anything else ends the hook at once with no output and exit 0.
#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "plugin/plugin.hpp"

namespace vellomar::plugin {
namespace {

// The hook's whole input, none when it does not end in time or is too large.
std::optional<std::string> read_input(Clock::time_point deadline) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kHookInputBytesLimit) return std::nullopt;
  }
}

std::optional<Json> read_hook_input(Clock::time_point deadline) {
  auto text = read_input(deadline);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

// The member when it is a text, else null.
Json text_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

std::optional<Json> ask_service(const char* path, const Json& body, Clock::time_point started) {
  auto service = find_service();
  if (!service) return std::nullopt;
  return call_service(*service, path, body, started + kHookServiceLimit);
}

void answer(std::ostream& out, const Json& hook_output) {
  out << dump_compact(Json{{"hookSpecificOutput", hook_output}}) << '\n';
  out.flush();
}

}  // namespace

int run_session_start_hook(std::ostream& out) {
  const auto started = Clock::now();
  auto input = read_hook_input(started + kHookInputLimit);
  if (!input || !(*input)["cwd"].is_string()) return 0;
  Json body = Json::object();
  body["cwd"] = (*input)["cwd"];
  body["sessionId"] = text_or_null(*input, "session_id");
  body["source"] = text_or_null(*input, "source");
  auto reply = ask_service("/v1/hook/session-start", body, started);
  if (!reply) return 0;
  auto context = reply->find("context");
  if (context == reply->end() || !context->is_string()) return 0;
  Json output = Json::object();
  output["hookEventName"] = "SessionStart";
  output["additionalContext"] = *context;
  answer(out, output);
  return 0;
}

int run_pre_edit_hook(std::ostream& out) {
  const auto started = Clock::now();
  auto input = read_hook_input(started + kHookInputLimit);
  if (!input || !(*input)["cwd"].is_string()) return 0;
  Json file_path(nullptr);
  auto tool_input = input->find("tool_input");
  if (tool_input != input->end() && tool_input->is_object()) {
    file_path = text_or_null(*tool_input, "file_path");
    if (file_path.is_null()) file_path = text_or_null(*tool_input, "notebook_path");
  }
  Json body = Json::object();
  body["cwd"] = (*input)["cwd"];
  body["sessionId"] = text_or_null(*input, "session_id");
  body["filePath"] = file_path;
  auto reply = ask_service("/v1/hook/pre-edit", body, started);
  if (!reply) return 0;
  // Only a refusal is answered: an allow says nothing, so Claude Code's own permission rules
  // still apply to the edit.
  auto decision = reply->find("decision");
  auto reason = reply->find("reason");
  if (decision == reply->end() || *decision != "deny" || reason == reply->end() || !reason->is_string()) return 0;
  Json output = Json::object();
  output["hookEventName"] = "PreToolUse";
  output["permissionDecision"] = "deny";
  output["permissionDecisionReason"] = *reason;
  answer(out, output);
  return 0;
}

}  // namespace vellomar::plugin
