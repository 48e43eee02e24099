/*
 * Reads, writes, lists and deletes files below a root folder through open folder descriptors
 * instead of whole paths. open_folders builds a chain of descriptors, root first, and the read,
 * write and single-file removal act on the last one, the parent of the named entry. Holding the
 * chain open means that a folder swapped for a link after it was opened doesn't redirect the work.
 * Whole trees go through remove_entry and empty_folder, which call each other down the levels.
 * Callers turn a relative path into components first, with inside_components.
 */
#include "core/removal/inside.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/base/home.hpp"

namespace vellomar::removal_detail {
namespace {

// A descriptor closed at the end of its scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  // The source is set to -1 so that its destructor doesn't close the descriptor the new object now
  // owns. Being noexcept and move-only, Fd can sit in the growing vector of open_folders.
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  // Gives up ownership without closing: the caller must close the descriptor or hand it to
  // something that does, as fdopendir's stream does.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

tl::expected<Fd, int> open_root(const fs::path& root) {
  int fd = ::open(root.c_str(), kDirFlags);
  if (fd < 0) return tl::unexpected(errno);
  return Fd(fd);
}

tl::expected<Fd, int> open_child_folder(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0) return tl::unexpected(errno);
  return Fd(fd);
}

// Why path[last] could not be opened in the folder `parent` without following links. A link
// there is told apart by where it leads: out of the root it is LinkLeadsOut; inside, it fails
// with the system's error like anything else the walk does not enter.
FileError open_failure(int err, int parent, const fs::path& root, const Components& path, std::size_t last) {
  struct stat info {};
  // A link refused by O_NOFOLLOW can be reported as ENOTDIR instead of ELOOP when O_DIRECTORY is
  // set too, so both codes lead to a look at the entry itself. A plain file in a folder's place
  // also gives ENOTDIR, and S_ISLNK tells it apart.
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent, path[last].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    fs::path link = root;
    for (std::size_t i = 0; i <= last; ++i) link /= path[i];
    auto inside = check_within(root, link);
    if (!inside && inside.error().kind == FileError::Kind::LinkLeadsOut) return inside.error();
  }
  return FileError::system(err);
}

// The root and the folders path[0] … path[count - 1], opened in turn. Missing folders are made
// when `create` is set.
enum class Create { No, Yes };
tl::expected<std::vector<Fd>, FileError> open_folders(const fs::path& root, const Components& path, std::size_t count,
                                                      Create create) {
  std::vector<Fd> chain;
  auto first = open_root(root);
  if (!first) return tl::unexpected(FileError::system(first.error()));
  chain.push_back(std::move(*first));
  for (std::size_t i = 0; i < count; ++i) {
    // EEXIST is accepted because the folder may be there already. The name could also belong to a
    // file or a link, which the open below then refuses.
    if (create == Create::Yes && ::mkdirat(chain.back().get(), path[i].c_str(), 0777) != 0 && errno != EEXIST) {
      return tl::unexpected(FileError::system(errno));
    }
    auto next = open_child_folder(chain.back().get(), path[i]);
    if (!next) return tl::unexpected(open_failure(next.error(), chain.back().get(), root, path, i));
    chain.push_back(std::move(*next));
  }
  return chain;
}

// The root and every folder on the way to the last component; the last element is the last
// component's parent.
tl::expected<std::vector<Fd>, FileError> open_chain(const fs::path& root, const Components& path, Create create) {
  // The path must not be empty, since size() - 1 would wrap around; callers check this first. For
  // {"a", "b", "c"} the count is 2, and the chain holds the root, a and b.
  return open_folders(root, path, path.size() - 1, create);
}

tl::expected<std::string, int> read_fd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

tl::expected<void, int> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    // A write may take fewer bytes than offered: if 6 of 10 are written, the next round offers the
    // remaining 4.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, int> remove_entry(int parent, const std::string& name);

// Empties the folder open as `fd`; the first failure is kept, the rest is still tried.
tl::expected<void, int> empty_folder(Fd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return tl::unexpected(errno);
  // On success the stream owns the descriptor and closedir closes it, so Fd must let go or it
  // would be closed twice. Before this point a failure leaves the closing to Fd.
  fd.release();
  tl::expected<void, int> result;
  // Names are gathered before anything is deleted, because what readdir returns for a folder that
  // changes during the listing isn't specified.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; clearing errno first lets the check
  // after the loop tell them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) result = tl::unexpected(errno);
  for (const std::string& name : names) {
    auto removed = remove_entry(::dirfd(dir), name);
    if (!removed && result) result = removed;
  }
  ::closedir(dir);
  return result;
}

tl::expected<void, int> remove_entry(int parent, const std::string& name) {
  struct stat info {};
  // Without following links, a link to a folder isn't a directory here, so it is unlinked itself
  // and its target stays untouched.
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(errno);
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return tl::unexpected(errno);
    return {};
  }
  auto folder = open_child_folder(parent, name);
  if (!folder) return tl::unexpected(folder.error());
  auto emptied = empty_folder(std::move(*folder));
  // Stops here because removing a folder that still has entries would fail as well and hide the
  // first cause.
  if (!emptied) return emptied;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return tl::unexpected(errno);
  return {};
}

// Adds the regular files under the folder open as `fd`, descending into folders without
// following links; what cannot be listed or told adds nothing.
void list_into(Fd fd, const std::string& prefix, std::vector<std::string>& out) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return;
  fd.release();
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems don't report the type with the entry, so it has to be looked up.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      out.push_back(prefix + name);
    } else if (type == DT_DIR) {
      if (auto child = open_child_folder(::dirfd(dir), name)) list_into(std::move(*child), prefix + name + "/", out);
    }
  }
  ::closedir(dir);
}

}  // namespace

Components backup_components(const Components& rel) {
  Components out = {std::string(kVellomarFolder), "backup"};
  out.insert(out.end(), rel.begin(), rel.end());
  return out;
}

Components state_components() { return {std::string(kVellomarFolder), "state.json"}; }

std::optional<Components> inside_components(std::string_view rel) {
  // The names later go to system calls through c_str(), which would end at a NUL: "a\0b" would
  // reach the entry "a".
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  Components out;
  for (std::string_view part : path_components(rel)) {
    if (part == "/" || part == "." || part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

tl::expected<std::string, FileError> read_inside(const fs::path& root, const Components& path) {
  if (path.empty()) return tl::unexpected(FileError::system(EISDIR));
  auto chain = open_chain(root, path, Create::No);
  if (!chain) return tl::unexpected(chain.error());
  // Non-blocking, so that a named pipe standing where a file should be cannot stall the read.
  const int parent = chain->back().get();
  Fd file(::openat(parent, path.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return tl::unexpected(open_failure(errno, parent, root, path, path.size() - 1));
  struct stat info {};
  // Checks the opened descriptor, not the name, so the kind tested belongs to the very file that
  // is read.
  if (::fstat(file.get(), &info) != 0) return tl::unexpected(FileError::system(errno));
  if (S_ISDIR(info.st_mode)) return tl::unexpected(FileError::system(EISDIR));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(FileError::system(EINVAL));
  return read_fd(file.get()).map_error(FileError::system);
}

tl::expected<void, FileError> write_inside(const fs::path& root, const Components& path, std::string_view bytes) {
  if (path.empty()) return tl::unexpected(FileError::system(EISDIR));
  auto chain = open_chain(root, path, Create::Yes);
  if (!chain) return tl::unexpected(chain.error());
  const int parent = chain->back().get();
  Fd file(::openat(parent, path.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return tl::unexpected(open_failure(errno, parent, root, path, path.size() - 1));
  if (auto written = write_fd(file.get(), bytes); !written) return tl::unexpected(FileError::system(written.error()));
  // Closed by hand because a late write error can surface here, and the destructor of Fd would
  // drop it.
  if (::close(file.release()) != 0) return tl::unexpected(FileError::system(errno));
  return {};
}

tl::expected<std::vector<std::string>, FileError> list_files_inside(const fs::path& root, const Components& folder) {
  // Counts the whole path, unlike open_chain, because the last component is itself the folder to
  // list. An empty path lists the root.
  auto chain = open_folders(root, folder, folder.size(), Create::No);
  if (!chain) return tl::unexpected(chain.error());
  std::vector<std::string> out;
  list_into(std::move(chain->back()), "", out);
  return out;
}

void remove_file_inside(const fs::path& root, const Components& path) {
  if (path.empty()) return;
  auto chain = open_chain(root, path, Create::No);
  if (!chain) return;
  ::unlinkat(chain->back().get(), path.back().c_str(), 0);
  // chain[i] holds path[i]; the root (chain[0]) is never removed.
  for (std::size_t i = chain->size() - 1; i >= 1; --i) {
    // For {"a", "b", "f"} the chain is root, a, b: i = 2 removes b from a, then i = 1 removes a
    // from the root. AT_REMOVEDIR fails on a folder with entries, which ends the climb at the
    // first one still in use.
    if (::unlinkat((*chain)[i - 1].get(), path[i - 1].c_str(), AT_REMOVEDIR) != 0) return;
  }
}

tl::expected<void, int> remove_tree_inside(const fs::path& root, const std::string& name) {
  auto parent = open_root(root);
  // A parent that is no folder holds nothing to remove, as a missing one does.
  if (!parent) return tl::unexpected(parent.error() == ENOTDIR ? ENOENT : parent.error());
  return remove_entry(parent->get(), name);
}

tl::expected<void, int> remove_tree(const fs::path& given) {
  fs::path path = given;
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  fs::path name = path.filename();
  // The root path "/" has no file name and ends here, and "." or ".." don't name an entry that
  // could be removed from its parent.
  if (name.empty() || name == "." || name == "..") return tl::unexpected(EINVAL);
  fs::path parent = path.parent_path();
  return remove_tree_inside(parent.empty() ? fs::path(".") : parent, name.string());
}

}  // namespace vellomar::removal_detail
