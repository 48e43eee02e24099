#include "core/account/storage.hpp"

#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include "core/base/files.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"

namespace vellomar {

namespace {
constexpr std::string_view kMachineIdPrefix = "mch_";

// The account's files are written through one fixed temporary name each, which two writers at
// once would share (one removing or renaming the other's file); and two first requests at once
// would each make an identifier of their own. Every write, and the look-up that makes the
// identifier, takes this lock, so that writers take turns and the identifier is made once.
std::mutex g_files_lock;

ApiResult<void> write_locked(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto made = create_folders(path.parent_path()); !made) return tl::unexpected(storage_error(made.error()));
  }
  fs::path temporary = path;
  temporary.replace_extension("tmp");
  // The shared writer removes a stale temporary name (or a link planted there) and creates it
  // afresh, exclusively and owner-only, so the token never lands in a file others can read.
  AtomicWrite how{path, temporary, mode_t{0600}};
  if (auto written = vellomar::write_file_atomic(how, bytes); !written) {
    return tl::unexpected(storage_error(written.error()));
  }
  return {};
}
}  // namespace

ApiResult<fs::path> storage_dir(App& app) {
  auto folder = app.shell.app_data_folder();
  if (!folder) return tl::unexpected(storage_error(folder.error()));
  return *folder;
}

ApiResult<fs::path> session_path(App& app) {
  auto folder = storage_dir(app);
  VELLOMAR_TRY(folder);
  return *folder / "session";
}

std::optional<std::string> read_session_token(App& app) {
  auto path = session_path(app);
  if (!path) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  std::string_view token = trim(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

ApiResult<std::string> make_machine_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(storage_error("no secure random numbers: " + os_error_text(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kMachineIdPrefix);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

ApiResult<std::string> load_machine_id(App& app) {
  auto folder = storage_dir(app);
  VELLOMAR_TRY(folder);
  fs::path path = *folder / "machine-id";
  std::lock_guard lock(g_files_lock);
  if (auto text = read_text_file(path)) {
    std::string_view stored = trim(*text);
    if (stored.size() > 3 && stored.substr(0, kMachineIdPrefix.size()) == kMachineIdPrefix) {
      return std::string(stored);
    }
  }
  auto made = make_machine_id();
  if (!made) return made;
  VELLOMAR_TRY(write_locked(path, *made));
  return made;
}

ApiResult<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  std::lock_guard lock(g_files_lock);
  return write_locked(path, bytes);
}

void remove_file_quietly(const fs::path& path) {
  // unlink, not remove: a folder of that name is left alone.
  (void)::unlink(path.c_str());
}

}  // namespace vellomar
