/*
 * Finds the home folder and builds on it: paths are split into components to be shortened against
 * it, and the program's own paths are joined to it without touching the disk.
 */
#include "core/base/home.hpp"

#include <cstdlib>
#include <vector>

namespace vellomar {

std::optional<std::string> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(value);
  }
  return std::nullopt;
}

// The views point into `path`, whose text must outlive them. "/a//./b" gives "/", "a", "b", and
// "./a" gives ".", "a".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/'))
    out.push_back("/");
  else if (path == "." || path.starts_with("./"))
    out.push_back(".");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t stop = slash == std::string_view::npos ? path.size() : slash;
    std::string_view part = path.substr(start, stop - start);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string display_path(std::string_view path) {
  auto home = home_folder();
  if (!home) return std::string(path);
  auto base = path_components(*home);
  auto parts = path_components(path);
  if (base.empty() || parts.size() < base.size()) return std::string(path);
  // Whole components are compared, so with the home folder /home/ann the path /home/anna/x is left
  // as it is, while /home/ann//x becomes ~/x.
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != parts[i]) return std::string(path);
  }
  std::string rest;
  for (std::size_t i = base.size(); i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return "~/" + rest;
}

std::optional<std::filesystem::path> pro_data_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".vellomar" / "pro";
}

// Passes on the lack of a home folder instead of falling back to a relative path.
std::optional<std::filesystem::path> daemon_file_path() {
  auto folder = pro_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "daemon.json";
}

}  // namespace vellomar
