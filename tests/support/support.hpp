#pragma once
// Test helpers: temporary folders, scoped environment variables, small files and fixture trees,
// a guarded setup, a wait for a condition, and a runner for the command driver that speaks its
// JSON lines.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace vellomar::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }
  fs::path operator/(const std::string& rest) const { return m_path / rest; }

 private:
  fs::path m_path;
};

// A temporary folder holding an empty home folder and, once written to, an app data folder.
struct TempHome {
  TempHome() { fs::create_directories(home()); }
  TempDir dir;
  fs::path home() const { return dir / "home"; }
  fs::path app_data() const { return dir / "app-data"; }
};

// Sets (or, with none, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// A script with a shebang line, made executable.
void write_script(const fs::path& path, const std::string& body);

// Sets a file's modification (and access) time to whole seconds since the epoch.
void set_mtime(const fs::path& path, std::int64_t secs);
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// One process as /proc/<pid>/stat tells it.
struct ProcessEntry {
  int pid = 0;
  std::string name;  // the kernel's command name, at most 15 characters
  char state = 0;    // 'Z' for a zombie
  int ppid = 0;
  int pgrp = 0;
  unsigned long long cpu_ticks = 0;  // user and system time, in clock ticks
  bool alive() const { return state != 'Z' && state != 'X'; }
};
// Every process of the system, zombies included.
std::vector<ProcessEntry> process_table();
// Whether a process of this id, or of this process group, is alive (a zombie is not).
bool process_alive(int pid);
bool group_alive(int pgid);

// How long a test waits for something that comes by itself (a process ending, a file written by
// a child): far more than it takes, even on a busy two-core machine.
inline constexpr std::chrono::seconds kPatience{20};
// Whether `check` holds within `limit`, asked again after each pause.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds pause = std::chrono::milliseconds(10));

fs::path fixture(const std::string& name);
// Copies a fixture tree into `to` (which must not exist yet) and gives `to`.
fs::path copy_fixture(const std::string& name, const fs::path& to);
// A completed setup in the app data folder that guards these projects.
void write_guarded(const fs::path& app_data, const std::vector<std::string>& guarded);

struct DriverRun {
  int exit_code = -1;
  std::vector<Json> lines;  // every output line, parsed
  std::string stderr_text;

  // The reply line with this id.
  const Json* reply(int id) const;
  // The lines with a "shell" key, in order.
  std::vector<Json> shell_calls() const;
  std::vector<Json> events() const;
};

struct DriverOptions {
  fs::path app_data;
  std::vector<std::string> extra_args;
  std::map<std::string, std::optional<std::string>> env;  // none: unset
};

// Runs the driver with the input lines (each a JSON value written compactly, or a raw text)
// and gathers its output after its input ends.
DriverRun run_driver(const DriverOptions& options, const std::vector<std::string>& input);
std::string call_line(int id, const std::string& command, const std::optional<Json>& args = std::nullopt);
// A driver run with HOME set (and no USERPROFILE).
DriverRun run_with_home(const fs::path& app_data, const fs::path& home, const std::vector<std::string>& input,
                        std::vector<std::string> extra_args = {},
                        std::map<std::string, std::optional<std::string>> env = {});
// The fake shell's calls of one operation, in order.
std::vector<Json> calls_of(const DriverRun& run, const std::string& operation);
// The reply's value or error, as compact text.
std::string reply_text(const DriverRun& run, int id);

}  // namespace vellomar::test
