// The project step of a removal: put the backed-up originals back and delete the unchanged
// generated files (restore), or only delete `.vellomar` so that nothing regenerates the files.
// Every file is reached inside the project without following links (core/base/inside.hpp).

#include "core/base/text.hpp"
#include "core/removal/project_parts.hpp"
#include "core/removal/removal.hpp"

namespace vellomar {
namespace {

using removal_detail::backup_components;
using removal_detail::kProjectFileCap;

constexpr std::string_view kKeptText =
    "files kept as they are; .vellomar/ removed, so nothing regenerates them any more";
constexpr std::string_view kNotAbsoluteText = "{} isn’t an absolute path; nothing was changed there";

std::string folder_error(int err) { return std::string(kVellomarFolderName) + "/: " + os_error_text(err); }

StepOutcome remove_vellomar(const fs::path& project) {
  auto removed = remove_tree_inside(project, std::string(kVellomarFolderName));
  if (!removed && removed.error() != ENOENT) return {true, folder_error(removed.error())};
  return {};
}

// Writes one original back; the failure text when it could not be.
std::optional<std::string> restore_one(const fs::path& project, const std::string& rel) {
  auto parts = inside_components(rel);
  if (!parts || parts->empty()) return std::nullopt;
  auto bytes = read_inside(project, backup_components(*parts), kProjectFileCap, Links::Refuse);
  if (!bytes) return rel + ": " + bytes.error().text();
  if (auto written = write_inside(project, *parts, *bytes); !written) {
    return rel + ": " + written.error().text();
  }
  auto back = read_inside(project, *parts, kProjectFileCap, Links::Refuse);
  if (!back) return rel + ": " + back.error().text();
  if (*back != *bytes) return rel + " didn’t read back as restored; .vellomar/ was left in place";
  return std::nullopt;
}

std::string restored_text(const ProjectRemovalPlan& plan) {
  std::string text =
      std::to_string(plan.restore.size()) + " restored, " + std::to_string(plan.remove.size()) + " removed";
  if (!plan.keep.empty()) {
    text += "; " + std::to_string(plan.keep.size()) +
            " edited since Vellomar wrote them, left in place: " + join(plan.keep, ", ");
  }
  return text;
}

}  // namespace

StepOutcome clean_project(const ProjectRemovalPlan& plan, bool restore) {
  const fs::path project(plan.path);
  // A relative path would be taken from wherever the program happens to run.
  if (!project.is_absolute()) {
    std::string text(kNotAbsoluteText);
    return {true, text.replace(text.find("{}"), 2, plan.path)};
  }
  if (!restore) {
    StepOutcome removed = remove_vellomar(project);
    if (removed.failed) return removed;
    return {false, std::string(kKeptText)};
  }

  for (const std::string& rel : plan.restore) {
    if (auto failure = restore_one(project, rel)) return {true, std::move(*failure)};
  }
  for (const std::string& rel : plan.remove) {
    auto parts = inside_components(rel);
    if (parts) remove_file_inside(project, *parts);
  }
  StepOutcome removed = remove_vellomar(project);
  if (removed.failed) return removed;
  return {false, restored_text(plan)};
}

}  // namespace vellomar
