// The tool server's calls on POST /v1/mcp/call: pro_status, get_playbook, memory_index and
// feature_map, with every text they answer. A call's file work runs on the blocking pool.
#include "core/activity/activity.hpp"
#include "core/base/clock.hpp"
#include "core/base/inside.hpp"
#include "core/base/text.hpp"
#include "core/maps/maps.hpp"
#include "core/memory/memory.hpp"
#include "core/service/internal.hpp"

namespace vellomar {

namespace {

// Bytes of index text kept before the cut mark. The 25-byte mark comes on top, so a cut index is
// at most 20505 bytes long.
constexpr std::size_t kMemoryIndexLimit = 20480;
constexpr std::string_view kMemoryIndexCut = "\n\n[memory index cut here]";
constexpr std::string_view kPausedText = "Vellomar Pro is paused. Carry on without the playbook.";
constexpr std::string_view kNoMemoryFolderText =
    "This folder isn’t in a guarded project, so Pro has no memory to serve for it.";
constexpr std::string_view kNoMapsFolderText =
    "This folder isn’t in a guarded project, so Pro has no maps to serve for it.";
// Has no full stop because pro_status puts it mid-reply and adds the stop itself.
constexpr std::string_view kNotInProjectSentence = "This folder isn’t in a guarded project";

// Keeps leading whitespace: the trimmed view points into `text`, so its end gives the length to
// keep. For "  ab " it starts at 2 with size 2, and the first 4 bytes stay. Blank text returns
// early, as there is no end to measure from.
std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

std::string roles_text() { return join(playbook_roles(), ", "); }

// The value of the last member named `key` of an object argument.
const Json* argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = args.begin(); it != args.end(); ++it)
    if (it.key() == key) found = &it.value();
  return found;
}

// A member of another type counts as missing, so a `feature` of 5 falls back to the caller's
// default just as an absent one does.
std::optional<std::string> text_argument(const Json& args, std::string_view key) {
  const Json* value = argument(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Looks the project up itself, since answer_tool_call runs this before its own lookup. A missing
// `cwd` and a folder outside guarded projects read the same in the reply, and neither is an error.
Json pro_status(ServiceState& state, const service_detail::McpIn& in, std::uint64_t now) {
  std::optional<std::string> root = in.cwd ? find_guarded_project(state.app, *in.cwd) : std::nullopt;
  std::string where = root ? "This folder belongs to the guarded project " + project_display_name(*root)
                           : std::string(kNotInProjectSentence);
  return mcp_reply("Vellomar Pro " + std::string(kServiceVersion) + " is running" +
                       (state.paused(now) ? " but paused" : "") + ". " + where + ". Playbooks " + kPlaybookRelease +
                       ": " + roles_text() + ".",
                   false);
}

Json get_playbook(ServiceState& state, const service_detail::McpIn& in, const std::optional<std::string>& root,
                  std::uint64_t now) {
  const std::string role = text_argument(in.args, "role").value_or(std::string());
  const Playbook* playbook = find_playbook(role);
  // An unknown role leaves before the counting below, so made-up names from callers never become
  // entries in `fetches`.
  if (!playbook) return mcp_reply("No playbook named `" + role + "`. Roles: " + roles_text() + ".", true);
  {
    // The block ends the lock before record_activity and the building of the reply, so other
    // fetches don't wait on them.
    std::lock_guard lock(state.fetches_lock);
    PlaybookFetches& entry = state.fetches[role];
    entry.fetches += 1;
    entry.last_fetch = now;
  }
  record_activity(state.app, "playbook_fetched", root, role);
  return mcp_reply(
      "# Playbook: " + role + " (release " + kPlaybookRelease + ")\n\n" + strip_front_matter(playbook->text), false);
}

// Having no project is an error, but a project without memory is an ordinary answer.
Json memory_index(const std::optional<std::string>& root) {
  if (!root) return mcp_reply(std::string(kNoMemoryFolderText), true);
  std::string text = memory_index_text(*root);
  if (is_blank(text)) return mcp_reply(project_display_name(*root) + " has no agent memory yet.", false);
  return mcp_reply(text, false);
}

Json feature_map(const service_detail::McpIn& in, const std::optional<std::string>& root) {
  const std::string feature = text_argument(in.args, "feature").value_or("architecture");
  if (!root) return mcp_reply(std::string(kNoMapsFolderText), true);
  auto text = feature_map_text(*root, feature);
  // One reply covers every empty result of feature_map_text: no map folder, an unknown feature, or
  // a feature without a map.
  if (!text) {
    return mcp_reply("`" + feature + "` isn’t mapped in " + project_display_name(*root) + " yet. Run `/vellomar:map " +
                         feature + "` to have the cartographer map it.",
                     true);
  }
  return mcp_reply(*text, false);
}

}  // namespace

Json mcp_reply(const std::string& text, bool error) {
  Json out = Json::object();
  out["error"] = error;
  out["text"] = text;
  return out;
}

// Builds one "## agent (scope)" section per readable index, scope by scope. Returns an empty
// string when there is none, which memory_index turns into its "no agent memory yet" reply.
std::string memory_index_text(const std::string& root) {
  std::string out;
  for (const MemoryScope& scope : kMemoryScopes) {
    const fs::path store = scope_folder(root, scope);
    for (const std::string& agent : sorted_child_names(root, store)) {
      auto index = read_text_file_within(root, store / agent / kMemoryIndexName, kMemoryIndexCap);
      // An agent without a readable index is passed over and the rest are still listed.
      if (!index) continue;
      out += "## " + agent + " (" + std::string(scope.name) + ")\n\n";
      out += trim_end(*index);
      out += "\n\n";
      // Checked after each whole section, so `out` may overshoot before it is cut. Being strictly
      // over the limit also makes out[kMemoryIndexLimit] a valid byte to inspect below. Later
      // agents and scopes are then left out.
      if (out.size() > kMemoryIndexLimit) {
        // Cut between two characters: never leave the first bytes of a character behind.
        std::size_t keep = kMemoryIndexLimit;
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
        // `keep` is now the first byte dropped. With a three-byte character at 20479 to 20481, the
        // loop steps back from 20480 to its lead byte, and 20479 bytes stay.
        out.resize(keep);
        out += kMemoryIndexCut;
        return out;
      }
    }
  }
  return out;
}

std::optional<std::string> feature_map_text(const std::string& root, const std::string& feature) {
  auto map_folder = find_map_folder(root);
  if (!map_folder) return std::nullopt;
  if (feature == "architecture" || feature == "_architecture") {
    auto text = read_map_text(*map_folder, kArchitectureMap);
    if (!text) return std::nullopt;
    return *text;
  }
  // Case and outer spaces don't matter: " Billing " finds a folder whose name or dir is "billing"
  // in any case.
  const std::string key = unicode_lower(trim(feature));
  for (const FeatureFolder& folder : list_feature_folders(root)) {
    if (unicode_lower(folder.name) != key && unicode_lower(folder.dir) != key) continue;
    // Maps are read only once a folder has matched, and that first match decides: without a map
    // for it, the search doesn't go on to later folders.
    const std::vector<MapFile> maps = read_maps(*map_folder);
    const MapFile* map = match_map_to_feature(folder, maps);
    if (!map) return std::nullopt;
    return map->text;
  }
  return std::nullopt;
}

namespace {

// Every call is counted, even a refused or unknown one. pro_status comes before the pause check so
// that it can still report the pause; all other names, unknown ones included, get the paused text.
// `now` is taken once, so the pause check and the recorded fetch time agree.
Json answer_tool_call(ServiceState& state, const service_detail::McpIn& in) {
  state.tool_calls.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t now = now_unix_secs();
  if (in.tool == "pro_status") return pro_status(state, in, now);
  if (state.paused(now)) return mcp_reply(std::string(kPausedText), true);
  // Without `cwd` there is no root: memory_index and feature_map then answer with an error, while
  // get_playbook still serves its text.
  std::optional<std::string> root = in.cwd ? find_guarded_project(state.app, *in.cwd) : std::nullopt;
  if (in.tool == "get_playbook") return get_playbook(state, in, root, now);
  if (in.tool == "memory_index") return memory_index(root);
  if (in.tool == "feature_map") return feature_map(in, root);
  return mcp_reply("Unknown tool `" + in.tool + "`.", true);
}

}  // namespace

namespace service_detail {

// Every tool but an unknown one reads setup.json, and most read the project's files too.
asio::awaitable<Json> tool_call(ServiceState& state, const McpIn& in) {
  // Captures by reference, so `state` and `in` must outlive the awaited call; the coroutine stays
  // suspended here until the work is done.
  auto work = [&state, &in] { return answer_tool_call(state, in); };
  co_return co_await run_blocking(state.app.runtime, work);
}

}  // namespace service_detail

}  // namespace vellomar
