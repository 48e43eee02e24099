/*
 * Reads a tool call's JSON body into McpIn, where `tool` alone is declared required.
 */
#include "core/service/internal.hpp"

namespace vellomar::service_detail {

Complaint read_value(const Json& v, McpIn& out) {
  return read_record(v, "struct McpIn",
                     {required_field("tool", out.tool), field("args", out.args), field("cwd", out.cwd)});
}

}  // namespace vellomar::service_detail
