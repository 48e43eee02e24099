#pragma once
// The Linux places and files behind the shell's folder and login-item operations, apart from
// GTK: the app data, download, resource and single-instance folders and the autostart entry.
// Everything reads the environment it is given, so that it can be tested without a desktop.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace vellomar::shell::linux_desktop {

namespace fs = std::filesystem;

// Reads one environment variable; none when unset or empty.
using Env = std::function<std::optional<std::string>(const char* name)>;
Env process_env();

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. XDG values that are not
// absolute paths are ignored, as the XDG base-directory rules ask.
Result<fs::path> app_data_folder(const Env& env, const std::string& identifier);

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else
// ~/Downloads.
Result<fs::path> download_folder(const Env& env);
// The value of `key` in the text of a user-dirs.dirs file ("$HOME/…" or an absolute path).
std::optional<fs::path> parse_user_dir(const std::string& text, const std::string& key, const fs::path& home);

// share/vellomar-pro of the install prefix beside the binary, else the fallback (the source
// tree's resources folder).
Result<fs::path> resource_folder(const fs::path& executable, const fs::path& fallback);

// The folder of the single-instance socket: $XDG_RUNTIME_DIR/<identifier>, else the "instance"
// folder in the app data folder.
Result<fs::path> instance_folder(const Env& env, const std::string& identifier);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, else ~/.config/autostart/<identifier>.desktop.
Result<fs::path> autostart_entry(const Env& env, const std::string& identifier);
// The text of the autostart entry that starts the program with no extra arguments.
std::string autostart_text(const std::string& name, const fs::path& executable);
Result<bool> login_item_enabled(const fs::path& entry);
Status set_login_item(const fs::path& entry, bool on, const std::string& name, const fs::path& executable);

// The running program's own path.
Result<fs::path> executable_path();

// The desktop's terminal program: x-terminal-emulator on PATH, else $TERMINAL (a program name
// or path, taken as one word: nothing is split or run through a shell).
std::optional<fs::path> terminal_program(const Env& env);

}  // namespace vellomar::shell::linux_desktop
