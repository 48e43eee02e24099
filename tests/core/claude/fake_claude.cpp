#include "fake_claude.hpp"

#include <fstream>
#include <sstream>

namespace vellomar::test {
namespace {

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

FakeClaude::FakeClaude(bool install)
    : m_home("HOME", (m_dir / "home").string()),
      m_userprofile("USERPROFILE", std::nullopt),
      m_path("PATH", search_path(m_dir.path(), install)),
      m_fake({app_data(), resources(), m_dir / "downloads"}),
      m_app{m_fake, m_runtime, Settings::built_in()} {
  m_app.settings.marketplace_source = kTestMarketplaceSource;
  for (const char* sub : {"home", "state/markets", "state/plugins", "state/versions", "state/override"}) {
    fs::create_directories(m_dir / sub);
  }
  write_file(m_dir / "state/calls", "");
  write_file(m_dir / "state/versions/vellomar@vellomar", kFreeVersion);
  write_file(m_dir / "state/versions/vellomar-pro@vellomar-pro", kProVersion);
  write_file(pro_folder() / ".claude-plugin/marketplace.json", R"({"name":"vellomar-pro"})");
  if (install) {
    write_script(claude_path(),
                 "S='" + (m_dir / "state").string() + "'\n" + read_file(fixture("claude/fake-claude.sh")));
  }
}

FakeClaude::~FakeClaude() { testing_seams::reset_claude_timeouts(); }

std::map<std::string, std::optional<std::string>> FakeClaude::env() const {
  return {{"HOME", (m_dir / "home").string()}, {"USERPROFILE", std::nullopt}, {"PATH", std::getenv("PATH")}};
}

void FakeClaude::add_marketplace(const std::string& name) { write_file(m_dir / "state/markets" / name, ""); }

void FakeClaude::add_plugin(const std::string& id, bool enabled) {
  write_file(m_dir / "state/plugins" / id, enabled ? "true\n" : "false\n");
}

void FakeClaude::script(const std::string& args, const Scripted& answer) {
  fs::path folder = m_dir / "state/override" / override_key(args);
  fs::create_directories(folder);
  write_file(folder / "code", std::to_string(answer.code));
  write_file(folder / "stdout", answer.stdout_text);
  write_file(folder / "stderr", answer.stderr_text);
  if (answer.sleep_secs) write_file(folder / "sleep", std::to_string(answer.sleep_secs));
}

std::vector<std::string> FakeClaude::calls() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(m_dir / "state/calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<Json> FakeClaude::events() {
  m_fake.run_pending();
  std::vector<Json> out;
  for (const Json& call : m_fake.calls()) {
    if (call.contains("event") && call["event"] == "plugin-install") out.push_back(call["payload"]);
  }
  return out;
}

std::vector<Json> FakeClaude::activity() const {
  std::vector<Json> out;
  std::istringstream in(read_file(app_data() / "activity.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_json(line)) out.push_back(*parsed);
  }
  return out;
}

}  // namespace vellomar::test
