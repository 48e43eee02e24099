// Where a removal may write and delete: paths joined inside a folder, and the program's own data
// folders.
#include <sys/stat.h>

#include <algorithm>

#include "core/base/inside.hpp"
#include "core/removal/removal.hpp"

namespace vellomar {

std::optional<fs::path> join_inside(const fs::path& folder, std::string_view rel) {
  auto parts = inside_components(rel);
  if (!parts) return std::nullopt;
  fs::path out = folder;
  for (const std::string& part : *parts) out /= part;
  return out;
}

// The shell has one app data folder for the program; the application-support, local-data and
// configuration folders of other platforms are all that folder here.
std::vector<fs::path> app_data_dirs(App& app) {
  std::vector<fs::path> out;
  if (auto folder = app.shell.app_data_folder()) out.push_back(*folder);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace vellomar
