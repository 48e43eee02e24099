// Finding, reading and matching the feature maps, and the project's feature folders.

#include "core/maps/maps.hpp"
#include "core/base/inside.hpp"
#include "core/base/text.hpp"
#include "core/maps/utf8.hpp"

namespace vellomar {

namespace {

// Finds a project's feature folders and its maps on disk and pairs the two. feature_roots chooses
// the roots whose children list_feature_folders returns; find_map_folder and read_maps load the
// maps; match_map_to_feature then joins one folder to one map by name, mention or paths. The
// readers that receive a map folder alone get the project back through project_of, which relies on
// the three levels that find_map_folder joins. Nothing is cached, so each call looks at the disk
// again.
constexpr std::string_view kDefaultRoots[] = {"src/features", "src/modules", "app/features", "features", "modules"};
constexpr std::string_view kFeaturesFile = ".claude/vellomar.json";
// The project's feature configuration: a short JSON object.
constexpr std::size_t kFeaturesFileCap = 1u << 20;

// The project a map folder lies in: the folder without its agent and its store (two names).
fs::path project_of(const fs::path& map_folder) { return map_folder.parent_path().parent_path().parent_path(); }

// The text after leading white space.
std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  // The trimmed view lies inside the given text, so the distance between the two pointers is the
  // number of leading blank bytes. An empty view need not point there, which is why it is handled
  // first.
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Tests the shape of the first ten bytes and nothing else: "2024-05-02T10:00" passes, and so does
// a month of 99.
bool looks_like_date(std::string_view s) {
  if (s.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_ascii_digit(s[i])) return false;
  }
  return true;
}

// The rest of a line that begins with the key directly followed by ":".
std::optional<std::string_view> after_key(std::string_view line, std::string_view key) {
  // The size test comes first because the byte after the key is read next. The key must start the
  // line and touch the colon, so neither "mappedBy: x" nor an indented "mapped:" matches "mapped".
  if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') return std::nullopt;
  return line.substr(key.size() + 1);
}

std::string_view strip_quotes_front(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  return s;
}
std::string_view strip_quotes_back(std::string_view s) {
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// The first white-space-separated word of a trimmed text.
std::string_view first_word(std::string_view text) {
  // Moves by whole code points, so that is_blank is given complete characters and a blank of
  // several bytes can end the word too.
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    std::size_t len = maps_detail::decode_utf8(text, i, cp);
    if (is_blank(text.substr(i, len))) return text.substr(0, i);
    i += len;
  }
  return text;
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    i += maps_detail::decode_utf8(text, i, cp);
    if (is_control(cp)) return true;
  }
  return false;
}

// Compares whole parts between either kind of slash: "a/../b" has such a part, "a..b" has none.
bool has_dot_dot_part(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t stop = text.find_first_of("/\\", start);
    std::string_view part = text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    if (part == "..") return true;
    if (stop == std::string_view::npos) return false;
    start = stop + 1;
  }
}

// Accepts relative paths alone, since a root is later joined to the project folder: a leading
// slash or backslash, a drive such as "C:", and a ".." part are refused.
bool is_acceptable_root(const Json& element) {
  if (!element.is_string()) return false;
  const auto& text = element.get_ref<const std::string&>();
  if (text.empty() || has_control(text)) return false;
  if (text.front() == '/' || text.front() == '\\') return false;
  bool ascii_letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
  if (text.size() >= 2 && ascii_letter && text[1] == ':') return false;
  return !has_dot_dot_part(text);
}

// The value of the last member named `key` (a repeated key: the last one counts).
const Json* last_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.key() == key) found = &it.value();
  return found;
}

std::vector<std::string> configured_roots(const fs::path& project) {
  std::vector<std::string> roots;
  auto text = read_text_file_within(project, project / kFeaturesFile, kFeaturesFileCap);
  // A missing, unreadable or malformed file gives no roots, which makes feature_roots fall back to
  // the defaults.
  if (!text) return roots;
  auto parsed = parse_json(*text);
  if (!parsed) return roots;
  // The pointer leads into the parsed document and is valid as long as that lives.
  const Json* features = last_member(*parsed, "features");
  if (!features || !features->is_array()) return roots;
  std::size_t taken = 0;
  for (const Json& element : *features) {
    if (taken == kMaxFeatureRoots) break;
    if (!is_acceptable_root(element)) continue;
    // Refused elements do not use up the limit, but an accepted one does even when trimming leaves
    // nothing of it, as with "**".
    ++taken;
    std::string_view root = element.get_ref<const std::string&>();
    while (!root.empty() && root.back() == '*') root.remove_suffix(1);
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    if (!root.empty()) roots.emplace_back(root);
  }
  return roots;
}

// `needle` occurs in `line` at a place followed by the end or by a character that is no word
// character.
bool mentions(std::string_view line, std::string_view needle) {
  std::size_t from = 0;
  for (;;) {
    std::size_t at = line.find(needle, from);
    if (at == std::string_view::npos) return false;
    std::size_t after = at + needle.size();
    if (after == line.size()) return true;
    std::uint32_t cp;
    maps_detail::decode_utf8(line, after, cp);
    if (!is_word_code_point(cp)) return true;
    // Continues one byte after the failed place, so a later occurrence still counts. For
    // "src/auth" in "src/auth-flow src/auth" the first is refused because "-" follows, and the
    // second is accepted at the end of the line. What stands before the needle is not tested.
    from = at + 1;
  }
}

bool matches_by_mention(const MapFile& map, std::string_view dir) {
  for (std::string_view line : split_lines(map.text)) {
    // A folder named in the body text of a map is no mention; headings and the two key lines are
    // what count here.
    if (!(line.starts_with("#") || line.starts_with("description:") || line.starts_with("entry:"))) continue;
    if (mentions(line, dir)) return true;
  }
  return false;
}

bool matches_by_paths(const MapFile& map, std::string_view dir) {
  // The added slash keeps "src/auth" from matching "src/authz/login". One path below the folder
  // may be a passing reference, so it takes two to match.
  std::string needle = std::string(dir) + "/";
  std::size_t count = 0;
  for (std::size_t at = map.text.find(needle); at != std::string::npos; at = map.text.find(needle, at + needle.size()))
    if (++count == 2) return true;
  return false;
}

bool matches_by_name(const MapFile& map, std::string_view slug) {
  std::string_view stem = map.name;
  while (stem.ends_with(".md")) stem.remove_suffix(3);
  // The file name is lower-cased but not made into a slug: for the folder "Auth Flow" the map
  // "Auth-Flow.md" matches here, "Auth Flow.md" does not.
  return unicode_lower(stem) == slug;
}

}  // namespace

std::optional<fs::path> find_map_folder(const fs::path& project) {
  // The first folder that exists wins even when it holds no maps, and maps in a later candidate
  // are then not read.
  for (std::string_view store : kMapStores) {
    for (std::string_view agent : kMapAgents) {
      fs::path candidate = project / store / agent;
      if (is_folder_within(project, candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool is_map_file_name(std::string_view name) {
  return name.ends_with(".md") && name != "MEMORY.md" && !name.starts_with("MEMORY.");
}

tl::expected<std::string, FileError> read_map_text(const fs::path& map_folder, std::string_view name) {
  // A link may point anywhere; what is served as a map stays inside the project.
  return read_text_file_within(project_of(map_folder), map_folder / name, kMapFileCap);
}

std::optional<std::string> map_mapped_date(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    auto rest = after_key(line, "mapped");
    if (!rest) continue;
    std::string_view value = strip_quotes_front(trim_start(*rest));
    // A "mapped" line without a date is passed over and the search goes on, so a later line can
    // still supply it. Quotes before the date are dropped: mapped: "2024-05-02" gives 2024-05-02.
    if (looks_like_date(value)) return std::string(value.substr(0, 10));
  }
  return std::nullopt;
}

std::optional<std::string> map_entry_value(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    auto rest = after_key(line, "entry");
    if (!rest) continue;
    // The word is cut before its quotes are stripped, so entry: "src/auth" (main) gives src/auth,
    // while a quoted path containing a space ends at that space.
    std::string_view word = first_word(trim(*rest));
    if (word.empty()) continue;
    return std::string(strip_quotes_back(strip_quotes_front(word)));
  }
  return std::nullopt;
}

std::vector<MapFile> read_maps(const fs::path& map_folder) {
  std::vector<MapFile> maps;
  for (std::string& name : sorted_child_names(project_of(map_folder), map_folder)) {
    if (!is_map_file_name(name)) continue;
    auto text = read_map_text(map_folder, name);
    // Other read failures keep the map with an empty text. It can then still match a feature by
    // its name, but has neither a date nor an entry.
    if (!text && text.error().kind == FileError::Kind::LinkLeadsOut) continue;
    MapFile map;
    map.text = std::move(text).value_or(std::string());
    map.mapped = map_mapped_date(map.text);
    // The name is moved last because read_map_text above still needs it.
    map.name = std::move(name);
    maps.push_back(std::move(map));
  }
  return maps;
}

std::vector<std::string> feature_roots(const fs::path& project) {
  std::vector<std::string> roots = configured_roots(project);
  // Configured roots replace the defaults altogether and are returned without a test that they
  // exist; of the defaults, the first existing one is the whole result.
  if (!roots.empty()) return roots;
  for (std::string_view root : kDefaultRoots) {
    if (is_folder_within(project, project / root)) return {std::string(root)};
  }
  return {};
}

std::vector<FeatureFolder> list_feature_folders(const fs::path& project) {
  std::vector<FeatureFolder> folders;
  for (const std::string& root : feature_roots(project)) {
    for (std::string& name : sorted_child_names(project, project / root)) {
      // The limit holds for all roots together and counts accepted folders, since files and hidden
      // names never enter the list.
      if (folders.size() == kMaxFeatureFolders) return folders;
      if (name.starts_with(".")) continue;
      if (!is_folder_within(project, project / root / name)) continue;
      // The folder's path is built with "/" as text because the matching compares it with paths
      // written in the maps.
      folders.push_back({name, root + "/" + name});
    }
  }
  return folders;
}

std::string feature_slug(std::string_view name) {
  std::string slug;
  // Works on the bytes of the lower-cased name, so a letter outside ASCII acts as a separator:
  // "Auth  Flow!" becomes "auth-flow-" and then "auth-flow", and "Café" ends as "caf".
  for (char c : unicode_lower(name)) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
      slug.push_back(c);
    else if (!slug.ends_with('-'))
      slug.push_back('-');
  }
  std::string_view out = slug;
  while (out.starts_with('-')) out.remove_prefix(1);
  while (out.ends_with('-')) out.remove_suffix(1);
  return std::string(out);
}

// The result points into the given vector, so it holds until that vector is changed or destroyed.
const MapFile* match_map_to_feature(const FeatureFolder& feature, const std::vector<MapFile>& maps) {
  std::string slug = feature_slug(feature.name);
  for (const MapFile& map : maps) {
    if (map.name.starts_with("_")) continue;
    // All three tests are tried on one map before the next is looked at. An earlier map that
    // matches by paths therefore wins over a later one that matches by name.
    if (matches_by_name(map, slug) || matches_by_mention(map, feature.dir) || matches_by_paths(map, feature.dir))
      return &map;
  }
  return nullptr;
}

}  // namespace vellomar
