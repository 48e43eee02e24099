#include "core/base/inside.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/base/home.hpp"
#include "core/base/text.hpp"

namespace vellomar {
namespace {

// A descriptor closed at the end of its scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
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

// Folders are opened without blocking too: a pipe swapped in for a folder after its metadata was
// read must fail rather than wait for a writer.
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
constexpr int kFolderFlags = kRootFlags | O_NOFOLLOW;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// As many links as the system itself follows on one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

tl::unexpected<FileError> fail(int err) { return tl::unexpected(FileError::system(err)); }

tl::expected<void, FileError> regular_only(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  return tl::unexpected(FileError::not_regular());
}

tl::expected<std::string, FileError> utf8_only(tl::expected<std::string, FileError> bytes) {
  if (bytes && !is_valid_utf8(*bytes)) return tl::unexpected(FileError::not_utf8());
  return bytes;
}

// The names of a path, "/" first when it is absolute; empty and "." parts carry no meaning.
Components names_of(const fs::path& path) {
  Components out;
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    if (!name.empty() && name != ".") out.push_back(name);
  }
  return out;
}

std::optional<Components> names_below(const fs::path& path, const fs::path& root) {
  const Components whole = names_of(path.lexically_normal());
  const Components base = names_of(root.lexically_normal());
  if (whole.size() < base.size() || !std::equal(base.begin(), base.end(), whole.begin())) return std::nullopt;
  return Components(whole.begin() + static_cast<std::ptrdiff_t>(base.size()), whole.end());
}

// The first `count` components of the path as given, "/" between them.
std::string given_part(const Components& path, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < path.size(); ++i) out += (i ? "/" : "") + path[i];
  return out;
}

tl::expected<std::string, int> read_link(int parent, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(parent, name.c_str(), target.data(), target.size());
    if (n < 0) return tl::unexpected(errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

enum class Create { No, Yes };

// Where a walk ended: the open folders from the root on (the last one holds `name`) and what
// `name` is there; `missing` is the errno when it is not there. A path naming a folder reached
// itself (the root, or one left by "..") ends with the name "." in that folder.
struct Reached {
  std::vector<Fd> chain;
  std::string name = ".";
  struct stat info {};
  int missing = 0;
  // Links::Refuse: `name` is a link, not taken, and this is why. Only removing it goes on.
  std::optional<FileError> refused;

  int parent() const { return chain.back().get(); }
};

// One component still to walk, with the index of the component of the path as given that it
// comes from (a link's target takes the link's index, so that a refusal names the link).
struct Step {
  std::string name;
  std::size_t origin;
};

class Walk {
 public:
  Walk(const fs::path& root, const Components& path, Links links, Create create)
      : m_root(root), m_path(path), m_links(links), m_create(create) {}

  tl::expected<Reached, FileError> run() {
    Fd root(::open(m_root.c_str(), kRootFlags));
    if (root.get() < 0) return fail(errno);
    m_at.chain.push_back(std::move(root));
    for (std::size_t i = 0; i < m_path.size(); ++i) m_pending.push_back({m_path[i], i});
    while (!m_pending.empty()) {
      Step step = std::move(m_pending.front());
      m_pending.pop_front();
      if (auto taken = take(step); !taken) return tl::unexpected(taken.error());
      if (m_done) return std::move(m_at);
    }
    // The path names the folder reached itself.
    if (::fstat(m_at.parent(), &m_at.info) != 0) return fail(errno);
    return std::move(m_at);
  }

 private:
  tl::expected<void, FileError> take(const Step& step) {
    if (step.name.empty() || step.name == ".") return {};
    if (step.name == "..") return up(step);
    const int parent = m_at.parent();
    const bool last = m_pending.empty();
    struct stat info {};
    if (::fstatat(parent, step.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (last) return end(step.name, nullptr, err);
      if (err != ENOENT || m_create == Create::No) return fail(err);
      if (::mkdirat(parent, step.name.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
      if (::fstatat(parent, step.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    }
    if (S_ISLNK(info.st_mode) && m_links == Links::Refuse) {
      FileError why = refusal(step);
      if (!last) return tl::unexpected(std::move(why));
      m_at.refused = std::move(why);
      return end(step.name, &info, 0);
    }
    if (S_ISLNK(info.st_mode)) return follow(step);
    if (last) return end(step.name, &info, 0);
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    Fd next(::openat(parent, step.name.c_str(), kFolderFlags));
    if (next.get() < 0) return fail(errno);
    m_at.chain.push_back(std::move(next));
    m_where.push_back(step.name);
    return {};
  }

  tl::expected<void, FileError> end(const std::string& name, const struct stat* info, int missing) {
    m_at.name = name;
    if (info) m_at.info = *info;
    m_at.missing = missing;
    m_done = true;
    return {};
  }

  // Only a path handed in with ".." gets here: a link's target is made plain before it is walked.
  tl::expected<void, FileError> up(const Step& step) {
    if (m_where.empty()) return tl::unexpected(FileError::link_leads_out(given_part(m_path, step.origin + 1)));
    m_at.chain.pop_back();
    m_where.pop_back();
    return {};
  }

  // A link not taken says whether it would have led out.
  FileError refusal(const Step& step) const {
    const Components link(m_path.begin(), m_path.begin() + static_cast<std::ptrdiff_t>(step.origin + 1));
    auto followed = Walk(m_root, link, Links::FollowInside, Create::No).run();
    if (!followed && followed.error().kind == FileError::Kind::LinkLeadsOut) return followed.error();
    return FileError::system(ELOOP);
  }

  tl::expected<void, FileError> follow(const Step& step) {
    const FileError leads_out = FileError::link_leads_out(given_part(m_path, step.origin + 1));
    if (++m_links_followed > kMaxLinks) return fail(ELOOP);
    auto target = read_link(m_at.parent(), step.name);
    if (!target) return fail(target.error());
    if (target->empty()) return fail(ENOENT);
    auto names = target_below_root(*target);
    if (!names) return tl::unexpected(leads_out);
    // The target is walked afresh from the root, ahead of what was left of the path.
    m_at.chain.resize(1);
    m_where.clear();
    for (auto it = names->rbegin(); it != names->rend(); ++it) m_pending.push_front({std::move(*it), step.origin});
    return {};
  }

  // The names of a link's target below the root, once made absolute and plain; none when it lies
  // outside. An absolute target may name the root as given or as the system resolves it.
  std::optional<Components> target_below_root(const fs::path& target) {
    fs::path here = m_root;
    for (const std::string& name : m_where) here /= name;
    if (!target.is_absolute()) return names_below(here / target, m_root);
    if (auto names = names_below(target, m_root)) return names;
    if (!m_real_root) {
      std::error_code ec;
      m_real_root = fs::canonical(m_root, ec);
      if (ec) m_real_root = m_root;
    }
    return names_below(target, *m_real_root);
  }

  const fs::path& m_root;
  const Components& m_path;
  const Links m_links;
  const Create m_create;
  Reached m_at;
  Components m_where;  // the names of the folder m_at.chain.back() below the root
  std::deque<Step> m_pending;
  int m_links_followed = 0;
  bool m_done = false;
  std::optional<fs::path> m_real_root;
};

tl::expected<Reached, FileError> walk(const fs::path& root, const Components& path, Links links,
                                      Create create = Create::No) {
  return Walk(root, path, links, create).run();
}

tl::expected<Reached, FileError> walk_within(const fs::path& root, const fs::path& path) {
  auto names = components_below(root, path);
  if (!names) return tl::unexpected(FileError::link_leads_out(display_path(path.native())));
  return walk(root, *names, Links::FollowInside);
}

tl::expected<std::string, FileError> read_reached(const Reached& at, std::size_t cap) {
  if (at.refused) return tl::unexpected(*at.refused);
  if (at.missing) return fail(at.missing);
  if (at.name == ".") return fail(EISDIR);
  // The kind shows before the file is opened: a device or pipe is never opened at all.
  if (auto regular = regular_only(at.info); !regular) return tl::unexpected(regular.error());
  Fd file(::openat(at.parent(), at.name.c_str(), kReadFlags));
  if (file.get() < 0) return fail(errno);
  return read_open_file(file.get(), cap);
}

// The folder a walk reached, open.
tl::expected<Fd, FileError> open_reached_folder(const Reached& at) {
  if (at.refused) return tl::unexpected(*at.refused);
  if (at.missing) return fail(at.missing);
  if (at.name == ".") {
    Fd same(::openat(at.parent(), ".", kRootFlags));
    if (same.get() < 0) return fail(errno);
    return same;
  }
  if (!S_ISDIR(at.info.st_mode)) return fail(ENOTDIR);
  Fd folder(::openat(at.parent(), at.name.c_str(), kFolderFlags));
  if (folder.get() < 0) return fail(errno);
  return folder;
}

tl::expected<void, int> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<Fd, int> open_child_folder(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) return tl::unexpected(errno);
  return Fd(fd);
}

tl::expected<void, int> remove_entry(int parent, const std::string& name);

// Empties the folder open as `fd`; the first failure is kept, the rest is still tried.
tl::expected<void, int> empty_folder(Fd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return tl::unexpected(errno);
  fd.release();
  tl::expected<void, int> result;
  std::vector<std::string> names;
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
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(errno);
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return tl::unexpected(errno);
    return {};
  }
  auto folder = open_child_folder(parent, name);
  if (!folder) return tl::unexpected(folder.error());
  auto emptied = empty_folder(std::move(*folder));
  if (!emptied) return emptied;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return tl::unexpected(errno);
  return {};
}

// The names of the folder open as `fd`, which it takes.
std::vector<std::string> names_in(Fd fd) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return names;
  fd.release();
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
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

std::optional<Components> inside_components(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  Components out;
  for (std::string_view part : path_components(rel)) {
    if (part == "/" || part == "." || part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

std::optional<Components> components_below(const fs::path& root, const fs::path& path) {
  return names_below(path, root);
}

// ---- bounded reads ----

tl::expected<struct stat, FileError> stat_regular(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  if (auto regular = regular_only(info); !regular) return tl::unexpected(regular.error());
  return info;
}

tl::expected<std::string, FileError> read_open_file(int fd, std::size_t cap) {
  auto info = stat_regular(fd);
  if (!info) return tl::unexpected(info.error());
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info->st_size, 0));
  if (size > cap) return tl::unexpected(FileError::too_large());
  // One byte past the size, so that a file that grew meanwhile shows at once; it may grow up to
  // the cap and no further.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t at = 0;
  for (;;) {
    if (at == out.size()) {
      if (out.size() > cap) return tl::unexpected(FileError::too_large());
      out.resize(std::min(out.size() * 2, cap + 1));
    }
    ssize_t n = ::read(fd, out.data() + at, out.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (at > cap) return tl::unexpected(FileError::too_large());
  out.resize(at);
  return out;
}

tl::expected<std::string, FileError> read_regular_file(const fs::path& path, std::size_t cap) {
  testing_seams::before_read(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(errno);
  if (auto regular = regular_only(info); !regular) return tl::unexpected(regular.error());
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(errno);
  return read_open_file(file.get(), cap);
}

tl::expected<std::string, FileError> read_regular_text_file(const fs::path& path, std::size_t cap) {
  return utf8_only(read_regular_file(path, cap));
}

tl::expected<std::string, FileError> read_inside(const fs::path& root, const Components& path, std::size_t cap,
                                                 Links links) {
  if (path.empty()) return fail(EISDIR);
  fs::path whole = root;
  for (const auto& name : path) whole /= name;
  testing_seams::before_read(whole);
  auto at = walk(root, path, links);
  if (!at) return tl::unexpected(at.error());
  return read_reached(*at, cap);
}

tl::expected<std::string, FileError> read_file_within(const fs::path& root, const fs::path& path, std::size_t cap) {
  testing_seams::before_read(path);
  auto at = walk_within(root, path);
  if (!at) return tl::unexpected(at.error());
  return read_reached(*at, cap);
}

tl::expected<std::string, FileError> read_text_file_within(const fs::path& root, const fs::path& path,
                                                           std::size_t cap) {
  return utf8_only(read_file_within(root, path, cap));
}

// ---- metadata and listings ----

tl::expected<struct stat, FileError> stat_within(const fs::path& root, const fs::path& path) {
  auto at = walk_within(root, path);
  if (!at) return tl::unexpected(at.error());
  if (at->missing) return fail(at->missing);
  return at->info;
}

bool is_folder_within(const fs::path& root, const fs::path& path) {
  auto info = stat_within(root, path);
  return info && S_ISDIR(info->st_mode);
}

bool is_file_within(const fs::path& root, const fs::path& path) {
  auto info = stat_within(root, path);
  return info && S_ISREG(info->st_mode);
}

tl::expected<std::vector<std::string>, FileError> list_within(const fs::path& root, const fs::path& folder) {
  auto at = walk_within(root, folder);
  if (!at) return tl::unexpected(at.error());
  auto open = open_reached_folder(*at);
  if (!open) return tl::unexpected(open.error());
  return names_in(std::move(*open));
}

tl::expected<void, FileError> check_within(const fs::path& root, const fs::path& path) {
  Fd open(::open(root.c_str(), kRootFlags));
  if (open.get() < 0) return fail(errno);
  auto at = walk_within(root, path);
  if (!at && at.error().kind == FileError::Kind::LinkLeadsOut) return tl::unexpected(at.error());
  return {};
}

// ---- the removal's work ----

tl::expected<std::vector<std::string>, FileError> list_files_inside(const fs::path& root, const Components& folder) {
  auto at = walk(root, folder, Links::Refuse);
  if (!at) return tl::unexpected(at.error());
  auto open = open_reached_folder(*at);
  if (!open) return tl::unexpected(open.error());
  std::vector<std::string> out;
  list_into(std::move(*open), "", out);
  return out;
}

tl::expected<void, FileError> write_inside(const fs::path& root, const Components& path, std::string_view bytes) {
  if (path.empty()) return fail(EISDIR);
  auto at = walk(root, path, Links::Refuse, Create::Yes);
  if (!at) return tl::unexpected(at.error());
  if (at->name == ".") return fail(EISDIR);
  if (at->refused) return tl::unexpected(*at->refused);
  if (!at->missing) {
    if (auto regular = regular_only(at->info); !regular) return tl::unexpected(regular.error());
  }
  Fd file(::openat(at->parent(), at->name.c_str(), kWriteFlags, 0666));
  if (file.get() < 0) return fail(errno);
  if (auto regular = stat_regular(file.get()); !regular) return tl::unexpected(regular.error());
  if (auto written = write_fd(file.get(), bytes); !written) return fail(written.error());
  if (::close(file.release()) != 0) return fail(errno);
  return {};
}

void remove_file_inside(const fs::path& root, const Components& path) {
  if (path.empty()) return;
  auto at = walk(root, path, Links::Refuse);
  if (!at || at->name == ".") return;
  ::unlinkat(at->parent(), path.back().c_str(), 0);
  // Without links taken, chain[i] holds path[i]; the root (chain[0]) is never removed.
  const auto& chain = at->chain;
  for (std::size_t i = chain.size() - 1; i >= 1; --i) {
    if (::unlinkat(chain[i - 1].get(), path[i - 1].c_str(), AT_REMOVEDIR) != 0) return;
  }
}

tl::expected<void, int> remove_tree_inside(const fs::path& root, const std::string& name) {
  int fd = ::open(root.c_str(), kRootFlags);
  // A parent that is no folder holds nothing to remove, as a missing one does.
  if (fd < 0) return tl::unexpected(errno == ENOTDIR ? ENOENT : errno);
  Fd parent(fd);
  return remove_entry(parent.get(), name);
}

tl::expected<void, int> remove_tree(const fs::path& given) {
  fs::path path = given;
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return tl::unexpected(EINVAL);
  fs::path parent = path.parent_path();
  return remove_tree_inside(parent.empty() ? fs::path(".") : parent, name.string());
}

}  // namespace vellomar
