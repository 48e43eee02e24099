#pragma once
// Folder checks shared by every area, on paths of the program's own choosing or the user's; a
// path inside a project goes through the walk of inside.hpp instead, as sorted_child_names does.
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/inside.hpp"

namespace vellomar {

// The path names a folder, links followed; false when it cannot be reached at all.
bool is_folder(const fs::path& path);

// The one folder listing of a project (maps, memory and the hook service's memory index): the
// names of every entry of a folder of the project (files, folders and links, hidden ones too),
// invalid UTF-8 replaced by U+FFFD, in byte order. A folder that cannot be listed, or that is
// reached only through a link leading out of the project, gives none.
std::vector<std::string> sorted_child_names(const fs::path& project, const fs::path& folder);
// The same of a folder held open.
std::vector<std::string> sorted_child_names(const FolderWithin& folder);

}  // namespace vellomar
