// maps_list and map_read, and the one writer of their reply records.
#include "core/base/folders.hpp"
#include "core/base/utf8.hpp"
#include "core/maps/maps.hpp"
#include "core/projects/projects.hpp"

namespace vellomar {

namespace {

// Builds the replies of the two map commands: a survey of a whole project, and the text of one
// map. For the survey, list_maps reads the maps once, feature_item pairs each feature folder with
// one of them and asks git whether it is out of date, and the two to_json overloads turn the
// finished records into the reply. cmd_maps_list hands that work to run_blocking after the guard
// check, while cmd_map_read does its reading in the calling thread. Nothing is kept between calls.
constexpr std::size_t kDateLength = 10;

// The page may only name a plain map file directly inside the map folder.
bool is_acceptable_map_name(std::string_view name) {
  // The leading-dot test also refuses a bare ".md", so the shortest name that passes has four
  // bytes, such as "a.md".
  if (name.size() < 3 || !name.ends_with(".md") || name.starts_with(".")) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp;
    i += decode_utf8(name, i, cp);
    // The test needs decoded code points: in "À" (C3 80) the second byte alone would look like a
    // control character of the range 0x80 to 0x9F.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

FeatureMapItem feature_item(const fs::path& project, const FeatureFolder& folder, const std::vector<MapFile>& maps) {
  FeatureMapItem item;
  item.name = folder.name;
  item.dir = folder.dir;
  const MapFile* map = match_map_to_feature(folder, maps);
  // An unmatched feature keeps the defaults, so it counts as neither mapped nor stale and costs no
  // git run.
  if (!map) return item;
  item.mapped = true;
  item.mapped_at = map->mapped;
  item.entry = map_entry_value(map->text);
  item.map_file = map->name;
  if (map->mapped) {
    auto changed = last_commit_date(project, folder.dir);
    // Two dates of the form YYYY-MM-DD sort as text in calendar order: "2024-05-02" is greater
    // than "2024-04-30". The length test drops other output, and a commit on the day of the map
    // does not make it stale.
    if (changed && changed->size() == kDateLength && *changed > *map->mapped) {
      item.stale = true;
      item.changed_at = std::move(changed);
    }
  }
  return item;
}

}  // namespace

Json to_json(const FeatureMapItem& item) {
  Json out = Json::object();
  out["name"] = item.name;
  out["dir"] = item.dir;
  out["mapped"] = item.mapped;
  out["mappedAt"] = or_null(item.mapped_at);
  out["entry"] = or_null(item.entry);
  out["stale"] = item.stale;
  out["changedAt"] = or_null(item.changed_at);
  out["mapFile"] = or_null(item.map_file);
  return out;
}

Json to_json(const MapsReply& reply) {
  Json out = Json::object();
  out["exists"] = reply.exists;
  out["parents"] = Json::array();
  for (const auto& parent : reply.parents) out["parents"].push_back(parent);
  out["mapDir"] = or_null(reply.map_dir);
  out["features"] = Json::array();
  for (const auto& item : reply.features) out["features"].push_back(to_json(item));
  Json architecture = Json::object();
  architecture["exists"] = reply.architecture_exists;
  architecture["mappedAt"] = or_null(reply.architecture_mapped_at);
  out["architecture"] = std::move(architecture);
  Json coverage = Json::object();
  coverage["mapped"] = reply.coverage_mapped;
  coverage["total"] = reply.coverage_total;
  coverage["stale"] = reply.coverage_stale;
  out["coverage"] = std::move(coverage);
  return out;
}

MapsReply list_maps(const std::string& project_text) {
  MapsReply reply;
  const fs::path project = project_text;
  if (!is_folder(project)) return reply;
  reply.exists = true;
  auto map_folder = find_map_folder(project);
  // Without a map folder the feature folders are still listed, each of them unmapped.
  std::vector<MapFile> maps = map_folder ? read_maps(*map_folder) : std::vector<MapFile>{};
  for (const FeatureFolder& folder : list_feature_folders(project)) {
    reply.features.push_back(feature_item(project, folder, maps));
    const FeatureMapItem& item = reply.features.back();
    reply.coverage_mapped += item.mapped ? 1 : 0;
    reply.coverage_stale += item.stale ? 1 : 0;
  }
  reply.coverage_total = static_cast<std::uint32_t>(reply.features.size());
  for (const MapFile& map : maps) {
    if (map.name != kArchitectureMap) continue;
    reply.architecture_exists = true;
    // The date may be absent although the map exists, so the reply can hold exists true with
    // mappedAt null.
    reply.architecture_mapped_at = map.mapped;
  }
  reply.parents = feature_roots(project);
  // The map folder is the project joined with a store (two names) and an agent.
  if (map_folder) {
    // For "/p/.claude/agent-memory/feature-cartographer" the last three names are joined again,
    // giving ".claude/agent-memory/feature-cartographer" without the project's own path.
    fs::path agent = map_folder->filename(), store = map_folder->parent_path();
    reply.map_dir = (store.parent_path().filename() / store.filename() / agent).generic_string();
  }
  return reply;
}

// The arguments come by value because the coroutine frame has to own them across its suspensions.
asio::awaitable<ReplyValue> cmd_maps_list(App& app, Args args) {
  auto path = args.required<std::string>("projectPath");
  VELLOMAR_CO_TRY(path);
  auto project = co_await await_guarded(app, *path);
  VELLOMAR_CO_TRY(project);
  auto work = [project = *project] { return list_maps(project); };
  MapsReply reply = co_await run_blocking(app.runtime, std::move(work));
  co_return to_json(reply);
}

ReplyValue cmd_map_read(App& app, const Args& args) {
  auto path = args.required<std::string>("projectPath");
  VELLOMAR_TRY(path);
  auto file = args.required<std::string>("file");
  VELLOMAR_TRY(file);
  auto project = require_guarded(app, *path);
  VELLOMAR_TRY(project);
  // The name is tested before the folder is looked for, so a bad name gets its own message even in
  // a project without maps.
  if (!is_acceptable_map_name(*file)) return reply_error(std::string(kNotMapFileNameText));
  auto map_folder = find_map_folder(*project);
  if (!map_folder) return reply_error(std::string(kNoMapsYetText));
  auto text = read_map_text(*map_folder, *file);
  if (!text) return reply_error("Couldn’t read " + *file + ": " + text.error().text());
  return Json(*text);
}

}  // namespace vellomar
