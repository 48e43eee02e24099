// Claude Code's view of our plugins and marketplaces, and the `claude` runs that take them away.
// The claude area runs and reads the listings; `claude` runs only with the removal's own argument
// lists below: the plugin ids, scopes and marketplace names come from Claude Code's own output, so
// each is checked before it becomes an argument.
#include <algorithm>

#include "core/base/members.hpp"
#include "core/base/result.hpp"
#include "core/removal/removal.hpp"

namespace vellomar {
namespace {

constexpr std::string_view kPluginIds[] = {kFreePluginId, kProPluginId, kAutoRoutePluginId};
constexpr std::string_view kMarketplaces[] = {kProMarketplace, kFreeMarketplace};

// Scopes are short lower-case words ("user", "project", "local"); anything else is refused
// rather than passed on.
constexpr std::size_t kMaxScopeLength = 32;
// The range test from a to z rejects capitals, digits and dashes, so "user" passes while "--force"
// does not and can't reach `claude` as an option. A word of 32 letters still passes; one of 33 is
// refused, as is the empty string.
bool is_plain_scope(std::string_view scope) {
  return !scope.empty() && scope.size() <= kMaxScopeLength &&
         std::all_of(scope.begin(), scope.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A missing member and one that isn't a string give the same empty result, so callers need a
// single check before using text from a listing.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

bool is_removal_plugin_id(std::string_view id) {
  return std::find(std::begin(kPluginIds), std::end(kPluginIds), id) != std::end(kPluginIds);
}

bool is_removal_marketplace(std::string_view name) {
  return std::find(std::begin(kMarketplaces), std::end(kMarketplaces), name) != std::end(kMarketplaces);
}

bool is_removal_claude_command(const Arguments& args) {
  if (args == kPluginListing || args == kMarketplaceListing) return true;
  // Count and position are both fixed: plugin, uninstall, a known id, --scope, "user" passes with
  // five arguments, and a sixth makes the list fail. The id and the scope vary, so each gets its
  // own check.
  if (args.size() == 5 && args[0] == "plugin" && args[1] == "uninstall" && args[3] == "--scope") {
    return is_removal_plugin_id(args[2]) && is_plain_scope(args[4]);
  }
  if (args.size() == 4 && args[0] == "plugin" && args[1] == "marketplace" && args[2] == "remove") {
    return is_removal_marketplace(args[3]);
  }
  return false;
}

Json to_json(const InstalledPlugin& plugin) {
  Json out = Json::object();
  out["id"] = plugin.id;
  out["scope"] = plugin.scope;
  out["project"] = or_null(plugin.project);
  return out;
}

Result<std::vector<InstalledPlugin>> list_installed_plugins(const fs::path& claude) {
  // The predicate goes along with the call, as it does in run_claude_step, so listings and
  // removals are held to the same set of argument lists.
  auto listing = read_plugin_listing(is_removal_claude_command, claude);
  VELLOMAR_TRY(listing);

  std::vector<InstalledPlugin> out;
  for (const Json& element : *listing) {
    if (!element.is_object()) continue;
    auto id = text_member(element, "id");
    if (!id || !is_removal_plugin_id(*id)) continue;
    // A missing or non-text scope becomes "user", which uninstall_plugin later passes after
    // --scope. A missing projectPath stays empty, and the uninstall then names no working folder.
    out.push_back(InstalledPlugin{std::move(*id), text_member(element, "scope").value_or("user"),
                                  text_member(element, "projectPath")});
  }
  return out;
}

std::vector<std::string> list_marketplaces(const fs::path& claude) {
  auto listing = read_marketplace_listing(is_removal_claude_command, claude);
  // A failed listing counts as no marketplaces, so list_claude_extensions can still return the
  // plugins it found. A failed plugin listing, in contrast, ends that call with the error.
  if (!listing) return {};
  std::vector<std::string> out;
  for (const Json& element : *listing) {
    if (!element.is_object()) continue;
    auto name = text_member(element, "name");
    if (name && is_removal_marketplace(*name)) out.push_back(std::move(*name));
  }
  return out;
}

Result<ClaudeExtensions> list_claude_extensions(const fs::path& claude) {
  auto plugins = list_installed_plugins(claude);
  VELLOMAR_TRY(plugins);
  return ClaudeExtensions{std::move(*plugins), list_marketplaces(claude)};
}

StepOutcome run_claude_step(const fs::path& claude, const Arguments& args,
                            const std::optional<fs::path>& working_folder) {
  auto run =
      require_success(run_claude(is_removal_claude_command, claude, args, claude_step_timeout(), working_folder));
  // The error of an unsuccessful run becomes the step's text; a successful run leaves the text
  // empty.
  if (!run) return {true, run.error()};
  return {};
}

StepOutcome uninstall_plugin(const fs::path& claude, const InstalledPlugin& plugin) {
  std::optional<fs::path> folder;
  // A project-bound plugin is uninstalled with its recorded project path as the working folder.
  if (plugin.project) folder = fs::path(*plugin.project);
  return run_claude_step(claude, {"plugin", "uninstall", plugin.id, "--scope", plugin.scope}, folder);
}

StepOutcome remove_marketplace(const fs::path& claude, std::string_view name) {
  return run_claude_step(claude, {"plugin", "marketplace", "remove", std::string(name)}, std::nullopt);
}

}  // namespace vellomar
