#include <sys/stat.h>
#include <set>
#include <utility>

#include "core/base/inside.hpp"
#include "core/base/members.hpp"
#include "core/projects/projects.hpp"

namespace vellomar {

namespace {

// The member's text; a missing member or one of another type reads as the empty text.
std::string text_member(const Json& object, std::string_view key) {
  const std::string* value = string_member(object, key);
  return value ? *value : std::string();
}

// How many entries the backup count visits at most. The tool backs up a handful of files; a
// folder put there by hand (or a link into a large tree of the project) must not keep the count
// going for seconds.
constexpr std::uint32_t kMaxBackupEntries = 10'000;
}  // namespace

fs::path vellomar_folder(const fs::path& project) { return project / kVellomarFolderName; }
fs::path state_file(const fs::path& project) { return vellomar_folder(project) / kStateFileName; }
fs::path backup_folder(const fs::path& project) { return vellomar_folder(project) / kBackupFolderName; }

std::vector<StateArtifact> read_state_artifacts(const fs::path& project) {
  auto text = read_text_file_within(project, state_file(project), kStateFileCap);
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed) return {};
  const Json* artifacts = json_member(*parsed, "artifacts");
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

std::uint32_t count_files(const fs::path& project, const fs::path& folder) {
  auto top = stat_within(project, folder);
  if (!top || !S_ISDIR(top->st_mode)) return 0;

  // Links are followed while they stay inside the project, so the same folder can be met again
  // through a link, and a link that points back up would lead round for ever: each folder is
  // walked once.
  std::set<std::pair<dev_t, ino_t>> walked{{top->st_dev, top->st_ino}};
  std::vector<fs::path> pending{folder};
  std::uint32_t count = 0;
  std::uint32_t visited = 0;
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    auto folder = FolderWithin::open(project, current);
    if (!folder) continue;
    for (const std::string& name : folder->names()) {
      if (visited++ == kMaxBackupEntries) return count;
      fs::path entry = current / name;
      auto target = folder->stat(name);
      // A link that leads out is not followed and counts as missing.
      if (!target && target.error().kind == FileError::Kind::LinkLeadsOut) continue;
      if (target && S_ISDIR(target->st_mode)) {
        if (walked.insert({target->st_dev, target->st_ino}).second) pending.push_back(std::move(entry));
        continue;
      }
      ++count;
    }
  }
  return count;
}

std::optional<std::uint64_t> synced_at(const fs::path& project) {
  auto info = stat_within(project, state_file(project));
  if (!info || info->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info->st_mtim.tv_sec);
}

}  // namespace vellomar
