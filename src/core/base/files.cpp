#include "core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/base/descriptor.hpp"
#include "core/base/text.hpp"

namespace vellomar {

namespace {
std::atomic<void (*)()> g_before_rename{nullptr};
std::atomic<void (*)(const fs::path&)> g_before_read{nullptr};

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
// After the link's path relative to the project. A link may point anywhere; the project's files
// are read only where its own folders lead, and the refusal says so rather than borrowing a
// system error that would blame the user's permissions.
constexpr std::string_view kLinkLeadsOutText = " is a link that leads outside the project";

tl::expected<std::string, int> read_bytes(const fs::path& path) {
  testing_seams::before_read(path);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return tl::unexpected(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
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

Result<std::string> read_file(const fs::path& path) {
  return read_bytes(path).map_error([](int err) { return os_error_text(err); });
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return tl::unexpected(std::string(kNotUtf8Text));
  return bytes;
}

FileError FileError::system(int code) { return FileError{Kind::System, code, {}}; }
FileError FileError::not_utf8() { return FileError{Kind::NotUtf8, 0, {}}; }
FileError FileError::link_leads_out(std::string path) { return FileError{Kind::LinkLeadsOut, 0, std::move(path)}; }
FileError FileError::not_regular() { return FileError{Kind::NotRegular, EINVAL, {}}; }
FileError FileError::too_large() { return FileError{Kind::TooLarge, EFBIG, {}}; }

std::string FileError::text() const {
  switch (kind) {
    case Kind::NotUtf8:
      return std::string(kNotUtf8Text);
    case Kind::LinkLeadsOut:
      return path + std::string(kLinkLeadsOutText);
    case Kind::System:
    case Kind::NotRegular:
    case Kind::TooLarge:
      break;
  }
  return os_error_text(code);
}

Status create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  return {};
}

Status write_file_atomic(const AtomicWrite& how, std::string_view bytes) {
  const char* tmp = how.temporary.c_str();
  // A temporary name left by a writer that was stopped half-way, or planted as a link, goes
  // first; unlink removes a link itself, never what it points to.
  if (::unlink(tmp) != 0 && errno != ENOENT) return tl::unexpected(os_error_text(errno));

  mode_t create_mode = how.mode.value_or(0666);
  UniqueFd file(::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
  if (!file.valid()) return tl::unexpected(os_error_text(errno));

  // The descriptor is closed before the name goes, on every way out.
  auto fail = [&](int err) -> Status {
    file.reset();
    ::unlink(tmp);
    return tl::unexpected(os_error_text(err));
  };

  if (how.mode && ::fchmod(file.get(), *how.mode) != 0) return fail(errno);
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(errno);
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (auto hook = g_before_rename.load()) hook();
  if (::rename(tmp, how.target.c_str()) != 0) return fail(errno);
  return {};
}

namespace testing_seams {
void set_before_rename_hook(void (*hook)()) { g_before_rename.store(hook); }
void set_before_read_hook(void (*hook)(const fs::path&)) { g_before_read.store(hook); }
void before_read(const fs::path& path) {
  if (auto hook = g_before_read.load(std::memory_order_relaxed)) hook(path);
}
bool read_hook_set() { return g_before_read.load(std::memory_order_relaxed) != nullptr; }
}  // namespace testing_seams

}  // namespace vellomar
