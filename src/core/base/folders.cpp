/*
 * Tells folders from other paths and lists a project folder's names, turning every failure into
 * false or an empty list.
 */
#include "core/base/folders.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/utf8.hpp"

namespace vellomar {

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> sorted_child_names(const FolderWithin& folder) {
  std::vector<std::string> names;
  for (const std::string& name : folder.names()) names.push_back(lossy_utf8(name));
  // Sorted after the replacement, so the order is that of the returned names, not of the raw ones.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted_child_names(const fs::path& project, const fs::path& folder) {
  auto open = FolderWithin::open(project, folder);
  return open ? sorted_child_names(*open) : std::vector<std::string>();
}

}  // namespace vellomar
