#pragma once
// Members of JSON objects that other programs wrote (Claude Code's transcripts and files, the
// vellomar tool's files, the arguments of the tool server's calls). `Json` keeps a key given
// twice; as JSON readers usually do, the last one counts.
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace vellomar {

// The last member of that name, or null when the value is no object or has none.
const Json* json_member(const Json& object, std::string_view key);
// The member when it is a string, else null.
const std::string* string_member(const Json& object, std::string_view key);
// Whether the member is the boolean true (any other value, or none, is not).
bool is_true(const Json& object, std::string_view key);

}  // namespace vellomar
