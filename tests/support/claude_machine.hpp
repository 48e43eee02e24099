#pragma once
// A machine with a fake Claude Code: a temporary home, a fake `claude` first on the search path
// (tests/fixtures/claude/fake-claude.sh) whose state and per-test answers are files, and an App
// on the fake shell. The Claude Code and the removal tests lay their own folders out on it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/commands.hpp"
#include "core/context/app.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar::test {

// What `claude` does instead for one list of arguments.
struct Scripted {
  int code = 0;
  std::string stdout_text;
  std::string stderr_text;
  int sleep_secs = 0;
};

class ClaudeMachine {
 public:
  // With `install` false there is no `claude` anywhere on the search path. The app data and
  // downloads folders are named relative to the machine's root.
  ClaudeMachine(bool install, const fs::path& app_data, const fs::path& downloads);
  ~ClaudeMachine();
  ClaudeMachine(const ClaudeMachine&) = delete;
  ClaudeMachine& operator=(const ClaudeMachine&) = delete;

  App& app() { return m_app; }
  shell::FakeShell& fake_shell() { return m_fake; }
  const fs::path& root() const { return m_dir.path(); }
  fs::path home() const { return m_dir / "home"; }
  fs::path app_data() const { return m_app_data; }
  fs::path resources() const { return m_dir / "resources"; }
  fs::path claude_path() const { return m_dir / "bin/claude"; }
  // The environment a driver run needs to see the same machine.
  std::map<std::string, std::optional<std::string>> env() const;

  // What the fake keeps: a known marketplace, an installed plugin and its version.
  void add_marketplace(const std::string& name);
  void add_plugin(const std::string& id, bool enabled);
  void set_version(const std::string& id, const std::string& version);
  // Replaces what `claude` does for exactly these arguments (joined by blanks).
  void script(const std::string& args, const Scripted& answer);
  // Every call as "<working folder>|<arguments>", in order.
  std::vector<std::string> calls_in_folders() const;
  // The payloads of one event sent so far (runs the fake shell's main queue first).
  std::vector<Json> events_named(const std::string& event);
  // Runs a task command on the run time while the test plays the main thread.
  ReplyValue call(TaskCommand command, const std::string& name, Json args);

 private:
  TempDir m_dir;
  fs::path m_app_data;
  ScopedEnv m_home;
  ScopedEnv m_userprofile;
  ScopedEnv m_path;
  shell::FakeShell m_fake;
  Runtime m_runtime{1, 2};
  App m_app;
};

}  // namespace vellomar::test
