#pragma once
// Shared by the map, memory and tool-call tests: a real git repository with fixed commit dates.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace vellomar::test {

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

}  // namespace vellomar::test
