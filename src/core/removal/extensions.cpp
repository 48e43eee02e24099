// Claude Code's view of our plugins and marketplaces, and the `claude` runs that take them away.
// `claude` runs only with the argument lists below: the plugin ids, scopes and marketplace names
// come from Claude Code's own output, so each is checked before it becomes an argument.
#include <algorithm>

#include "core/base/members.hpp"
#include "core/removal/removal.hpp"

namespace vellomar {
namespace {

const Arguments kListPlugins = {"plugin", "list", "--json"};
const Arguments kListMarketplaces = {"plugin", "marketplace", "list", "--json"};

constexpr std::string_view kPluginIds[] = {kFreePluginId, kProPluginId, kAutoRoutePluginId};
constexpr std::string_view kMarketplaces[] = {kProMarketplace, kFreeMarketplace};

// Scopes are short lower-case words ("user", "project", "local"); anything else is refused
// rather than passed on.
constexpr std::size_t kMaxScopeLength = 32;
bool is_plain_scope(std::string_view scope) {
  return !scope.empty() && scope.size() <= kMaxScopeLength &&
         std::all_of(scope.begin(), scope.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

tl::expected<ProgramOutput, std::string> run_query(const fs::path& claude, const Arguments& args) {
  return run_program(claude.string(), args, RunOptions{std::nullopt, claude_query_timeout()});
}

}  // namespace

bool is_removal_plugin_id(std::string_view id) {
  return std::find(std::begin(kPluginIds), std::end(kPluginIds), id) != std::end(kPluginIds);
}

bool is_removal_marketplace(std::string_view name) {
  return std::find(std::begin(kMarketplaces), std::end(kMarketplaces), name) != std::end(kMarketplaces);
}

bool is_removal_claude_command(const Arguments& args) {
  if (args == kListPlugins || args == kListMarketplaces) return true;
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

tl::expected<std::vector<InstalledPlugin>, std::string> list_installed_plugins(const fs::path& claude) {
  auto run = run_query(claude, kListPlugins);
  if (!run) return tl::unexpected(run.error());
  if (!run->success) return tl::unexpected(error_tail(*run));
  auto listing = parse_json_array(run->stdout_text);
  if (!listing) return tl::unexpected(unrecognised_output_text(kListPlugins));

  std::vector<InstalledPlugin> out;
  for (const Json& element : *listing) {
    if (!element.is_object()) continue;
    auto id = text_member(element, "id");
    if (!id || !is_removal_plugin_id(*id)) continue;
    out.push_back(InstalledPlugin{std::move(*id), text_member(element, "scope").value_or("user"),
                                  text_member(element, "projectPath")});
  }
  return out;
}

std::vector<std::string> list_marketplaces(const fs::path& claude) {
  auto run = run_query(claude, kListMarketplaces);
  if (!run || !run->success) return {};
  auto listing = parse_json_array(run->stdout_text);
  if (!listing) return {};
  std::vector<std::string> out;
  for (const Json& element : *listing) {
    if (!element.is_object()) continue;
    auto name = text_member(element, "name");
    if (name && is_removal_marketplace(*name)) out.push_back(std::move(*name));
  }
  return out;
}

tl::expected<ClaudeExtensions, std::string> list_claude_extensions(const fs::path& claude) {
  auto plugins = list_installed_plugins(claude);
  if (!plugins) return tl::unexpected(plugins.error());
  return ClaudeExtensions{std::move(*plugins), list_marketplaces(claude)};
}

StepOutcome run_claude_step(const fs::path& claude, const Arguments& args,
                            const std::optional<fs::path>& working_folder) {
  if (!is_removal_claude_command(args)) return {true, "not an allowed claude command: " + claude_label(args)};
  auto run = run_program(claude.string(), args, RunOptions{working_folder, claude_step_timeout()});
  if (!run) return {true, run.error()};
  if (!run->success) return {true, error_tail(*run)};
  return {};
}

StepOutcome uninstall_plugin(const fs::path& claude, const InstalledPlugin& plugin) {
  std::optional<fs::path> folder;
  if (plugin.project) folder = fs::path(*plugin.project);
  return run_claude_step(claude, {"plugin", "uninstall", plugin.id, "--scope", plugin.scope}, folder);
}

StepOutcome remove_marketplace(const fs::path& claude, std::string_view name) {
  return run_claude_step(claude, {"plugin", "marketplace", "remove", std::string(name)}, std::nullopt);
}

}  // namespace vellomar
