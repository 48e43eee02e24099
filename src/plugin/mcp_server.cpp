// The stdio MCP server "vellomar-pro": newline-delimited JSON-RPC 2.0. Its four tools are served
// by the app's local service (/v1/mcp/call); the server itself only speaks the protocol.
#include <unistd.h>
#include <array>
#include <cerrno>
#include <climits>

#include "core/context/build_settings.hpp"
#include "plugin/plugin.hpp"

namespace vellomar::plugin {
namespace {

constexpr const char* kServerName = "vellomar-pro";
constexpr const char* kServerVersion = build::kVersion;
constexpr const char* kLatestProtocol = "2025-11-25";
constexpr std::array<const char*, 4> kKnownProtocols = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
constexpr const char* kNotRunningText =
    "Vellomar Pro isn’t running, so this tool has nothing to serve. Start the Vellomar Pro app, or carry on "
    "without it.";

// Codes reserved by JSON-RPC 2.0; clients tell errors apart by the number, so the values are
// fixed.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// An empty required list is left out of the schema, so feature_map, whose one argument is
// optional, shows only its properties.
Json object_schema(Json properties, Json required = Json::array()) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

Json text_property(const char* description) {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = description;
  return p;
}

Json tool(const char* name, const char* description, Json schema) {
  Json t = Json::object();
  t["name"] = name;
  t["description"] = description;
  t["inputSchema"] = std::move(schema);
  return t;
}

// The names are only announced here. call_tool passes on whatever name it is given, so a tool
// added or renamed here must also be known to the service.
Json tool_list() {
  Json tools = Json::array();
  tools.push_back(tool("pro_status",
                       "Says whether Vellomar Pro is running, whether this folder belongs to a guarded project, "
                       "and which playbooks it serves.",
                       object_schema(Json::object())));
  Json role = Json::object();
  role["role"] =
      text_property("One of orchestrator, architect, builder, tester, reviewer, documenter, feature-cartographer.");
  tools.push_back(tool("get_playbook",
                       "Returns the built-in Vellomar Pro playbook for a role. Fetch it before doing that role's "
                       "work and follow it over anything you remember about the role.",
                       object_schema(std::move(role), Json::array({"role"}))));
  tools.push_back(
      tool("memory_index", "Returns the MEMORY.md indexes of this project's agents.", object_schema(Json::object())));
  Json feature = Json::object();
  feature["feature"] = text_property("The feature's name or folder; without it, the architecture map.");
  tools.push_back(
      tool("feature_map", "Returns the feature map of a feature of this project.", object_schema(std::move(feature))));
  return tools;
}

Json result_reply(const Json& id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["result"] = std::move(result);
  return reply;
}

Json error_reply(const Json& id, int code, const char* message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = std::move(error);
  return reply;
}

// A version found in kKnownProtocols is echoed back; an unknown, missing or non-text one gets
// kLatestProtocol, and the client then decides whether to go on.
Json initialize_result(const Json& params) {
  std::string version = kLatestProtocol;
  if (params.is_object()) {
    auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
      for (const char* known : kKnownProtocols) {
        if (*asked == known) version = known;
      }
    }
  }
  Json tools = Json::object();
  // The tool list is fixed, and this server sends no notice of a change to it.
  tools["listChanged"] = false;
  Json capabilities = Json::object();
  capabilities["tools"] = std::move(tools);
  Json info = Json::object();
  info["name"] = kServerName;
  info["version"] = kServerVersion;
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(info);
  return result;
}

// A failed tool is still a JSON-RPC result, marked by isError, so that the caller can read the
// text. Error replies are for requests that are wrong as messages.
Json tool_result(const std::string& text, bool is_error) {
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = text;
  Json result = Json::object();
  result["content"] = Json::array({std::move(content)});
  result["isError"] = is_error;
  return result;
}

// Null when the current folder can't be read or its path doesn't fit the buffer; the call is still
// sent then.
Json working_folder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Json(nullptr);
  return Json(std::string(buf));
}

// Forwards the call to the service; every way it can fail says that Vellomar Pro isn't running.
Json call_tool(const std::string& name, const Json& arguments) {
  // Asked for on each call rather than once at the start, so the app may be started after this
  // server.
  auto service = find_service();
  if (!service) return tool_result(kNotRunningText, true);
  Json body = Json::object();
  body["tool"] = name;
  body["args"] = arguments;
  body["cwd"] = working_folder();
  auto reply = call_service(*service, "/v1/mcp/call", body, Clock::now() + kToolServiceLimit);
  if (!reply) return tool_result(kNotRunningText, true);
  auto text = reply->find("text");
  auto error = reply->find("error");
  if (text == reply->end() || !text->is_string()) return tool_result(kNotRunningText, true);
  // Only the JSON value true marks an error; a missing member or a value of another type counts as
  // success.
  return tool_result(text->get<std::string>(), error != reply->end() && *error == true);
}

// Reads newline-delimited messages from fd 0; a line longer than the limit is dropped whole
// and answered as unreadable.
class LineReader {
 public:
  // False at the end of the input. `overlong` tells a dropped line.
  bool next(std::string& line, bool& overlong) {
    overlong = false;
    line.clear();
    for (;;) {
      // The search resumes where the last one stopped, so a long line arriving in many pieces
      // isn't scanned from its start each time.
      auto newline = m_buffer.find('\n', m_scanned);
      if (newline != std::string::npos) {
        // This line feed ends a line being dropped. The bytes before it are only that line's tail,
        // so line stays empty and overlong tells the caller.
        if (m_dropping) {
          overlong = true;
          m_dropping = false;
        } else {
          line.assign(m_buffer, 0, newline);
        }
        // Bytes after the line feed stay for the next call, so several messages from one read are
        // handed out one by one.
        m_buffer.erase(0, newline + 1);
        m_scanned = 0;
        return true;
      }
      m_scanned = m_buffer.size();
      // Reached only when the buffer holds no line feed, so the size is that of one unfinished
      // line. Clearing it keeps the buffer within the limit plus one read of 65536 bytes, however
      // long the line goes on.
      if (m_buffer.size() > kMcpMessageLimit) {
        m_dropping = true;
        m_buffer.clear();
        m_scanned = 0;
      }
      char buf[65536];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The end of the input and a read error are treated alike. The tail of a dropped line is
        // not handed out as a message.
        if (m_buffer.empty() || m_dropping) return false;
        // line was cleared above, so the swap leaves m_buffer empty and the next call at the end
        // of the input returns false.
        line.swap(m_buffer);  // a last message without its line feed
        return true;
      }
      m_buffer.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string m_buffer;
  // No line feed stands before this index; it must go back to 0 whenever the front of the buffer
  // is removed.
  std::size_t m_scanned = 0;
  // Stays set across reads until the line feed of the overlong line arrives.
  bool m_dropping = false;
};

}  // namespace

// None means that nothing is written back. A message that can't be tied to a request is answered
// with a null id; a batch array is not an object and gets a single Invalid Request.
std::optional<Json> handle_mcp_message(const Json& message) {
  if (!message.is_object()) return error_reply(Json(nullptr), kInvalidRequest, "Invalid Request");
  auto method = message.find("method");
  auto id = message.find("id");
  // Replies to us and notifications need no answer.
  if (method == message.end() || !method->is_string()) {
    // An id without a method is taken for a reply: {"id":1} gets no answer, while {} gets Invalid
    // Request.
    if (id != message.end()) return std::nullopt;
    return error_reply(Json(nullptr), kInvalidRequest, "Invalid Request");
  }
  // Without an id even a ping is a notification. This has to come before the dispatch below, which
  // dereferences id.
  if (id == message.end()) return std::nullopt;
  auto params_it = message.find("params");
  const Json params = params_it != message.end() ? *params_it : Json(nullptr);
  const std::string& name = method->get_ref<const std::string&>();
  if (name == "initialize") return result_reply(*id, initialize_result(params));
  if (name == "ping") return result_reply(*id, Json::object());
  if (name == "tools/list") {
    Json result = Json::object();
    result["tools"] = tool_list();
    return result_reply(*id, std::move(result));
  }
  if (name == "tools/call") {
    // The order matters: params is const, and reading a missing key of a const object with [] is
    // undefined, so contains comes first.
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      return error_reply(*id, kInvalidParams, "Invalid params: a tool call needs a name");
    }
    // Arguments are not checked against the tool's schema here; missing ones go to the service as
    // null.
    Json arguments = params.contains("arguments") ? params["arguments"] : Json(nullptr);
    return result_reply(*id, call_tool(params["name"].get<std::string>(), arguments));
  }
  return error_reply(*id, kMethodNotFound, "Method not found");
}

int run_mcp_server(std::ostream& out) {
  LineReader reader;
  std::string line;
  bool overlong = false;
  // Messages are handled one at a time, so replies keep the order of the requests and a slow tool
  // call holds back those behind it.
  while (reader.next(line, overlong)) {
    std::optional<Json> reply;
    if (overlong) {
      reply = error_reply(Json(nullptr), kParseError, "Parse error");
    } else {
      // Blank lines, such as the lone carriage return of an empty CRLF line, are skipped instead
      // of being answered as parse errors.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto parsed = parse_json(line);
      reply = parsed ? handle_mcp_message(*parsed) : error_reply(Json(nullptr), kParseError, "Parse error");
    }
    if (reply) {
      out << dump_compact(*reply) << '\n';
      // The client waits for this line, which could otherwise sit in the stream's buffer while the
      // next read blocks.
      out.flush();
    }
  }
  return 0;
}

}  // namespace vellomar::plugin
