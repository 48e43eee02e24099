#pragma once
// The parts of a project the removal reads and writes, as components below the project for the
// link-safe walk of core/base/inside.hpp. The removal takes no link on its way (Links::Refuse):
// what its plan names is what its run reaches, even when a link changes in between.
#include <string>
#include <string_view>

#include "core/base/inside.hpp"
#include "core/projects/projects.hpp"

namespace vellomar::removal_detail {

// What one file of the project may hold for the removal to read it: a generated file to hash, or
// a backed-up original to put back. Larger ones are left where they are.
inline constexpr std::size_t kProjectFileCap = 64u << 20;

// .vellomar/backup followed by a path relative to the backup folder.
inline Components backup_components(const Components& rel = {}) {
  Components out = {std::string(kVellomarFolderName), std::string(kBackupFolderName)};
  out.insert(out.end(), rel.begin(), rel.end());
  return out;
}

// .vellomar/state.json
inline Components state_components() { return {std::string(kVellomarFolderName), std::string(kStateFileName)}; }

}  // namespace vellomar::removal_detail
