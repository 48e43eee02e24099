/*
 * Compares and joins paths as text alone; the prefix test and the relative path share one helper
 * that matches whole components, so "/a/bc" is not under "/a/b".
 */
#include "core/service/paths.hpp"

#include "core/base/home.hpp"

namespace vellomar::service_detail {

namespace {
// The number of components of `path` that `base` covers, or none.
std::optional<std::size_t> prefix_length(const std::vector<std::string_view>& path,
                                         const std::vector<std::string_view>& base) {
  if (base.size() > path.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != path[i]) return std::nullopt;
  }
  return base.size();
}
}  // namespace

bool path_starts_with(std::string_view path, std::string_view base) {
  return prefix_length(path_components(path), path_components(base)).has_value();
}

// Equal paths give an empty string, which differs from none; "/a/b/c" relative to "/a" gives
// "b/c".
std::optional<std::string> path_relative_to(std::string_view path, std::string_view base) {
  auto parts = path_components(path);
  auto covered = prefix_length(parts, path_components(base));
  if (!covered) return std::nullopt;
  std::string rest;
  for (std::size_t i = *covered; i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return rest;
}

std::string join_path(std::string_view folder, std::string_view rest) {
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  std::string out(folder);
  // An empty folder gets no separator, as one would turn a relative `rest` into an absolute path.
  if (!out.empty() && out.back() != '/') out += '/';
  out += rest;
  return out;
}

}  // namespace vellomar::service_detail
