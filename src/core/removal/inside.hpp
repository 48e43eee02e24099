#pragma once
// File work inside one root folder that never follows a link below the root: each component is
// opened relative to the one before it with O_NOFOLLOW, so a link planted anywhere below the
// root (to a folder outside, or to a file) makes the operation fail instead of reaching out.
// The root itself is opened as given. Failures are errno values.
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/files.hpp"

namespace vellomar::removal_detail {

using Components = std::vector<std::string>;

// The plain-name components of a relative path; none when it is absolute, starts with ".",
// holds ".." or a NUL byte. The empty path has no components.
std::optional<Components> inside_components(std::string_view rel);

// The whole regular file's bytes (a folder is EISDIR, any other kind EINVAL).
tl::expected<std::string, int> read_inside(const fs::path& root, const Components& path);

// Makes the missing parent folders, then writes the file from the start (created when missing).
tl::expected<void, int> write_inside(const fs::path& root, const Components& path, std::string_view bytes);

// Removes the file (a link is removed itself), then each parent folder that is left empty, the
// nearest first, stopping at the first that cannot go; the root always stays. Best effort.
void remove_file_inside(const fs::path& root, const Components& path);

// Removes the entry `name` of the root with everything under it; a link is removed, never
// followed. A missing entry is ENOENT.
tl::expected<void, int> remove_tree_inside(const fs::path& root, const std::string& name);

// remove_tree_inside of the path's last component in its parent folder.
tl::expected<void, int> remove_tree(const fs::path& path);

}  // namespace vellomar::removal_detail
