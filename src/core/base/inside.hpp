#pragma once
// File work inside one root folder whose files are outside input: a guarded project is usually
// a repository someone else wrote, and it may hold any link, named pipe, device or huge file.
//
// A path below the root is walked one component at a time from the root, each component opened
// relative to the one before it with O_NOFOLLOW, so that the system never follows a link by
// itself. The walk reads each link it meets: readers follow it while its target stays inside
// the root (Links::FollowInside); the removal's reads, writes and deletions take no link at all
// (Links::Refuse), since a link inside may be swapped between its plan and its run. A link that
// leads out fails as FileError::Kind::LinkLeadsOut, named by the part of the path as given that
// is the link (relative to the root, "/" between names); any other link the walk does not take
// fails with ELOOP. The root itself is opened as given (links followed): the user chose it.
//
// A path that stays inside is first left to the system's own walk (openat2 with no link at all,
// then with links only beneath the root), which opens it in one call; the walk above is for what
// that refuses, and tells why.
//
// Every read here is bounded: opened without blocking (a named pipe cannot hold the reader up),
// only a regular file is read (checked on the open descriptor; a folder is EISDIR, anything else
// NotRegular), and at most the cap its caller names (past it TooLarge, with no more read).
// Callers name the cap of each kind of file beside their reader; a read that fails any check
// counts as the file missing or unreadable, never as an exception.
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/descriptor.hpp"
#include "core/base/files.hpp"

namespace vellomar {

using Components = std::vector<std::string>;

enum class Links { FollowInside, Refuse };

// The plain-name components of a relative path; none when it is absolute, starts with ".",
// holds ".." or a NUL byte. The empty path has no components.
std::optional<Components> inside_components(std::string_view rel);
// The names that `path` adds to `root`, compared lexically component by component ("." parts
// dropped, ".." taken lexically); none when the path does not lie under the root. The root
// itself gives no names.
std::optional<Components> components_below(const fs::path& root, const fs::path& path);

// ---- bounded reads ----

// The metadata of an open descriptor when it is a regular file; a folder is EISDIR, another
// kind NotRegular.
tl::expected<struct stat, FileError> stat_regular(int fd);
// At most `cap` bytes of the regular file open as `fd`, from its current offset to its end.
tl::expected<std::string, FileError> read_open_file(int fd, std::size_t cap);

// The bytes of a file outside any root: the files Claude Code writes in its own folders, where
// only the type and size rules apply. Links are followed.
tl::expected<std::string, FileError> read_regular_file(const fs::path& path, std::size_t cap);
// read_regular_file, then the bytes must be UTF-8 (else NotUtf8).
tl::expected<std::string, FileError> read_regular_text_file(const fs::path& path, std::size_t cap);

// The bytes of the file path names below the root.
tl::expected<std::string, FileError> read_inside(const fs::path& root, const Components& path, std::size_t cap,
                                                 Links links = Links::FollowInside);
// read_inside of `path`, the root joined with names; a path that is not under the root leads
// out of it, named as it stands.
tl::expected<std::string, FileError> read_file_within(const fs::path& root, const fs::path& path, std::size_t cap);
// read_file_within, then the bytes must be UTF-8 (else NotUtf8).
tl::expected<std::string, FileError> read_text_file_within(const fs::path& root, const fs::path& path, std::size_t cap);

// ---- metadata and listings, links followed inside ----

// What `path` (the root joined with names) names, its links followed while they stay inside.
tl::expected<struct stat, FileError> stat_within(const fs::path& root, const fs::path& path);
bool is_folder_within(const fs::path& root, const fs::path& path);
bool is_file_within(const fs::path& root, const fs::path& path);
// Whether `path` keeps inside the root, or is the root itself, as far as it exists: a missing
// part or one that is no folder ends the check as inside. A path that leaves fails with
// LinkLeadsOut naming the link that leads out.
tl::expected<void, FileError> check_within(const fs::path& root, const fs::path& path);

// A folder of the root, reached by the walk and held open, whose entries are then told and read
// by their names alone: an entry that is a link is walked from the root as any path is, the rest
// need no walk. For the readers that go through many entries of one folder.
class FolderWithin {
 public:
  // The folder that `folder` (the root joined with names) names, its links followed inside.
  static tl::expected<FolderWithin, FileError> open(const fs::path& root, const fs::path& folder);
  FolderWithin(FolderWithin&& other) noexcept;
  FolderWithin& operator=(FolderWithin&&) = delete;
  FolderWithin(const FolderWithin&) = delete;
  FolderWithin& operator=(const FolderWithin&) = delete;
  ~FolderWithin();

  const fs::path& path() const { return m_folder; }
  // The entries' names ("." and ".." left out) in the order the listing gives them.
  std::vector<std::string> names() const;
  // As stat_within, read_file_within and read_text_file_within of the entry.
  tl::expected<struct stat, FileError> stat(const std::string& name) const;
  tl::expected<std::string, FileError> read(const std::string& name, std::size_t cap) const;
  tl::expected<std::string, FileError> read_text(const std::string& name, std::size_t cap) const;

 private:
  FolderWithin(fs::path root, fs::path folder, int fd)
      : m_root(std::move(root)), m_folder(std::move(folder)), m_fd(fd) {}
  fs::path m_root;
  fs::path m_folder;
  UniqueFd m_fd;
};

// ---- the removal's work, no link taken ----

// The regular files under the folder, recursively, as paths relative to it with "/" between
// names, in the order the listings give them. Links and other kinds are passed over, and so is a
// folder below it that cannot be listed.
tl::expected<std::vector<std::string>, FileError> list_files_inside(const fs::path& root, const Components& folder);

// Makes the missing parent folders, then writes the file from the start (created when missing).
// Only a regular file is written into: a pipe or device standing there fails.
tl::expected<void, FileError> write_inside(const fs::path& root, const Components& path, std::string_view bytes);

// Removes the file (a link is removed itself), then each parent folder that is left empty, the
// nearest first, stopping at the first that cannot go; the root always stays. Best effort.
void remove_file_inside(const fs::path& root, const Components& path);

// Removes the entry `name` of the root with everything under it; a link is removed, never
// followed. A missing entry is ENOENT.
tl::expected<void, int> remove_tree_inside(const fs::path& root, const std::string& name);

// remove_tree_inside of the path's last component in its parent folder.
tl::expected<void, int> remove_tree(const fs::path& path);

}  // namespace vellomar
