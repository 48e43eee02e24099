#pragma once
// A test bed for the Claude Code integration: a temporary home, a fake `claude` first on the
// search path (tests/fixtures/claude/fake-claude.sh) with its state and scripted answers, a
// resource folder holding a Pro marketplace, and an App on the fake shell.
#include <optional>
#include <string>
#include <vector>

#include "core/claude/claude.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar::test {

inline constexpr const char* kTestMarketplaceSource = "vellomar-test/claude-plugins";
inline constexpr const char* kFreeVersion = "1.4.0";
inline constexpr const char* kProVersion = "0.1.0";

struct Scripted {
  int code = 0;
  std::string stdout_text;
  std::string stderr_text;
  int sleep_secs = 0;
};

class FakeClaude {
 public:
  // With `install` false there is no `claude` anywhere on the search path.
  explicit FakeClaude(bool install = true);
  ~FakeClaude();

  App& app() { return m_app; }
  shell::FakeShell& fake_shell() { return m_fake; }
  const fs::path& root() const { return m_dir.path(); }
  fs::path claude_path() const { return m_dir / "bin/claude"; }
  fs::path app_data() const { return m_dir / "app-data"; }
  fs::path resources() const { return m_dir / "resources"; }
  fs::path pro_folder() const { return resources() / "pro-marketplace"; }
  // The environment a driver run needs to see the same machine.
  std::map<std::string, std::optional<std::string>> env() const;

  void add_marketplace(const std::string& name);
  void add_plugin(const std::string& id, bool enabled);
  // Replaces what `claude` does for exactly these arguments (joined by blanks).
  void script(const std::string& args, const Scripted& answer);

  // Every call's arguments, in order.
  std::vector<std::string> calls() const;
  // The "plugin-install" payloads emitted so far (runs the fake shell's main queue first).
  std::vector<Json> events();
  std::vector<Json> activity() const;

 private:
  TempDir m_dir;
  ScopedEnv m_home;
  ScopedEnv m_userprofile;
  ScopedEnv m_path;
  shell::FakeShell m_fake;
  Runtime m_runtime{1, 2};
  App m_app;
};

}  // namespace vellomar::test
