#pragma once
// Shared by the map and memory tests: fixture trees copied into a temporary folder, a real git
// repository with fixed commit dates, and driver runs with a guarded setup.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "support/support.hpp"

namespace vellomar::test {

// Copies a fixture tree into `to` (which must not exist yet) and gives `to`.
inline fs::path copy_fixture(const std::string& name, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy(fixture(name), to, fs::copy_options::recursive);
  return to;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Runs git in the folder with both dates fixed (the author date alone does not set the commit
// date that `%cs` prints) and a name and e-mail of its own, never the machine's configuration.
inline void git(const fs::path& repo, const std::string& args, const std::string& date = "2026-01-01T12:00:00+00:00") {
  std::string command = "cd " + shell_quote(repo.string()) + " && GIT_AUTHOR_DATE=" + shell_quote(date) +
                        " GIT_COMMITTER_DATE=" + shell_quote(date) +
                        " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=Test -c "
                        "user.email=test@example.com -c init.defaultBranch=main -c commit.gpgsign=false " +
                        args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("git failed: " + args);
}

// Commits everything under `paths` (relative to the repo) on the given date.
inline void commit(const fs::path& repo, const std::string& paths, const std::string& date) {
  git(repo, "add -A -- " + paths, date);
  git(repo, "commit -q -m change --date=" + shell_quote(date), date);
}

inline void write_guarded(const fs::path& app_data, const std::vector<std::string>& guarded) {
  Json setup = Json::object();
  setup["complete"] = true;
  setup["guarded"] = guarded;
  write_file(app_data / "setup.json", setup.dump(2));
}

inline DriverRun run_with_home(const fs::path& app_data, const fs::path& home, const std::vector<std::string>& input,
                               std::vector<std::string> extra_args = {},
                               std::map<std::string, std::optional<std::string>> env = {}) {
  DriverOptions options;
  options.app_data = app_data;
  options.extra_args = std::move(extra_args);
  options.env = std::move(env);
  options.env["HOME"] = home.string();
  options.env["USERPROFILE"] = std::nullopt;
  return run_driver(options, input);
}

// The reply's value or error, as compact text.
inline std::string reply_text(const DriverRun& run, int id) {
  const Json* r = run.reply(id);
  if (!r) return "<no reply>";
  return dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
}

}  // namespace vellomar::test
