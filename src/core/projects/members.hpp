#pragma once
// Reading members of JSON objects that other programs wrote (Claude Code's `.claude.json`, the
// vellomar tool's state.json). The parser keeps a key given twice; as JSON readers usually do,
// the last one counts.
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace vellomar::projects_detail {

// The last member of that name, or null when the value is no object or has none.
inline const Json* last_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [name, value] : object.items()) {
    if (name == key) found = &value;
  }
  return found;
}

// The member's text; a missing member or one of another type reads as the empty text.
inline std::string text_member(const Json& object, std::string_view key) {
  const Json* value = last_member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace vellomar::projects_detail
