/*
 * Looks up one argument by key for the typed readers and words their failures; the returned
 * pointer aims into the stored JSON, so it must not outlive the Args object.
 */
#include "core/commands/commands.hpp"

namespace vellomar {

Result<const Json*> Args::find(std::string_view key) const {
  if (m_args.is_null()) return nullptr;
  if (!m_args.is_object()) return tl::unexpected(error(key, invalid_type(m_args, "a map")));
  const Json* found = nullptr;
  // The scan goes on after a match, since stopping there would hide a repeated key.
  for (const auto& [name, value] : m_args.get_ref<const Json::object_t&>()) {
    if (name != key) continue;
    if (found) return tl::unexpected(error(key, "duplicate field `" + name + "`"));
    found = &value;
  }
  return found;
}

std::string Args::error(std::string_view key, const std::string& complaint) const {
  return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + complaint;
}

}  // namespace vellomar
