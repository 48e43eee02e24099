#pragma once
// Taking the program off this computer. The plan (uninstall_plan) only reads: Claude Code's
// listings of our plugins and marketplaces, every guarded project's `.vellomar` folder (what a
// removal would restore, delete and keep), our data folders, the login item and the sign-in.
// The run (uninstall_run) cleans the chosen projects, uninstalls our plugins and marketplaces,
// signs out, turns off start at login and deletes our data, with "uninstall-progress" events.
//
// Every path the run writes or deletes is derived here: a project's own `.vellomar` folder, the
// backup and generated files the scan found (joined with join_inside, then reached one component
// at a time without following links), or our data folders. `claude` runs only with the
// argument lists is_removal_claude_command allows.
// Everything that runs `claude` or walks folders blocks: call it from the run time's pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/claude/claude.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

// The plugins and marketplaces a removal looks for.
inline constexpr std::string_view kAutoRoutePluginId = "auto-route@vellomar";
bool is_removal_plugin_id(std::string_view id);
bool is_removal_marketplace(std::string_view name);

struct InstalledPlugin {
  std::string id;
  std::string scope;                   // "user" when Claude Code reports none
  std::optional<std::string> project;  // "projectPath" of a project-bound installation

  bool operator==(const InstalledPlugin&) const = default;
};

struct ProjectRemovalPlan {
  std::string path;
  std::string name;
  bool vellomar = false;
  std::vector<std::string> restore;  // relative to .vellomar/backup, "/" separated, byte order
  std::vector<std::string> remove;   // the page's `delete`: unchanged generated files
  std::vector<std::string> keep;     // generated files edited since the tool wrote them
  std::optional<std::int64_t> backup_since;
  bool vellomar_source = false;
  // Why a part of .vellomar (the folder, its backup folder, its state file) contributes nothing to
  // the lists: it is a link that leads outside the project, which the run never follows.
  std::vector<std::string> notes;

  bool operator==(const ProjectRemovalPlan&) const = default;
};

struct UninstallPlan {
  bool claude_found = false;
  std::vector<InstalledPlugin> plugins;
  std::vector<std::string> marketplaces;
  std::vector<ProjectRemovalPlan> projects;
  std::vector<std::string> data;  // as display_path writes them
  bool autostart = false;
  bool signed_in = false;
  std::string last_step;  // what the user removes by hand afterwards: the program itself
};

// Writers in declared key order.
Json to_json(const InstalledPlugin& plugin);
Json to_json(const ProjectRemovalPlan& plan);
Json to_json(const UninstallPlan& plan);

// ---- paths ----

// The folder joined with a relative path of plain names; none when the path is absolute, starts
// with ".", holds a ".." component or a NUL byte. The empty path gives the folder itself. Purely
// lexical: the run reaches the result without following links (see core/base/inside.hpp).
std::optional<fs::path> join_inside(const fs::path& folder, std::string_view rel);

// The shell's app data folders for the program, sorted, each once (on Linux the shell has one).
std::vector<fs::path> app_data_dirs(App& app);
// The path's metadata can be read, links followed.
bool path_exists(const fs::path& path);

// ---- Claude Code ----

// The argument lists a removal may run `claude` with: the two listings, the uninstall of a
// recognised plugin at a scope made of lower-case letters, and the removal of a recognised
// marketplace. Compared exactly, so nothing from Claude Code's output becomes an option.
bool is_removal_claude_command(const Arguments& args);

Result<std::vector<InstalledPlugin>> list_installed_plugins(const fs::path& claude);
std::vector<std::string> list_marketplaces(const fs::path& claude);  // never fails
struct ClaudeExtensions {
  std::vector<InstalledPlugin> plugins;
  std::vector<std::string> marketplaces;
};
Result<ClaudeExtensions> list_claude_extensions(const fs::path& claude);

// A step's outcome: whether it failed, and its text (empty: nothing to say).
struct StepOutcome {
  bool failed = false;
  std::string text;

  bool operator==(const StepOutcome&) const = default;
};
StepOutcome run_claude_step(const fs::path& claude, const Arguments& args,
                            const std::optional<fs::path>& working_folder);
StepOutcome uninstall_plugin(const fs::path& claude, const InstalledPlugin& plugin);
StepOutcome remove_marketplace(const fs::path& claude, std::string_view name);

// ---- projects ----

// Relative paths of the regular files under the folder, in listing order; links and other
// kinds passed over, unreadable folders contribute nothing.
std::vector<std::string> list_backup_files(const fs::path& backup);
// The modification time of <vellomar>/backup/<rel> (links followed) in whole seconds.
std::optional<std::int64_t> backup_time(const fs::path& vellomar, std::string_view rel);
// Never fails: whatever cannot be read counts as absent.
ProjectRemovalPlan scan_project_for_removal(const std::string& path);

// What the tool's recorded hash would be for these bytes under the recorded hash's form
// ("sha256-raw:" over the bytes, else "sha256:" over the normalised text); none when a text
// hash is asked of bytes that are not UTF-8.
std::optional<std::string> current_hash(std::string_view recorded, std::string_view bytes);

// The body of a project step. Blocking.
StepOutcome clean_project(const ProjectRemovalPlan& plan, bool restore);

// ---- the plan ----

// The step the run leaves to the user. A copy installed from a release archive is the one
// application folder the updater would replace, named by its path; any other copy came onto this
// computer some other way, and goes the same way. Reads files.
std::string last_step();

Result<UninstallPlan> plan_uninstall(const std::vector<std::string>& guarded, std::vector<std::string> data,
                                     bool autostart, bool signed_in);

// ---- the run ----

struct ProjectChoice {
  std::string path;
  bool restore = false;
};
Complaint read_value(const Json& v, ProjectChoice& out);

struct ProjectStep {
  ProjectRemovalPlan plan;
  bool restore = false;
};

// What the run will do, fixed before its first step: the project steps, then the plugins and
// marketplaces to remove, then the three closing steps.
struct RemovalSteps {
  std::vector<ProjectStep> projects;
  std::vector<InstalledPlugin> plugins;
  std::vector<std::string> marketplaces;
};
// Plugins of user scope, or bound to one of the chosen projects; "vellomar-pro" always listed,
// "vellomar" only when every plugin that stays is the Pro plugin.
void choose_extensions(const ClaudeExtensions& found, const std::vector<std::string>& chosen, RemovalSteps& steps);
std::vector<std::string> step_labels(const RemovalSteps& steps);

asio::awaitable<ReplyValue> cmd_uninstall_plan(App& app, Args args);
asio::awaitable<ReplyValue> cmd_uninstall_run(App& app, Args args);

}  // namespace vellomar
