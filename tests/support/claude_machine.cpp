/*
 * Builds a throwaway folder tree with a scripted `claude` in it and points HOME and PATH there
 * before the App is made. Tests seed small files under state/, run commands through call(), then
 * read back the recorded command lines or the events that reached the fake shell.
 */
#include "support/claude_machine.hpp"

#include <sstream>

#include "core/claude/claude.hpp"
#include "support/fake_app.hpp"

namespace vellomar::test {
namespace {

// Turns an argument list into one folder name: "plugin add a/b" becomes "plugin_add_a+b". A slash
// left in would make nested folders.
std::string override_key(std::string args) {
  for (char& c : args) {
    if (c == ' ')
      c = '_';
    else if (c == '/')
      c = '+';
  }
  return args;
}

std::string search_path(const fs::path& root, bool install) {
  return (install ? (root / "bin").string() + ":" : std::string()) + "/usr/bin:/bin";
}

}  // namespace

// Members are initialised in the order the class declares them, so m_dir must stay first: the
// home, search path and app data are all built from it.
ClaudeMachine::ClaudeMachine(bool install, const fs::path& app_data, const fs::path& downloads)
    : m_app_data(m_dir / app_data.string()),
      m_home("HOME", home().string()),
      m_userprofile("USERPROFILE", std::nullopt),
      m_path("PATH", search_path(m_dir.path(), install)),
      m_fake({m_app_data, resources(), m_dir / downloads.string()}),
      m_app{m_fake, m_runtime, Settings::built_in()} {
  for (const char* sub : {"home", "state/markets", "state/plugins", "state/versions", "state/override"}) {
    fs::create_directories(m_dir / sub);
  }
  write_file(m_dir / "state/calls", "");
  if (install) {
    // The S line put before the fixture's text names this machine's state folder; the single
    // quotes keep a path with blanks whole.
    write_script(claude_path(),
                 "S='" + (m_dir / "state").string() + "'\n" + read_file(fixture("claude/fake-claude.sh")));
  }
}

ClaudeMachine::~ClaudeMachine() { testing_seams::reset_claude_timeouts(); }

std::map<std::string, std::optional<std::string>> ClaudeMachine::env() const {
  return {{"HOME", home().string()}, {"USERPROFILE", std::nullopt}, {"PATH", std::getenv("PATH")}};
}

void ClaudeMachine::add_marketplace(const std::string& name) { write_file(m_dir / "state/markets" / name, ""); }

void ClaudeMachine::add_plugin(const std::string& id, bool enabled) {
  write_file(m_dir / "state/plugins" / id, enabled ? "true\n" : "false\n");
}

void ClaudeMachine::set_version(const std::string& id, const std::string& version) {
  write_file(m_dir / "state/versions" / id, version);
}

void ClaudeMachine::script(const std::string& args, const Scripted& answer) {
  // A later answer for the same arguments replaces the earlier one whole.
  fs::path folder = m_dir / "state/override" / override_key(args);
  fs::remove_all(folder);
  fs::create_directories(folder);
  write_file(folder / "code", std::to_string(answer.code));
  write_file(folder / "stdout", answer.stdout_text);
  write_file(folder / "stderr", answer.stderr_text);
  // No file is written for zero, and the folder was cleared above, so an earlier sleep cannot
  // linger.
  if (answer.sleep_secs) write_file(folder / "sleep", std::to_string(answer.sleep_secs));
}

std::vector<std::string> ClaudeMachine::calls_in_folders() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(m_dir / "state/calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<Json> ClaudeMachine::events_named(const std::string& event) {
  m_fake.run_pending();
  std::vector<Json> out;
  for (const Json& call : m_fake.calls()) {
    // A recorded call may have no "event" key, hence the test before the lookup.
    if (call.contains("event") && call["event"] == event) out.push_back(call["payload"]);
  }
  return out;
}

ReplyValue ClaudeMachine::call(TaskCommand command, const std::string& name, Json args) {
  return run_task(m_app, m_fake, command, name, std::move(args));
}

}  // namespace vellomar::test
