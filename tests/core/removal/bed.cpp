/*
 * Prepares the temporary machine on which removal is planned and run, and turns its results into
 * text that tests can compare. The constructor leaves both `claude` listings empty, and a test
 * then adds projects, guards them and signs in as it needs. add_managed copies the fixture first
 * and changes it afterwards, since it reads and rewrites copied files.
 */
#include "bed.hpp"

#include "core/account/account_server.hpp"

namespace vellomar::test {

RemovalBed::RemovalBed(bool with_claude)
    : ClaudeMachine(with_claude, "home/.local/share/dev.vellomar.pro", "home/Downloads") {
  // Nothing reaches the real account service; a test that signs out names its own stand-in.
  app().settings.account_base = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const fs::path& folder : {projects(), outside()}) fs::create_directories(folder);
  set_plugins("[]");
  set_markets("[]");
}

fs::path RemovalBed::add_managed(const std::string& name) {
  const fs::path p = copy_fixture("removal/managed", projects() / name);
  write_file(p / "crlf.md", "\xEF\xBB\xBFline one\r\nline two\r\n");
  write_file(p / "crlf-edited.md", "line one\r\nline 2\r\n");
  write_file(p / "lone-cr.md", "a\rb\r");
  // These two files hold the same bytes, which are not UTF-8, so any difference in how they are
  // treated comes from what the state records for them.
  write_file(p / "latin1.md", "caf\xE9\n");
  write_file(p / "latin1.bin", "caf\xE9\n");
  // Generated-looking files outside the project, reached by an absolute path, a ".." path and
  // links; none of them may be listed or touched.
  const std::string claude_md = read_file(p / "CLAUDE.md");
  write_file(outside() / "outside.md", claude_md);
  // This copy lies beside the project folder, where `../outside.md` leads.
  write_file(p.parent_path() / "outside.md", claude_md);
  fs::create_directory_symlink(outside(), p / "linked");
  fs::create_symlink(outside() / "outside.md", p / "link.md");
  const fs::path state = p / ".vellomar/state.json";
  // The fixture cannot know the temporary path, so its mark is replaced in the copy.
  write_file(state, replace_all(read_file(state), "@OUTSIDE@", (outside() / "outside.md").string()));
  // Backups that are links are never restored from.
  write_file(outside() / "secret.txt", "not a backup\n");
  fs::create_symlink(outside() / "secret.txt", p / ".vellomar/backup/linked-file");
  fs::create_directory_symlink(outside(), p / ".vellomar/backup/linked-folder");
  // The two times differ, so a test can tell which one a plan reports.
  set_mtime(p / ".vellomar/backup/README.md", kReadmeBackupTime);
  set_mtime(p / ".vellomar/backup/docs/guide.md", kGuideBackupTime);
  return p;
}

void RemovalBed::guard(const std::vector<std::string>& paths) { write_guarded(app_data(), paths); }

void RemovalBed::sign_in(const std::string& token) { write_file(app_data() / "session", token + "\n"); }

std::map<std::string, std::string> tree_listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // An error ends the walk without throwing, so a folder that does not exist gives an empty map.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string();
    // Links are tested first because is_directory follows them and would report a linked folder as
    // a plain one.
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
