#pragma once
// A machine for removal tests: the machine with the fake `claude`, whose app data folder is the
// XDG one and whose listings are fixed answers, with the fixture project copied in.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/removal/removal.hpp"
#include "support/claude_machine.hpp"

namespace vellomar::test {

class RemovalBed : public ClaudeMachine {
 public:
  explicit RemovalBed(bool with_claude = true);

  fs::path pro_dir() const { return home() / ".vellomar/pro"; }
  fs::path projects() const { return home() / "work"; }
  fs::path outside() const { return root() / "outside"; }

  // The fixture project "managed" copied to projects()/name, with what a repository cannot
  // hold: CR LF and non-UTF-8 files, links out of the project, known backup times.
  fs::path add_managed(const std::string& name);
  void guard(const std::vector<std::string>& paths);
  void sign_in(const std::string& token = "tok_1");
  // The two listings' answers.
  void set_plugins(const std::string& json) { script("plugin list --json", {0, json, "", 0}); }
  void set_markets(const std::string& json) { script("plugin marketplace list --json", {0, json, "", 0}); }
  std::vector<std::string> calls() const { return calls_in_folders(); }  // "<working folder>|<arguments>"

  // The "uninstall-progress" payloads sent so far.
  std::vector<Json> events() { return events_named("uninstall-progress"); }
};

// Every entry under the folder, links not followed: "path kind", with a file's bytes and a
// link's target, sorted. Tells what a run changed.
std::map<std::string, std::string> tree_listing(const fs::path& folder);

std::string reply_text(const ReplyValue& reply);

inline constexpr std::int64_t kReadmeBackupTime = 1'700'000'000;
inline constexpr std::int64_t kGuideBackupTime = 1'700'000'500;

}  // namespace vellomar::test
