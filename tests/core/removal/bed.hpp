#pragma once
// A machine for removal tests: a temporary home whose app data folder is the XDG one, a fake
// `claude` first on the search path (tests/fixtures/removal/fake-claude.sh) with scripted
// listings, the fixture project copied in, and an App on the fake shell whose task commands the
// test runs while it plays the main thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/removal/removal.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar::test {

struct Scripted {
  int code = 0;
  std::string stdout_text;
  std::string stderr_text;
  int sleep_secs = 0;
};

class RemovalBed {
 public:
  explicit RemovalBed(bool with_claude = true);
  ~RemovalBed();

  App& app() { return m_app; }
  shell::FakeShell& fake_shell() { return m_fake; }
  const fs::path& root() const { return m_dir.path(); }
  fs::path home() const { return m_dir / "home"; }
  fs::path app_data() const { return home() / ".local/share/dev.vellomar.pro"; }
  fs::path pro_dir() const { return home() / ".vellomar/pro"; }
  fs::path projects() const { return home() / "work"; }
  fs::path outside() const { return m_dir / "outside"; }

  // The fixture project "managed" copied to projects()/name, with what a repository cannot
  // hold: CR LF and non-UTF-8 files, links out of the project, known backup times.
  fs::path add_managed(const std::string& name);
  void guard(const std::vector<std::string>& paths);
  void sign_in(const std::string& token = "tok_1");
  void set_plugins(const std::string& json);
  void set_markets(const std::string& json);
  void script(const std::string& args, const Scripted& answer);
  std::vector<std::string> calls() const;  // "<working folder>|<arguments>"

  ReplyValue call(TaskCommand command, const std::string& name, Json args);
  // The "uninstall-progress" payloads sent so far.
  std::vector<Json> events();

 private:
  TempDir m_dir;
  ScopedEnv m_home;
  ScopedEnv m_userprofile;
  ScopedEnv m_path;
  shell::FakeShell m_fake;
  Runtime m_runtime{1, 2};
  App m_app;
};

// Every entry under the folder, links not followed: "path kind", with a file's bytes and a
// link's target, sorted. Tells what a run changed.
std::map<std::string, std::string> tree_listing(const fs::path& folder);

std::string reply_text(const ReplyValue& reply);

inline constexpr std::int64_t kReadmeBackupTime = 1'700'000'000;
inline constexpr std::int64_t kGuideBackupTime = 1'700'000'500;

}  // namespace vellomar::test
