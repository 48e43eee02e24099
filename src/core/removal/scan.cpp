// What removing the program from one project means: the backed-up originals that a restoring
// removal puts back, the generated files that are still as the vellomar tool wrote them (and may
// go), and those edited since (which always stay).
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/base/folders.hpp"
#include "core/base/members.hpp"
#include "core/base/text.hpp"
#include "core/projects/projects.hpp"
#include "core/removal/project_parts.hpp"
#include "core/removal/removal.hpp"

namespace vellomar {
namespace {

constexpr std::string_view kRawPrefix = "sha256-raw:";
constexpr std::string_view kTextPrefix = "sha256:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

// One leading byte-order mark dropped, CR LF and then lone CR turned into LF.
std::string normalised_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

bool is_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Says in the plan why a part of `.vellomar` that the run will not read contributes nothing: a
// link that leads out of the project. Other failures count as absent, as a missing file does.
void note_refusal(ProjectRemovalPlan& plan, const FileError& error) {
  if (error.kind != FileError::Kind::LinkLeadsOut) return;
  std::string text = error.text();
  if (std::find(plan.notes.begin(), plan.notes.end(), text) == plan.notes.end()) plan.notes.push_back(std::move(text));
}

// The "artifacts" array of state.json; empty when anything about it cannot be read.
std::vector<Json> read_artifacts(const fs::path& project, ProjectRemovalPlan& plan) {
  auto bytes = read_inside(project, removal_detail::state_components(), kStateFileCap, Links::Refuse);
  if (!bytes) {
    note_refusal(plan, bytes.error());
    return {};
  }
  if (!is_valid_utf8(*bytes)) return {};
  auto parsed = parse_json(*bytes);
  if (!parsed) return {};
  const Json* artifacts = json_member(*parsed, "artifacts");
  if (!artifacts || !artifacts->is_array()) return {};
  return std::vector<Json>(artifacts->begin(), artifacts->end());
}

std::optional<std::int64_t> earliest_backup(const fs::path& vellomar, const std::vector<std::string>& files) {
  std::optional<std::int64_t> earliest;
  for (const std::string& rel : files) {
    auto time = backup_time(vellomar, rel);
    if (!time || *time < 0) continue;
    if (!earliest || *time < *earliest) earliest = time;
  }
  return earliest;
}

// Sorts the project's generated files onto `delete` or `keep`.
void sort_artifacts(const fs::path& project, ProjectRemovalPlan& plan) {
  for (const Json& artifact : read_artifacts(project, plan)) {
    const Json* path = json_member(artifact, "path");
    const Json* hash = json_member(artifact, "hash");
    if (!path || !hash || !path->is_string() || !hash->is_string()) continue;
    const auto& rel = path->get_ref<const std::string&>();
    const auto& recorded = hash->get_ref<const std::string&>();
    if (std::find(plan.restore.begin(), plan.restore.end(), rel) != plan.restore.end()) continue;
    // Reached without following links, as the removal run reaches it to delete it.
    auto parts = inside_components(rel);
    if (!parts) continue;
    auto bytes = read_inside(project, *parts, removal_detail::kProjectFileCap, Links::Refuse);
    if (!bytes) continue;
    auto current = current_hash(recorded, *bytes);
    (current && *current == recorded ? plan.remove : plan.keep).push_back(rel);
  }
}

}  // namespace

std::vector<std::string> list_backup_files(const fs::path& backup) {
  return list_files_inside(backup, {}).value_or(std::vector<std::string>());
}

std::optional<std::int64_t> backup_time(const fs::path& vellomar, std::string_view rel) {
  struct stat info {};
  if (::stat((vellomar / kBackupFolderName / rel).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

std::optional<std::string> current_hash(std::string_view recorded, std::string_view bytes) {
  if (recorded.starts_with(kRawPrefix)) return std::string(kRawPrefix) + sha256_hex(bytes);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(kTextPrefix) + sha256_hex(normalised_text(bytes));
}

ProjectRemovalPlan scan_project_for_removal(const std::string& path) {
  ProjectRemovalPlan plan;
  plan.path = path;
  plan.name = project_name(path);
  const fs::path project(path);
  plan.vellomar = is_folder(vellomar_folder(project));
  if (!plan.vellomar) return plan;

  // Read as the run reads: one component at a time from the project, never through a link.
  auto backups = list_files_inside(project, removal_detail::backup_components());
  if (backups)
    plan.restore = std::move(*backups);
  else
    note_refusal(plan, backups.error());
  std::stable_sort(plan.restore.begin(), plan.restore.end());
  plan.backup_since = earliest_backup(vellomar_folder(project), plan.restore);
  plan.vellomar_source =
      is_file(project / "plugins/vellomar/.claude-plugin/plugin.json") && is_folder(project / "packages/core");
  sort_artifacts(project, plan);
  return plan;
}

Json to_json(const ProjectRemovalPlan& plan) {
  Json out = Json::object();
  out["path"] = plan.path;
  out["name"] = plan.name;
  out["vellomar"] = plan.vellomar;
  out["restore"] = plan.restore;
  out["delete"] = plan.remove;
  out["keep"] = plan.keep;
  out["backupSince"] = or_null(plan.backup_since);
  out["vellomarSource"] = plan.vellomar_source;
  out["notes"] = plan.notes;
  return out;
}

}  // namespace vellomar
