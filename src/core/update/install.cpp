// Replacing the installed application. On Linux the application is one folder, laid out like
// the release archive: release.json, bin/vellomar-pro, share/vellomar-pro/…. The new release is
// unpacked into a fresh hidden folder beside it and exchanged with it in one rename, so the
// folder is always either the whole old release or the whole new one.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mutex>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/context/build_settings.hpp"
#include "core/update/internal.hpp"
#include "core/update/update.hpp"

namespace vellomar::update {
namespace {

std::mutex g_seam_lock;
std::optional<fs::path> g_app_folder;

Result<SemVer> read_release_file(const fs::path& folder) {
  auto text = read_text_file(folder / kReleaseFile);
  VELLOMAR_TRY(text);
  auto parsed = parse_json(*text, 8);
  if (!parsed || !parsed->is_object()) return tl::unexpected(std::string("release.json isn’t a JSON object"));
  auto identifier = parsed->find("identifier");
  if (identifier == parsed->end() || !identifier->is_string() || identifier->get<std::string>() != build::kIdentifier) {
    return tl::unexpected(std::string("release.json isn’t Vellomar Pro’s"));
  }
  auto version = parsed->find("version");
  std::optional<SemVer> parsed_version;
  if (version != parsed->end() && version->is_string()) parsed_version = parse_semver(version->get<std::string>());
  if (!parsed_version) return tl::unexpected(std::string("release.json has no semantic version"));
  return *parsed_version;
}

enum class ProgramFound { Program, Missing, NotAProgram };

// Whether the folder's bin/vellomar-pro is a program: a regular file its owner may run, not a
// link. The callers word what is wrong: the installed folder by its path, a release being
// unpacked by what it is, since its temporary folder is gone by the time the page shows the text.
ProgramFound find_program(const fs::path& folder) {
  struct stat st;
  fs::path program = folder / kProgramPath;
  if (::lstat(program.c_str(), &st) != 0) return ProgramFound::Missing;
  if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return ProgramFound::NotAProgram;
  return ProgramFound::Program;
}

// A new, empty, hidden folder beside `folder` ("." name "." what "-XXXXXX").
Result<fs::path> sibling_folder(const fs::path& folder, const char* what) {
  std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + "." + what + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return tl::unexpected(os_error_text(errno));
  return fs::path(pattern);
}

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Puts `fresh` in the place of `installed` and the old tree at `fresh`'s name.
Result<void> swap_in(const fs::path& fresh, const fs::path& installed) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return tl::unexpected(os_error_text(err));
  // A file system without the exchange: two renames, put back when the second fails.
  auto old = sibling_folder(installed, "old");
  VELLOMAR_TRY(old);
  if (::rename(installed.c_str(), old->c_str()) != 0) {
    err = errno;
    remove_tree(*old);
    return tl::unexpected(os_error_text(err));
  }
  if (::rename(fresh.c_str(), installed.c_str()) != 0) {
    err = errno;
    ::rename(old->c_str(), installed.c_str());
    return tl::unexpected(os_error_text(err));
  }
  if (::rename(old->c_str(), fresh.c_str()) != 0) remove_tree(*old);
  return {};
}

}  // namespace

Result<void> check_app_folder(const fs::path& folder) {
  if (auto release = read_release_file(folder); !release) {
    return tl::unexpected("this copy wasn’t installed from a release archive, so it can’t replace itself (" +
                          (folder / kReleaseFile).string() + ": " + release.error() + ")");
  }
  switch (find_program(folder)) {
    case ProgramFound::Program:
      return {};
    case ProgramFound::Missing:
      return tl::unexpected("there is no program " + std::string(kProgramPath) + " in " + folder.string());
    case ProgramFound::NotAProgram:
      return tl::unexpected(std::string(kProgramPath) + " in " + folder.string() + " is not a program");
  }
  return {};
}

Result<fs::path> installed_app_folder() {
  {
    std::lock_guard lock(g_seam_lock);
    if (g_app_folder) return check_app_folder(*g_app_folder).map([] { return *g_app_folder; });
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::unexpected("couldn’t find the running program: " + os_error_text(ec));
  fs::path folder = self.parent_path().parent_path();
  if (self.parent_path().filename() != "bin") {
    return tl::unexpected("this copy wasn’t installed from a release archive, so it can’t replace itself (" +
                          self.string() + " isn’t in a bin folder)");
  }
  VELLOMAR_TRY(check_app_folder(folder));
  return folder;
}

Result<fs::path> replace_app_folder(const fs::path& app_folder, std::string_view archive, const SemVer& version) {
  auto tar = decompress_release(archive);
  VELLOMAR_TRY(tar);
  auto staging = sibling_folder(app_folder, "new");
  if (!staging) return tl::unexpected("couldn’t make a folder beside " + app_folder.string() + ": " + staging.error());
  auto fail = [&](std::string text) -> Result<fs::path> {
    remove_tree(*staging);
    return tl::unexpected(std::move(text));
  };
  if (auto unpacked = unpack_tar(*tar, *staging); !unpacked) return fail(unpacked.error());
  auto release = read_release_file(*staging);
  if (!release) return fail("the archive isn’t a release of Vellomar Pro (" + release.error() + ")");
  if (compare_semver(*release, version) != 0) {
    return fail("the archive holds another release than the manifest offers");
  }
  switch (find_program(*staging)) {
    case ProgramFound::Program:
      break;
    case ProgramFound::Missing:
      return fail("the archive is incomplete: there is no program " + std::string(kProgramPath));
    case ProgramFound::NotAProgram:
      return fail(std::string(kProgramPath) + " in the release is not a program");
  }
  if (::chmod(staging->c_str(), 0755) != 0) return fail(os_error_text(errno));
  if (auto swapped = swap_in(*staging, app_folder); !swapped) {
    return fail("couldn’t put the new release in place: " + swapped.error());
  }
  remove_tree(*staging);  // now the old release
  return app_folder / kProgramPath;
}

}  // namespace vellomar::update

namespace vellomar::testing_seams {
void set_update_app_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(update::g_seam_lock);
  update::g_app_folder = std::move(folder);
}
}  // namespace vellomar::testing_seams
