#include "core/base/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/text.hpp"

namespace vellomar {

namespace {
std::atomic<void (*)()> g_before_rename{nullptr};
std::atomic<void (*)(const fs::path&)> g_before_read{nullptr};

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int out = fd;
    fd = -1;
    return out;
  }
};

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

tl::expected<std::string, std::string> read_file(const fs::path& path) {
  if (auto hook = g_before_read.load(std::memory_order_relaxed)) hook(path);
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return tl::unexpected(os_error_text(errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

tl::expected<std::string, std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

tl::expected<std::string, std::string> read_text_file_within(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::path bound = fs::canonical(folder, ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  fs::path target = fs::canonical(path, ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  if (!lies_within(target, bound)) return tl::unexpected(os_error_text(EACCES));
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return tl::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return tl::unexpected(os_error_text(EINVAL));
  return read_text_file(target);
}

tl::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  return {};
}

tl::expected<void, std::string> write_file_atomic(const AtomicWrite& how, std::string_view bytes) {
  const char* tmp = how.temporary.c_str();
  // A temporary name left by a writer that was stopped half-way, or planted as a link, goes
  // first; unlink removes a link itself, never what it points to.
  if (::unlink(tmp) != 0 && errno != ENOENT) return tl::unexpected(os_error_text(errno));

  mode_t create_mode = how.mode.value_or(0666);
  Descriptor file{::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode)};
  if (file.fd < 0) return tl::unexpected(os_error_text(errno));

  auto fail = [&](int err) -> tl::expected<void, std::string> {
    ::close(file.release());
    ::unlink(tmp);
    return tl::unexpected(os_error_text(err));
  };

  if (how.mode && ::fchmod(file.fd, *how.mode) != 0) return fail(errno);
  if (auto written = write_all(file.fd, bytes); !written) {
    ::close(file.release());
    ::unlink(tmp);
    return written;
  }
  if (::fsync(file.fd) != 0) return fail(errno);
  if (::close(file.release()) != 0) {
    int err = errno;
    ::unlink(tmp);
    return tl::unexpected(os_error_text(err));
  }
  if (auto hook = g_before_rename.load()) hook();
  if (::rename(tmp, how.target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp);
    return tl::unexpected(os_error_text(err));
  }
  return {};
}

namespace testing_seams {
void set_before_rename_hook(void (*hook)()) { g_before_rename.store(hook); }
void set_before_read_hook(void (*hook)(const fs::path&)) { g_before_read.store(hook); }
}  // namespace testing_seams

}  // namespace vellomar
