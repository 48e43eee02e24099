#pragma once
// File helpers: the OS error text, whole-file reads, folder creation and the one atomic writer.
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vellomar {

namespace fs = std::filesystem;

// "{strerror text} (os error {errno})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// The whole file's bytes, or the OS error text.
tl::expected<std::string, std::string> read_file(const fs::path& path);
// The whole file as UTF-8 text; bytes that are not UTF-8 are an error
// ("stream did not contain valid UTF-8").
tl::expected<std::string, std::string> read_text_file(const fs::path& path);

// Why a file inside a project folder could not be reached or read. A path that is a link leading
// out of the folder is a kind of its own, so that callers tell that refusal from the system's
// errors without reading texts; `text` is what the user is shown.
struct FileError {
  enum class Kind { System, NotUtf8, LinkLeadsOut };
  Kind kind = Kind::System;
  int code = 0;      // System: the errno value
  std::string path;  // LinkLeadsOut: the link, relative to the folder, "/" between names

  static FileError system(int code);
  static FileError not_utf8();
  static FileError link_leads_out(std::string path);
  // os_error_text, "stream did not contain valid UTF-8", or "{path} is a link that leads outside
  // the project".
  std::string text() const;

  bool operator==(const FileError&) const = default;
};

// Whether `inner` lies inside `outer` (both canonical), compared component by component; the
// folder itself does not lie inside itself.
bool lies_within(const fs::path& inner, const fs::path& outer);
// Whether `path` (the folder joined with plain names) keeps inside the real `folder`, or is the
// folder itself, once its links are followed as far as it exists. A path that leaves fails with
// LinkLeadsOut naming the first of its components that leads out.
tl::expected<void, FileError> check_within(const fs::path& folder, const fs::path& path);
// read_text_file of a path whose real place (links followed) lies inside the real `folder`; a
// path leading out of it fails as check_within does. Only files are opened: a pipe or device
// would block the reader or never end (EINVAL), a folder fails with the system's own error.
tl::expected<std::string, FileError> read_text_file_within(const fs::path& folder, const fs::path& path);

// Makes the folder and every missing parent (0777 before the file-creation mask); an existing
// folder is fine.
tl::expected<void, std::string> create_folders(const fs::path& folder);

struct AtomicWrite {
  fs::path target;
  fs::path temporary;          // beside the target, under the name the caller's format gives
  std::optional<mode_t> mode;  // set on the descriptor; none: the process's default (0666 & ~umask)
};

// Writes `bytes` to the temporary name (a stale file or link of that name is removed first, then
// the name is created exclusively without following links), flushes it to disk and renames it
// over the target. On failure the target is untouched and the temporary name is removed.
tl::expected<void, std::string> write_file_atomic(const AtomicWrite& how, std::string_view bytes);

namespace testing_seams {
// Called after the temporary file is written and flushed, right before the rename; tests use it
// to stop a writer between steps.
void set_before_rename_hook(void (*hook)());
}  // namespace testing_seams

}  // namespace vellomar
