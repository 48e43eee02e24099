#pragma once
// File helpers: the OS error text, whole-file reads of the program's own files, why a file from
// outside could not be read (inside.hpp reads those), folder creation and the one atomic writer.
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace vellomar {

namespace fs = std::filesystem;

// "{strerror text} (os error {errno})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// The whole file's bytes, or the OS error text. Only for the program's own files: a file that
// comes from outside is read with a cap (inside.hpp).
Result<std::string> read_file(const fs::path& path);
// The whole file as UTF-8 text; bytes that are not UTF-8 are an error
// ("stream did not contain valid UTF-8").
Result<std::string> read_text_file(const fs::path& path);

// Why a file that comes from outside (a project's, or one Claude Code writes) could not be
// reached or read: which check failed, so that callers tell a refusal from the system's errors
// without reading texts; `text` is what the user is shown.
struct FileError {
  enum class Kind {
    System,        // `code`: the errno value of the call that failed
    NotUtf8,       // read as text, and the bytes are not UTF-8
    LinkLeadsOut,  // `path`: the link, relative to the folder, "/" between names
    NotRegular,    // neither a file nor a folder (a pipe, a device, a socket): never read
    TooLarge,      // more bytes than its reader takes
  };
  Kind kind = Kind::System;
  int code = 0;
  std::string path;

  static FileError system(int code);
  static FileError not_utf8();
  static FileError link_leads_out(std::string path);
  static FileError not_regular();
  static FileError too_large();
  // os_error_text, "stream did not contain valid UTF-8", "{path} is a link that leads outside
  // the project"; a file of another kind and one too large read as the system's own texts for
  // EINVAL and EFBIG.
  std::string text() const;

  bool operator==(const FileError&) const = default;
};

// Makes the folder and every missing parent (0777 before the file-creation mask); an existing
// folder is fine.
Status create_folders(const fs::path& folder);

struct AtomicWrite {
  fs::path target;
  fs::path temporary;          // beside the target, under the name the caller's format gives
  std::optional<mode_t> mode;  // set on the descriptor; none: the process's default (0666 & ~umask)
};

// Writes `bytes` to the temporary name (a stale file or link of that name is removed first, then
// the name is created exclusively without following links), flushes it to disk and renames it
// over the target. On failure the target is untouched and the temporary name is removed.
Status write_file_atomic(const AtomicWrite& how, std::string_view bytes);

namespace testing_seams {
// Called after the temporary file is written and flushed, right before the rename; tests use it
// to stop a writer between steps.
void set_before_rename_hook(void (*hook)());
// Called with the path as every whole-file read (read_file, the bounded readers and the readers
// over them) begins; tests use it to make one file system call slow.
void set_before_read_hook(void (*hook)(const fs::path&));
// What the readers call as they begin: the hook above, when one is set.
void before_read(const fs::path& path);
// Whether a read hook is set, for readers that would have to build the path to call it.
bool read_hook_set();
}  // namespace testing_seams

}  // namespace vellomar
