#include "core/service/internal.hpp"

namespace vellomar::service_detail {

namespace {
Json mcp_reply(const std::string& text, bool error) {
  Json out = Json::object();
  out["error"] = error;
  out["text"] = text;
  return out;
}
}  // namespace

// The tool server's calls. The tools arrive with their own change; until then every name is an
// unknown tool, and every call that passed the caller check is counted.
Json tool_call(ServiceState& state, const McpIn& in) {
  state.tool_calls.fetch_add(1, std::memory_order_relaxed);
  return mcp_reply("Unknown tool `" + in.tool + "`.", true);
}

Complaint read_value(const Json& v, McpIn& out) {
  return read_record(v, "struct McpIn",
                     {required_field("tool", out.tool), field("args", out.args), field("cwd", out.cwd)});
}

}  // namespace vellomar::service_detail
