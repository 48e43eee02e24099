/*
 * Finds one object member by scanning, and builds the string and boolean lookups on that scan, so
 * a missing key and a wrong type look alike to their callers.
 */
#include "core/base/members.hpp"

namespace vellomar {

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    // No early exit, so a repeated key ends on its last value.
    if (name == key) found = &value;
  }
  return found;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_true(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace vellomar
