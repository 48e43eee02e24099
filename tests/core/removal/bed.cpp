#include "bed.hpp"

#include "core/account/account_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/asio/use_future.hpp>
#include <chrono>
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

void set_mtime(const fs::path& path, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

RemovalBed::RemovalBed(bool with_claude)
    : m_home("HOME", (m_dir / "home").string()),
      m_userprofile("USERPROFILE", std::nullopt),
      m_path("PATH", (with_claude ? (m_dir / "bin").string() + ":" : std::string()) + "/usr/bin:/bin"),
      m_fake({m_dir / "home/.local/share/dev.vellomar.pro", m_dir / "resources", m_dir / "home/Downloads"}),
      m_app{m_fake, m_runtime, Settings::built_in()} {
  // Nothing reaches the real account service; a test that signs out names its own stand-in.
  m_app.settings.account_base = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const char* sub : {"home/work", "outside", "state/override"}) fs::create_directories(m_dir / sub);
  write_file(m_dir / "state/calls", "");
  write_file(m_dir / "state/plugins.json", "[]");
  write_file(m_dir / "state/markets.json", "[]");
  if (with_claude) {
    write_script(m_dir / "bin/claude",
                 "S='" + (m_dir / "state").string() + "'\n" + read_file(fixture("removal/fake-claude.sh")));
  }
}

RemovalBed::~RemovalBed() { testing_seams::reset_claude_timeouts(); }

fs::path RemovalBed::add_managed(const std::string& name) {
  const fs::path p = projects() / name;
  fs::create_directories(p.parent_path());
  fs::copy(fixture("removal/managed"), p, fs::copy_options::recursive);
  write_file(p / "crlf.md", "\xEF\xBB\xBFline one\r\nline two\r\n");
  write_file(p / "crlf-edited.md", "line one\r\nline 2\r\n");
  write_file(p / "lone-cr.md", "a\rb\r");
  write_file(p / "latin1.md", "caf\xE9\n");
  write_file(p / "latin1.bin", "caf\xE9\n");
  // Generated-looking files outside the project, reached by an absolute path, a ".." path and
  // links; none of them may be listed or touched.
  const std::string claude_md = read_file(p / "CLAUDE.md");
  write_file(outside() / "outside.md", claude_md);
  write_file(p.parent_path() / "outside.md", claude_md);
  fs::create_directory_symlink(outside(), p / "linked");
  fs::create_symlink(outside() / "outside.md", p / "link.md");
  const fs::path state = p / ".vellomar/state.json";
  write_file(state, replace_all(read_file(state), "@OUTSIDE@", (outside() / "outside.md").string()));
  // Backups that are links are never restored from.
  write_file(outside() / "secret.txt", "not a backup\n");
  fs::create_symlink(outside() / "secret.txt", p / ".vellomar/backup/linked-file");
  fs::create_directory_symlink(outside(), p / ".vellomar/backup/linked-folder");
  set_mtime(p / ".vellomar/backup/README.md", kReadmeBackupTime);
  set_mtime(p / ".vellomar/backup/docs/guide.md", kGuideBackupTime);
  return p;
}

void RemovalBed::guard(const std::vector<std::string>& paths) {
  Json setup = Json::object();
  setup["complete"] = true;
  setup["guarded"] = paths;
  write_file(app_data() / "setup.json", setup.dump(2));
}

void RemovalBed::sign_in(const std::string& token) { write_file(app_data() / "session", token + "\n"); }

void RemovalBed::set_plugins(const std::string& json) { write_file(m_dir / "state/plugins.json", json); }
void RemovalBed::set_markets(const std::string& json) { write_file(m_dir / "state/markets.json", json); }

void RemovalBed::script(const std::string& args, const Scripted& answer) {
  fs::path folder = m_dir / "state/override" / override_key(args);
  fs::create_directories(folder);
  write_file(folder / "code", std::to_string(answer.code));
  write_file(folder / "stdout", answer.stdout_text);
  write_file(folder / "stderr", answer.stderr_text);
  if (answer.sleep_secs) write_file(folder / "sleep", std::to_string(answer.sleep_secs));
}

std::vector<std::string> RemovalBed::calls() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(m_dir / "state/calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

ReplyValue RemovalBed::call(TaskCommand command, const std::string& name, Json args) {
  Args parsed(name, std::move(args));
  auto done = asio::co_spawn(m_runtime.io(), command(m_app, std::move(parsed)), asio::use_future);
  // The command asks the login item on the main thread, which the test plays here.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    m_fake.run_one(std::chrono::milliseconds(5));
  }
  m_fake.run_pending();
  return done.get();
}

std::vector<Json> RemovalBed::events() {
  m_fake.run_pending();
  std::vector<Json> out;
  for (const Json& call : m_fake.calls()) {
    if (call.contains("event") && call["event"] == "uninstall-progress") out.push_back(call["payload"]);
  }
  return out;
}

std::map<std::string, std::string> tree_listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = "file " + read_file(it->path());
    }
  }
  return out;
}

std::string reply_text(const ReplyValue& reply) {
  return (reply ? "ok " : "error ") + dump_compact(reply ? *reply : reply.error());
}

}  // namespace vellomar::test
