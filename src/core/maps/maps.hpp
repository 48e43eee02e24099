#pragma once
// Feature maps: the Markdown maps the feature-cartographer agent keeps in a project's agent
// memory, one per feature folder plus the system-level `_architecture.md`. This area finds the
// map folder, reads the maps, lists the project's feature folders, matches maps to features and
// asks `git` which maps are out of date. The program only reads these files.
//
// Offered to other areas:
//  - sorted_child_names, the one folder listing of the workspace (memory and the hook service's
//    memory index list folders with it too);
//  - the map functions the hook service's `feature_map` tool uses (find_map_folder, read_maps,
//    list_feature_folders, match_map_to_feature, read_map_text);
//  - last_commit_date, the one `git log` query of the workspace (10 s limit);
//  - unicode_lower and is_word_code_point, the Unicode case and class tests names are compared by;
//  - the page commands maps_list (task) and map_read (quick, main thread).
// Every function here is blocking file work and never fails: a problem inside a project gives an
// empty or partial result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

// ---- folder listing and text helpers ----

// The names of every entry of a folder of the project (files, folders and links, hidden ones
// too), invalid UTF-8 replaced by U+FFFD, in byte order. A folder that cannot be listed, or that
// is reached only through a link leading out of the project, gives none.
std::vector<std::string> sorted_child_names(const fs::path& project, const fs::path& folder);

// Full Unicode lower-casing (context-free mappings). Bytes that are not UTF-8 become U+FFFD.
std::string unicode_lower(std::string_view text);
// Unicode letters and digits (general categories L and N).
bool is_alphanumeric_code_point(std::uint32_t cp);
// A word character of the mention rule: a letter, a digit, "_" or "-".
bool is_word_code_point(std::uint32_t cp);

// The date of the last commit that touched `path` (relative to the project), as `git log
// --max-count=1 --format=%cs -- path` run in the project prints it, trimmed. None when git is not
// found, the run fails or times out (10 s), or it prints nothing. The project's git configuration
// cannot make that run start another program. Runs a child: blocking.
std::optional<std::string> last_commit_date(const fs::path& project, const std::string& path);

// ---- maps ----

// The agent folders that may hold the maps, stores outer and agents inner, in the order tried.
inline constexpr std::string_view kMapStores[] = {".claude/agent-memory", ".claude/agent-memory-local"};
inline constexpr std::string_view kMapAgents[] = {"vellomar-feature-cartographer", "mosswork-feature-cartographer",
                                                  "feature-cartographer"};
inline constexpr std::string_view kArchitectureMap = "_architecture.md";
inline constexpr std::size_t kMaxFeatureRoots = 20;
inline constexpr std::size_t kMaxFeatureFolders = 500;
// The most of one map that is read; a larger one reads as unreadable (empty text).
inline constexpr std::size_t kMapFileCap = 1u << 20;

struct MapFile {
  std::string name;
  std::string text;                   // empty when it cannot be read as UTF-8 text
  std::optional<std::string> mapped;  // YYYY-MM-DD
};

struct FeatureFolder {
  std::string name;
  std::string dir;  // root "/" name, relative to the project
};

// The first of the six candidate folders that is a folder (links followed inside the project).
std::optional<fs::path> find_map_folder(const fs::path& project);
// Ends in ".md" and is neither MEMORY.md nor begins with "MEMORY.".
bool is_map_file_name(std::string_view name);
// The text of one entry of the map folder (a folder find_map_folder gives), at most kMapFileCap
// bytes. A name that leads outside the project (through a link) or an entry that is no regular
// file is refused without being opened.
tl::expected<std::string, FileError> read_map_text(const fs::path& map_folder, std::string_view name);
// The map files of the folder in sorted_child_names order; one that is a link leading out of the
// project counts as missing.
std::vector<MapFile> read_maps(const fs::path& map_folder);

std::optional<std::string> map_mapped_date(std::string_view text);
std::optional<std::string> map_entry_value(std::string_view text);

// The configured roots of `.claude/vellomar.json` ("features"), else the first default root
// that exists, else none.
std::vector<std::string> feature_roots(const fs::path& project);
// The child folders of the roots, at most kMaxFeatureFolders.
std::vector<FeatureFolder> list_feature_folders(const fs::path& project);

// Lower-cased, runs of other characters as one "-", no "-" at either end: "Auth Flow" -> "auth-flow".
std::string feature_slug(std::string_view name);
// The first map (names beginning with "_" passed over) that matches by name, mention or paths.
const MapFile* match_map_to_feature(const FeatureFolder& feature, const std::vector<MapFile>& maps);

// ---- maps_list ----

struct FeatureMapItem {
  std::string name;
  std::string dir;
  bool mapped = false;
  std::optional<std::string> mapped_at;
  std::optional<std::string> entry;
  bool stale = false;
  std::optional<std::string> changed_at;
  std::optional<std::string> map_file;
};

struct MapsReply {
  bool exists = false;
  std::vector<std::string> parents;
  std::optional<std::string> map_dir;
  std::vector<FeatureMapItem> features;
  bool architecture_exists = false;
  std::optional<std::string> architecture_mapped_at;
  std::uint32_t coverage_mapped = 0;
  std::uint32_t coverage_total = 0;
  std::uint32_t coverage_stale = 0;
};

// Keys in declared order: name, dir, mapped, mappedAt, entry, stale, changedAt, mapFile.
Json to_json(const FeatureMapItem& item);
// Keys: exists, parents, mapDir, features, architecture {exists, mappedAt}, coverage {mapped,
// total, stale}.
Json to_json(const MapsReply& reply);

// The blocking work of maps_list; runs `git` once per matched feature whose map is dated.
MapsReply list_maps(const std::string& project);

inline constexpr std::string_view kNotMapFileNameText = "Not a map file name.";
inline constexpr std::string_view kNoMapsYetText = "This project has no maps yet.";

boost::asio::awaitable<ReplyValue> cmd_maps_list(App& app, Args args);
ReplyValue cmd_map_read(App& app, const Args& args);

}  // namespace vellomar
