#pragma once
// The account's two files in the app data folder: the session token (`session`) and this
// installation's identifier (`machine-id`), both written owner-only and never seen half-written.
// The session file's presence with a non-blank content is what "signed in" means here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/api_error.hpp"
#include "core/context/app.hpp"

namespace vellomar {

namespace fs = std::filesystem;

// The app data folder itself; nothing is created here.
ApiResult<fs::path> storage_dir(App& app);
// The session token file.
ApiResult<fs::path> session_path(App& app);
// The stored token, trimmed; none for a missing, unreadable, non-UTF-8 or blank file, or when
// the app data folder cannot be resolved. Never fails.
std::optional<std::string> read_session_token(App& app);
// The stored identifier ("mch_…"), or a new one that is made and stored; requests that ask at
// once, before there is one, all get the one that is stored.
ApiResult<std::string> load_machine_id(App& app);
// Writes the file through "<name>.tmp" beside it, owner-only (0600), and renames it over the
// path; the parent folder is made when missing. Writers in this process take turns.
ApiResult<void> write_file_atomic(const fs::path& path, std::string_view bytes);
// Deletes the file and ignores every failure, a missing file included.
void remove_file_quietly(const fs::path& path);

// A new identifier: "mch_" and the 32 lower-case hexadecimal digits of a random version-4 UUID.
ApiResult<std::string> make_machine_id();

}  // namespace vellomar
