#include "core/base/inside.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/base/descriptor.hpp"
#include "core/base/home.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"

namespace vellomar {
namespace {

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
  std::vector<UniqueFd> chain;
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
    UniqueFd root(::open(m_root.c_str(), kRootFlags));
    if (root.get() < 0) return fail(errno);
    m_at.chain.push_back(std::move(root));
    for (std::size_t i = 0; i < m_path.size(); ++i) m_pending.push_back({m_path[i], i});
    while (!m_pending.empty()) {
      Step step = std::move(m_pending.front());
      m_pending.pop_front();
      VELLOMAR_TRY(take(step));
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
    UniqueFd next(::openat(parent, step.name.c_str(), kFolderFlags));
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

int open_resolving(int folder, const std::string& path, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
}

// The system's own walk (openat2, Linux 5.6) for a path that stays inside, the usual case: first
// the whole path with no link at all on it (one call, as a plain open), then below the root with
// links that stay below it. Whatever neither opens (a link leading out fails with ELOOP or
// EXDEV) goes through the walk above, which says why. A pipe or device is opened without
// blocking and refused on the open descriptor. Gives the descriptor, or the errno value negated.
int open_inside(const fs::path& root, const Components& path, int flags) {
  std::string rel;
  for (const std::string& name : path) rel += (rel.empty() ? "" : "/") + name;
  std::string whole = root.native();
  if (!whole.ends_with('/')) whole += '/';
  int fd = open_resolving(AT_FDCWD, whole + rel, flags, RESOLVE_NO_SYMLINKS);
  if (fd >= 0 || errno != ELOOP) return fd >= 0 ? fd : -errno;
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -errno;
  fd = open_resolving(folder.get(), rel, flags, RESOLVE_BENEATH);
  return fd >= 0 ? fd : -errno;
}

tl::expected<std::string, FileError> read_following_inside(const fs::path& root, const Components& path,
                                                           std::size_t cap);

// The descriptor open_inside gives for a path below the root; none when the walk must tell (a
// link on the way that may lead out, a system without openat2), else the failure, which the walk
// would meet the same way: a missing part or one that is no folder, with no link out before it
// (a link out fails first).
tl::expected<std::optional<UniqueFd>, FileError> open_inside_quickly(const fs::path& root, const Components& path,
                                                                     int flags) {
  if (std::any_of(path.begin(), path.end(), [](const std::string& name) { return name == ".."; })) {
    return std::optional<UniqueFd>();
  }
  const int fd = open_inside(root, path, flags);
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  if (fd == -ENOENT || fd == -ENOTDIR) return fail(-fd);
  return std::optional<UniqueFd>();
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
  // The walk has the kind already: a device or pipe is refused before it is opened.
  VELLOMAR_TRY(regular_only(at.info));
  UniqueFd file(::openat(at.parent(), at.name.c_str(), kReadFlags));
  if (file.get() < 0) return fail(errno);
  return read_open_file(file.get(), cap);
}

// The folder a walk reached, open.
tl::expected<UniqueFd, FileError> open_reached_folder(const Reached& at) {
  if (at.refused) return tl::unexpected(*at.refused);
  if (at.missing) return fail(at.missing);
  if (at.name == ".") {
    UniqueFd same(::openat(at.parent(), ".", kRootFlags));
    if (same.get() < 0) return fail(errno);
    return same;
  }
  if (!S_ISDIR(at.info.st_mode)) return fail(ENOTDIR);
  UniqueFd folder(::openat(at.parent(), at.name.c_str(), kFolderFlags));
  if (folder.get() < 0) return fail(errno);
  return folder;
}

tl::expected<UniqueFd, int> open_child_folder(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) return tl::unexpected(errno);
  return UniqueFd(fd);
}

tl::expected<void, int> remove_entry(int parent, const std::string& name);

// Empties the folder open as `fd`; the first failure is kept, the rest is still tried.
tl::expected<void, int> empty_folder(UniqueFd fd) {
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
  VELLOMAR_TRY(folder);
  auto emptied = empty_folder(std::move(*folder));
  if (!emptied) return emptied;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return tl::unexpected(errno);
  return {};
}

// The names of the folder open as `fd`, which it takes.
std::vector<std::string> names_in(UniqueFd fd) {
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
void list_into(UniqueFd fd, const std::string& prefix, std::vector<std::string>& out) {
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

// One plain name of an entry: anything else ("..", a path) would let the system walk on its own.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

namespace {
tl::expected<std::string, FileError> read_following_inside(const fs::path& root, const Components& path,
                                                           std::size_t cap) {
  auto quick = open_inside_quickly(root, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  VELLOMAR_TRY(quick);
  if (*quick) return read_open_file((*quick)->get(), cap);
  auto at = walk(root, path, Links::FollowInside);
  VELLOMAR_TRY(at);
  return read_reached(*at, cap);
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
  // The usual path is the root as given, "/" and plain names: split as it stands.
  std::string_view base = root.native(), whole = path.native();
  while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
  if (!base.empty() && base != "/" && whole.size() > base.size() + 1 && whole.starts_with(base) &&
      whole[base.size()] == '/') {
    Components names;
    std::string_view rest = whole.substr(base.size() + 1);
    for (;;) {
      const std::size_t slash = rest.find('/');
      std::string_view name = rest.substr(0, slash);
      if (name.empty() || name == "." || name == "..") return names_below(path, root);
      names.emplace_back(name);
      if (slash == std::string_view::npos) return names;
      rest.remove_prefix(slash + 1);
    }
  }
  return names_below(path, root);
}

// ---- bounded reads ----

tl::expected<struct stat, FileError> stat_regular(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  VELLOMAR_TRY(regular_only(info));
  return info;
}

tl::expected<std::string, FileError> read_open_file(int fd, std::size_t cap) {
  auto info = stat_regular(fd);
  VELLOMAR_TRY(info);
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
    const std::size_t wanted = out.size() - at;
    ssize_t n = ::read(fd, out.data() + at, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
    // A regular file that gave less than asked, up to the size it had, has ended: a file that
    // grew would have filled the byte past it. This spares the read that would say so.
    if (static_cast<std::size_t>(n) < wanted && at == size) break;
  }
  if (at > cap) return tl::unexpected(FileError::too_large());
  out.resize(at);
  return out;
}

tl::expected<std::string, FileError> read_regular_file(const fs::path& path, std::size_t cap) {
  testing_seams::before_read(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(errno);
  VELLOMAR_TRY(regular_only(info));
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(errno);
  return read_open_file(file.get(), cap);
}

tl::expected<std::string, FileError> read_regular_text_file(const fs::path& path, std::size_t cap) {
  return utf8_only(read_regular_file(path, cap));
}

tl::expected<std::string, FileError> read_inside(const fs::path& root, const Components& path, std::size_t cap,
                                                 Links links) {
  if (path.empty()) return fail(EISDIR);
  if (testing_seams::read_hook_set()) {
    fs::path whole = root;
    for (const auto& name : path) whole /= name;
    testing_seams::before_read(whole);
  }
  if (links == Links::FollowInside) return read_following_inside(root, path, cap);
  auto at = walk(root, path, links);
  VELLOMAR_TRY(at);
  return read_reached(*at, cap);
}

tl::expected<std::string, FileError> read_file_within(const fs::path& root, const fs::path& path, std::size_t cap) {
  testing_seams::before_read(path);
  auto names = components_below(root, path);
  if (!names) return tl::unexpected(FileError::link_leads_out(display_path(path.native())));
  if (names->empty()) return fail(EISDIR);
  return read_following_inside(root, *names, cap);
}

tl::expected<std::string, FileError> read_text_file_within(const fs::path& root, const fs::path& path,
                                                           std::size_t cap) {
  return utf8_only(read_file_within(root, path, cap));
}

// ---- metadata and listings ----

tl::expected<struct stat, FileError> stat_within(const fs::path& root, const fs::path& path) {
  if (auto names = components_below(root, path); names && !names->empty()) {
    auto quick = open_inside_quickly(root, *names, O_PATH | O_CLOEXEC);
    VELLOMAR_TRY(quick);
    struct stat info {};
    if (*quick) {
      if (::fstat((*quick)->get(), &info) != 0) return fail(errno);
      return info;
    }
  }
  auto at = walk_within(root, path);
  VELLOMAR_TRY(at);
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

tl::expected<void, FileError> check_within(const fs::path& root, const fs::path& path) {
  UniqueFd open(::open(root.c_str(), kRootFlags));
  if (open.get() < 0) return fail(errno);
  auto at = walk_within(root, path);
  if (!at && at.error().kind == FileError::Kind::LinkLeadsOut) return tl::unexpected(at.error());
  return {};
}

// ---- a folder held open ----

tl::expected<FolderWithin, FileError> FolderWithin::open(const fs::path& root, const fs::path& folder) {
  if (auto names = components_below(root, folder); names && !names->empty()) {
    auto quick = open_inside_quickly(root, *names, kRootFlags);
    VELLOMAR_TRY(quick);
    if (*quick) return FolderWithin(root, folder, (*quick)->release());
  }
  auto at = walk_within(root, folder);
  VELLOMAR_TRY(at);
  auto open = open_reached_folder(*at);
  VELLOMAR_TRY(open);
  return FolderWithin(root, folder, open->release());
}

FolderWithin::FolderWithin(FolderWithin&& other) noexcept = default;

FolderWithin::~FolderWithin() = default;

std::vector<std::string> FolderWithin::names() const {
  // A description of its own, so that each listing starts at the first entry.
  UniqueFd again(::openat(m_fd.get(), ".", kRootFlags));
  if (again.get() < 0) return {};
  return names_in(std::move(again));
}

tl::expected<struct stat, FileError> FolderWithin::stat(const std::string& name) const {
  struct stat info {};
  if (!is_entry_name(name)) return fail(ENOENT);
  if (::fstatat(m_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (S_ISLNK(info.st_mode)) return stat_within(m_root, m_folder / name);
  return info;
}

tl::expected<std::string, FileError> FolderWithin::read(const std::string& name, std::size_t cap) const {
  struct stat info {};
  if (!is_entry_name(name)) return fail(ENOENT);
  if (::fstatat(m_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (S_ISLNK(info.st_mode)) return read_file_within(m_root, m_folder / name, cap);
  if (testing_seams::read_hook_set()) testing_seams::before_read(m_folder / name);
  VELLOMAR_TRY(regular_only(info));
  UniqueFd file(::openat(m_fd.get(), name.c_str(), kReadFlags));
  if (file.get() < 0) return fail(errno);
  return read_open_file(file.get(), cap);
}

tl::expected<std::string, FileError> FolderWithin::read_text(const std::string& name, std::size_t cap) const {
  return utf8_only(read(name, cap));
}

// ---- the removal's work ----

tl::expected<std::vector<std::string>, FileError> list_files_inside(const fs::path& root, const Components& folder) {
  auto at = walk(root, folder, Links::Refuse);
  VELLOMAR_TRY(at);
  auto open = open_reached_folder(*at);
  VELLOMAR_TRY(open);
  std::vector<std::string> out;
  list_into(std::move(*open), "", out);
  return out;
}

tl::expected<void, FileError> write_inside(const fs::path& root, const Components& path, std::string_view bytes) {
  if (path.empty()) return fail(EISDIR);
  auto at = walk(root, path, Links::Refuse, Create::Yes);
  VELLOMAR_TRY(at);
  if (at->name == ".") return fail(EISDIR);
  if (at->refused) return tl::unexpected(*at->refused);
  if (!at->missing) {
    VELLOMAR_TRY(regular_only(at->info));
  }
  UniqueFd file(::openat(at->parent(), at->name.c_str(), kWriteFlags, 0666));
  if (file.get() < 0) return fail(errno);
  VELLOMAR_TRY(stat_regular(file.get()));
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  if (auto closed = file.close(); !closed) return fail(closed.error());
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
  UniqueFd parent(fd);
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
