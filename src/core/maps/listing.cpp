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
}

std::vector<std::string> sorted_child_names(const FolderWithin& folder) {
  std::vector<std::string> names;
  for (const std::string& name : folder.names()) names.push_back(maps_detail::lossy_utf8(name));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted_child_names(const fs::path& project, const fs::path& folder) {
  auto open = FolderWithin::open(project, folder);
  return open ? sorted_child_names(*open) : std::vector<std::string>();
}

std::optional<std::string> last_commit_date(const fs::path& project, const std::string& path) {
  auto git = which("git");
  if (!git) return std::nullopt;
  RunOptions options;
  options.working_folder = project;
  options.timeout = kGitTimeout;
  auto run = run_program(git->string(), {"log", "--max-count=1", "--format=%cs", "--", path}, options);
  if (!run || !run->success) return std::nullopt;
  std::string_view out = trim(run->stdout_text);
  if (out.empty()) return std::nullopt;
  return std::string(out);
}

}  // namespace vellomar
