#pragma once
// File work inside one root folder that never follows a link below the root: each component is
// opened relative to the one before it with O_NOFOLLOW, so a link planted anywhere below the
// root (to a folder outside, or to a file) makes the operation fail instead of reaching out.
// The root itself is opened as given. Failures of the reads and writes are FileError values: a
// link met on the way is LinkLeadsOut when it leads out of the root, named relative to it (any
// other link fails with the system's error); removals fail with errno values.
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/files.hpp"

namespace vellomar::removal_detail {

using Components = std::vector<std::string>;

// The project's own folder and what the removal reads in it, as components below the project.
inline constexpr std::string_view kVellomarFolder = ".vellomar";
// .vellomar/backup followed by a path relative to the backup folder.
Components backup_components(const Components& rel = {});
// .vellomar/state.json
Components state_components();

// The plain-name components of a relative path; none when it is absolute, starts with ".",
// holds ".." or a NUL byte. The empty path has no components.
std::optional<Components> inside_components(std::string_view rel);

// The whole regular file's bytes (a folder is EISDIR, any other kind EINVAL).
tl::expected<std::string, FileError> read_inside(const fs::path& root, const Components& path);

// Makes the missing parent folders, then writes the file from the start (created when missing).
tl::expected<void, FileError> write_inside(const fs::path& root, const Components& path, std::string_view bytes);

// The regular files under the folder, recursively, as paths relative to it with "/" between
// names, in the order the listings give them. Links and other kinds are passed over, and so is a
// folder below it that cannot be listed. The plan lists what to restore with it, so that it
// names only what the run's reads reach.
tl::expected<std::vector<std::string>, FileError> list_files_inside(const fs::path& root, const Components& folder);

// Removes the file (a link is removed itself), then each parent folder that is left empty, the
// nearest first, stopping at the first that cannot go; the root always stays. Best effort.
void remove_file_inside(const fs::path& root, const Components& path);

// Removes the entry `name` of the root with everything under it; a link is removed, never
// followed. A missing entry is ENOENT.
tl::expected<void, int> remove_tree_inside(const fs::path& root, const std::string& name);

// remove_tree_inside of the path's last component in its parent folder.
tl::expected<void, int> remove_tree(const fs::path& path);

}  // namespace vellomar::removal_detail
