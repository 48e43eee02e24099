#pragma once
// The project workspace's footing, used by every area that takes a project from the page:
//  - the guard checks (require_guarded, require_guarded_folder): a project path must be an exact
//    member of the setup's `guarded` list; they read setup.json afresh on each call, any thread,
//    and task commands await them on the blocking pool (await_guarded, await_guarded_folder);
//  - project_summary, the one builder of the ProjectSummary record, and its one writer;
//  - the reader of a project's `.vellomar` folder (the generated files listed in state.json, the
//    backup count, the sync time), which the hook service and the removal read too;
//  - read_project_info and the page commands discover_projects, pick_folder, project_info (tasks)
//    and project_open (quick, main thread).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

inline constexpr std::string_view kNotGuardedText = "That folder isn’t one of your guarded projects.";
inline constexpr std::string_view kFolderGoneText = "That folder no longer exists.";

// The path when it equals an element of the setup's `guarded` list byte for byte (no
// normalisation: a trailing separator or another case is not the same project), else
// kNotGuardedText.
Result<std::string> require_guarded(App& app, std::string_view path);
// require_guarded, then the path must be a folder (links followed), else kFolderGoneText.
Result<std::string> require_guarded_folder(App& app, std::string_view path);
// The same checks for a task: run on the blocking pool, so that a slow setup.json (or folder)
// holds up only this command. `path` must outlive the wait.
asio::awaitable<Result<std::string>> await_guarded(App& app, const std::string& path);
asio::awaitable<Result<std::string>> await_guarded_folder(App& app, const std::string& path);

struct ProjectSummary {
  std::string path;  // as handed in
  std::string display;
  std::string name;
  bool git = false;                        // `.git` exists in the folder, file or folder
  bool vellomar = false;                   // `.vellomar` in the folder is a folder
  std::optional<std::uint64_t> last_used;  // Unix seconds; only from Claude Code's project list
};

// Never fails: every file-system question is answered yes or no.
ProjectSummary project_summary(std::string_view path, std::optional<std::uint64_t> last_used = std::nullopt);
// Keys: path, display, name, git, vellomar, lastUsed.
Json to_json(const ProjectSummary& summary);

// The last normal component of a path (trailing separators and "." passed over), else the
// whole path (the root, a path ending in "..", the empty path).
std::string project_name(std::string_view path);

// One entry of the "projects" object of Claude Code's `.claude.json`: none for a key without a
// parent folder, the home folder itself (compared by components) or a key that is no folder.
std::optional<ProjectSummary> discovered_project(std::string_view home, std::string_view key, const Json& value);
// The folders Claude Code has opened, newest start first, then undated ones by name. Blocking.
std::vector<ProjectSummary> discover_projects();

// ---- the project's `.vellomar` folder, as the vellomar tool leaves it ----

// The most of state.json that any reader takes (the tool writes a few hundred bytes for each
// generated file); a larger one reads as unreadable.
inline constexpr std::size_t kStateFileCap = 1u << 20;

// The names the tool gives its folder in a project and what it keeps there; every other area
// (the removal's walk one component at a time among them) builds on these.
inline constexpr std::string_view kVellomarFolderName = ".vellomar";
inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kBackupFolderName = "backup";

fs::path vellomar_folder(const fs::path& project);  // <project>/.vellomar
fs::path state_file(const fs::path& project);       // <project>/.vellomar/state.json
fs::path backup_folder(const fs::path& project);    // <project>/.vellomar/backup

// One element of the "artifacts" array of state.json. A missing member, one that is no text, or
// an element that is no object reads as empty texts.
struct StateArtifact {
  std::string path;  // relative to the project, "/" as separator, compared as exact text
  std::string adapter;
  std::string kind;
  std::string hash;  // "sha256:…" or "sha256-raw:…" as the tool recorded it
};

// The artifacts of state.json in array order; a missing or unreadable file (one that is no
// regular file, larger than kStateFileCap or a link out of the project), text that is not JSON,
// or no "artifacts" array gives none. Blocking.
std::vector<StateArtifact> read_state_artifacts(const fs::path& project);

// The files under a folder of the project, counted recursively; links are followed while they
// stay inside the project (one that leads out adds nothing), each folder (by device and inode)
// is walked once, so a cycle of links ends, and the count stops after a bound on the entries
// visited. An unreadable or missing folder counts 0. Blocking.
std::uint32_t count_files(const fs::path& project, const fs::path& folder);

// The modification time of state.json in whole Unix seconds (links followed inside the project);
// none when it cannot be read or lies before the epoch.
std::optional<std::uint64_t> synced_at(const fs::path& project);

// ---- project information ----

struct RuleFile {
  std::string file;
  std::uint64_t bytes = 0;
  std::optional<std::string> title;
};

struct Artifact {
  std::string path;
  std::string adapter;
  std::string kind;
  bool exists = false;  // the project joined with `path` names a regular file (links followed)
};

struct ProjectInfo {
  std::string path;
  std::string name;
  std::string display;
  bool exists = false;
  bool git = false;
  std::optional<std::string> branch;
  bool vellomar = false;
  std::vector<std::string> tools;
  std::vector<RuleFile> rules;      // by file name
  std::vector<Artifact> artifacts;  // by adapter, then path
  std::uint32_t backups = 0;
  std::optional<std::uint64_t> synced_at;
};

// The Git branch of the folder: "ref: refs/heads/<name>" gives the name, anything else
// "detached at <first 7 bytes>"; a `.git` file is followed through its "gitdir:" line. None when
// nothing can be read.
std::optional<std::string> git_branch(const fs::path& project);
// The top-level "tools:" list of a vellomar.yaml text, flow or block form, in file order.
std::vector<std::string> yaml_tools(std::string_view yaml);
std::vector<RuleFile> read_rules(const fs::path& project);
std::vector<Artifact> read_artifacts(const fs::path& project);

// Never fails: every unreadable part reads as absent or empty. Blocking.
ProjectInfo read_project_info(std::string_view path);
// Keys: path, name, display, exists, git, branch, vellomar, tools, rules, artifacts, backups,
// syncedAt.
Json to_json(const ProjectInfo& info);

// ---- page commands ----

boost::asio::awaitable<ReplyValue> cmd_discover_projects(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_pick_folder(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_project_info(App& app, Args args);
ReplyValue cmd_project_open(App& app, const Args& args);

}  // namespace vellomar
