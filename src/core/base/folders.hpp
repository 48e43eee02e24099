#pragma once
// Folder checks shared by every area, on paths of the program's own choosing or the user's; a
// path inside a project goes through the walk of inside.hpp instead.
#include "core/base/files.hpp"

namespace vellomar {

// The path names a folder, links followed; false when it cannot be reached at all.
bool is_folder(const fs::path& path);

}  // namespace vellomar
