#include <sys/stat.h>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "core/projects/members.hpp"
#include "core/projects/projects.hpp"

namespace vellomar {

using projects_detail::last_member;
using projects_detail::text_member;

fs::path vellomar_folder(const fs::path& project) { return project / ".vellomar"; }
fs::path state_file(const fs::path& project) { return vellomar_folder(project) / "state.json"; }
fs::path backup_folder(const fs::path& project) { return vellomar_folder(project) / "backup"; }

std::vector<StateArtifact> read_state_artifacts(const fs::path& project) {
  auto text = read_text_file(state_file(project));
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed) return {};
  const Json* artifacts = last_member(*parsed, "artifacts");
  if (!artifacts || !artifacts->is_array()) return {};

  std::vector<StateArtifact> out;
  out.reserve(artifacts->size());
  for (const Json& element : *artifacts) {
    StateArtifact artifact;
    if (element.is_object()) {
      artifact.path = text_member(element, "path");
      artifact.adapter = text_member(element, "adapter");
      artifact.kind = text_member(element, "kind");
      artifact.hash = text_member(element, "hash");
    }
    out.push_back(std::move(artifact));
  }
  return out;
}

std::uint32_t count_files(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;

  // Links to folders are followed, so the same folder can be met again through a link, and a
  // link that points back up would lead round for ever: each folder is walked once.
  std::set<std::pair<dev_t, ino_t>> walked{{info.st_dev, info.st_ino}};
  std::vector<fs::path> pending{folder};
  std::uint64_t count = 0;
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(current, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      struct stat target {};
      if (::stat(entry.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        if (walked.insert({target.st_dev, target.st_ino}).second) pending.push_back(entry);
        continue;
      }
      ++count;
    }
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint64_t> synced_at(const fs::path& project) {
  struct stat info {};
  if (::stat(state_file(project).c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace vellomar
