/*
 * Works out the user's folders, the login entry and the terminal program, largely from an
 * environment lookup that the caller passes in. Absolute XDG variables win and paths under the
 * home folder stand in for them, so a missing HOME is an error only where a path depends on it.
 * The path from autostart_entry is what login_item_enabled and set_login_item work on, and
 * executable_path supplies the program that resource_folder and the entry's Exec line start from.
 * Only set_login_item changes the disk.
 */
#include "shell/gtk/linux_desktop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"

namespace vellomar::shell::linux_desktop {

namespace {

const std::string kNoHome = "couldn’t find the home folder (HOME is not set)";

// A relative value counts as unset, so the caller falls back to its default instead of a path that
// shifts with the working directory.
std::optional<fs::path> absolute_env(const Env& env, const char* name) {
  auto value = env(name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

Result<fs::path> home(const Env& env) {
  auto value = env("HOME");
  if (!value) return tl::unexpected(kNoHome);
  return fs::path(*value);
}

Result<fs::path> config_home(const Env& env) {
  if (auto xdg = absolute_env(env, "XDG_CONFIG_HOME")) return *xdg;
  auto h = home(env);
  VELLOMAR_TRY(h);
  return *h / ".config";
}

// Desktop-entry Exec quoting: the path between double quotes, with the characters the format
// reserves escaped, and a percent sign doubled.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // A dollar sign gets two backslashes because the entry is unescaped twice, first as a string
    // value and then as a quoted argument: /a$b is written as "/a\\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    // A single percent sign would start a field code in Exec, so /a%b becomes "/a%%b".
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// An empty variable is reported as unset, so the callers need no check of their own for it.
Env process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

Result<fs::path> app_data_folder(const Env& env, const std::string& identifier) {
  if (auto xdg = absolute_env(env, "XDG_DATA_HOME")) return *xdg / identifier;
  auto h = home(env);
  VELLOMAR_TRY(h);
  return *h / ".local" / "share" / identifier;
}

// The first line that assigns the key decides: if its value is malformed or relative, the result
// is none and later lines are not tried.
std::optional<fs::path> parse_user_dir(const std::string& text, const std::string& key, const fs::path& home) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    if (!line.starts_with(key + "=")) continue;
    std::string value = line.substr(key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the character after it kept; one at the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    if (unescaped == "$HOME") return home;
    // Six is the length of "$HOME/", so "$HOME/Files" gives the Files folder under home.
    if (unescaped.starts_with("$HOME/")) return home / unescaped.substr(6);
    if (fs::path(unescaped).is_absolute()) return fs::path(unescaped);
    return std::nullopt;
  }
  return std::nullopt;
}

// HOME is required even when the settings name an absolute folder. An unreadable settings file or
// an unusable entry is no error and leads to Downloads.
Result<fs::path> download_folder(const Env& env) {
  auto h = home(env);
  VELLOMAR_TRY(h);
  if (auto config = config_home(env)) {
    if (auto text = read_text_file(*config / "user-dirs.dirs")) {
      if (auto dir = parse_user_dir(*text, "XDG_DOWNLOAD_DIR", *h)) {
        // The home folder itself is what user-dirs writes when the user has no such folder.
        if (*dir != *h) return *dir;
      }
    }
  }
  return *h / "Downloads";
}

Result<fs::path> resource_folder(const fs::path& executable, const fs::path& fallback) {
  // Two steps up from the program is its prefix: /usr/bin/app leads to /usr/share/vellomar-pro.
  fs::path installed = executable.parent_path().parent_path() / "share" / "vellomar-pro";
  std::error_code ec;
  if (fs::is_directory(installed, ec)) return installed;
  if (fs::is_directory(fallback, ec)) return fallback;
  return tl::unexpected("couldn’t find the resource folder (" + installed.string() + ")");
}

Result<fs::path> instance_folder(const Env& env, const std::string& identifier) {
  if (auto runtime = absolute_env(env, "XDG_RUNTIME_DIR")) return *runtime / identifier;
  auto data = app_data_folder(env, identifier);
  VELLOMAR_TRY(data);
  return *data / "instance";
}

Result<fs::path> autostart_entry(const Env& env, const std::string& identifier) {
  auto config = config_home(env);
  VELLOMAR_TRY(config);
  return *config / "autostart" / (identifier + ".desktop");
}

std::string autostart_text(const std::string& name, const fs::path& executable) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec_quoted(executable.string()) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> login_item_enabled(const fs::path& entry) {
  std::error_code ec;
  bool present = fs::is_regular_file(entry, ec);
  // A missing file is the ordinary "off" state, while other errors, such as a denied folder, are
  // passed on.
  if (ec && ec != std::errc::no_such_file_or_directory) return tl::unexpected(os_error_text(ec));
  if (!present) return false;
  auto text = read_file(entry);
  VELLOMAR_TRY(text);
  // An entry the desktop's own settings switched off stays in place, marked so.
  for (std::string_view line : split_lines(*text)) {
    std::string_view l = trim(line);
    if (l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

// Switching off twice succeeds, since an absent entry is accepted. Switching on rewrites the whole
// file, which also clears any mark that had disabled it.
Status set_login_item(const fs::path& entry, bool on, const std::string& name, const fs::path& executable) {
  if (!on) {
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return tl::unexpected(os_error_text(ec));
    return {};
  }
  if (auto made = create_folders(entry.parent_path()); !made) return made;
  fs::path temporary = entry;
  // Appends to the file name rather than adding a component, so the temporary file sits beside the
  // entry.
  temporary += ".tmp";
  return write_file_atomic(AtomicWrite{entry, temporary, 0644}, autostart_text(name, executable));
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  return self;
}

// The first executable x-terminal-emulator on PATH wins; TERMINAL is consulted only after that,
// and its value is returned unchecked.
std::optional<fs::path> terminal_program(const Env& env) {
  if (auto path = env("PATH")) {
    std::size_t pos = 0;
    while (pos <= path->size()) {
      std::size_t end = path->find(':', pos);
      if (end == std::string::npos) end = path->size();
      fs::path dir = path->substr(pos, end - pos);
      pos = end + 1;
      // An empty PATH element traditionally means the current folder; it is skipped here.
      if (dir.empty()) continue;
      fs::path candidate = dir / "x-terminal-emulator";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  if (auto terminal = env("TERMINAL")) return fs::path(*terminal);
  return std::nullopt;
}

}  // namespace vellomar::shell::linux_desktop
