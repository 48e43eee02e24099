// The workspace's folder listing and its one `git` query.
#include <algorithm>

#include "core/base/inside.hpp"
#include "core/base/text.hpp"
#include "core/maps/maps.hpp"
#include "core/maps/utf8.hpp"
#include "core/process/process.hpp"

namespace vellomar {

namespace {
constexpr std::chrono::seconds kGitTimeout{10};

// A project's own .git/config is outside input (an unpacked archive or a shared folder carries
// one), and some of its settings name programs that a plain `git log` would start: the signature
// check of every commit shown (log.showSignature with gpg.program), the file-system monitor, a
// pager, and in a partial clone the fetch of a missing object, which reaches a remote through a
// configured ssh command or helper. The options override the first three; the environment stops
// the fetch (GIT_NO_LAZY_FETCH) and, for a git too old to know that, every transport it could
// use (an empty GIT_ALLOW_PROTOCOL allows none, whatever the configuration says).
const std::vector<std::string> kGitSafety = {"--no-pager", "-c", "core.fsmonitor=", "-c", "log.showSignature=false"};
const std::vector<std::string> kGitEnvironment = {"GIT_NO_LAZY_FETCH=1", "GIT_ALLOW_PROTOCOL="};
}  // namespace

std::vector<std::string> sorted_child_names(const fs::path& project, const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : list_within(project, folder).value_or(std::vector<std::string>())) {
    names.push_back(maps_detail::lossy_utf8(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> last_commit_date(const fs::path& project, const std::string& path) {
  auto git = which("git");
  if (!git) return std::nullopt;
  RunOptions options;
  options.working_folder = project;
  options.timeout = kGitTimeout;
  options.environment = kGitEnvironment;
  std::vector<std::string> args = kGitSafety;
  args.insert(args.end(), {"log", "--no-show-signature", "--max-count=1", "--format=%cs", "--", path});
  auto run = run_program(git->string(), args, options);
  if (!run || !run->success) return std::nullopt;
  std::string_view out = trim(run->stdout_text);
  if (out.empty()) return std::nullopt;
  return std::string(out);
}

}  // namespace vellomar
