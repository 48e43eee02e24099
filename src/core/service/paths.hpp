#pragma once
// Paths compared component by component, as the hooks need them: the root first, then the
// names; repeated separators and "." parts do not count; nothing is resolved.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/home.hpp"

namespace vellomar::service_detail {

using vellomar::path_components;
// Whether `base` is a component-wise prefix of `path` (the path itself included).
bool path_starts_with(std::string_view path, std::string_view base);
// The rest of `path` after the components of `base`, joined by "/"; none when `base` is no prefix.
std::optional<std::string> path_relative_to(std::string_view path, std::string_view base);
// `rest` as it is when it is absolute, else `folder` joined with it.
std::string join_path(std::string_view folder, std::string_view rest);

}  // namespace vellomar::service_detail
