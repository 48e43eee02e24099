// The plugin installer: plans the `claude` steps for the free plugin and then the Pro plugin from
// what is already there, runs them with "plugin-install" events through each plugin's allow-list
// (made of the same step lists), checks the outcome and records it in the activity log. Nothing
// is kept between calls, so a second call continues from what the first left behind.
#include <functional>

#include "core/activity/activity.hpp"
#include "core/base/result.hpp"
#include "core/claude/claude.hpp"

namespace vellomar {
namespace {

constexpr std::string_view kNoClaudeText = "Claude Code isn’t installed on this computer";
constexpr std::uint32_t kProFirstIndex = 10;

using StepRunner = std::function<Status(const Arguments&)>;

struct Step {
  Arguments args;
  std::string label;
};

std::string still_off_text(std::string_view id) { return std::string(id) + " is installed but still turned off"; }
std::string not_listed_text(std::string_view id) { return std::string(id) + " still isn’t listed after installing"; }

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One plugin as the installer handles it: its id, its marketplace's name, and where that
// marketplace is added from.
struct PluginSource {
  std::string_view id;
  std::string_view marketplace;
  std::string source;
};

Arguments marketplace_add(const PluginSource& plugin) {
  return {"plugin", "marketplace", "add", plugin.source, "--scope", "user"};
}
Arguments marketplace_update(const PluginSource& plugin) {
  return {"plugin", "marketplace", "update", std::string(plugin.marketplace)};
}
Arguments on_plugin(const PluginSource& plugin, const char* verb) {
  return {"plugin", verb, std::string(plugin.id), "--scope", "user"};
}

// Every argument list the installer may run for the plugin, the listings first.
std::vector<Arguments> plugin_commands(const PluginSource& plugin) {
  return {kPluginListing,
          kMarketplaceListing,
          marketplace_add(plugin),
          marketplace_update(plugin),
          on_plugin(plugin, "install"),
          on_plugin(plugin, "update"),
          on_plugin(plugin, "enable")};
}

PluginSource free_plugin(std::string_view marketplace_source) {
  return {kFreePluginId, kFreeMarketplace, std::string(marketplace_source)};
}
PluginSource pro_plugin(const fs::path& marketplace_folder) {
  return {kProPluginId, kProMarketplace, marketplace_folder.string()};
}

// The marketplace step, then install, update, or enable and update, from the plan's status.
std::vector<Arguments> plan_steps(bool marketplace_present, const PluginSource& plugin, const PluginStatus& plan) {
  std::vector<Arguments> steps;
  steps.push_back(marketplace_present ? marketplace_update(plugin) : marketplace_add(plugin));
  if (!plan.installed) {
    steps.push_back(on_plugin(plugin, "install"));
  } else if (plan.enabled) {
    steps.push_back(on_plugin(plugin, "update"));
  } else {
    steps.push_back(on_plugin(plugin, "enable"));
    steps.push_back(on_plugin(plugin, "update"));
  }
  return steps;
}

// The steps run through the plugin's allow-list with the step limit.
StepRunner step_runner(const fs::path& claude, std::vector<Arguments> rows) {
  return [&claude, list = ClaudeAllowList(std::move(rows))](const Arguments& args) -> Status {
    auto run = require_success(run_claude(list, claude, args, claude_step_timeout()));
    VELLOMAR_TRY(run);
    return {};
  };
}

// Runs the steps in order with their events; the first failure ends the run with its text.
Status run_steps(App& app, const std::vector<Step>& steps, std::uint32_t first, const StepRunner& runner) {
  const auto total = static_cast<std::uint32_t>(first + steps.size());
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    ProgressStep event{first + i, total, step.label, "running", std::nullopt};
    emit_plugin_install(app, event);
    auto ran = runner(step.args);
    if (!ran) {
      event.state = "failed";
      event.detail = ran.error();
      emit_plugin_install(app, event);
      return tl::unexpected(ran.error());
    }
    event.state = "done";
    emit_plugin_install(app, event);
  }
  return {};
}

void record_outcome(App& app, bool installed_before, std::string_view id, const std::optional<std::string>& version) {
  record_activity(app, installed_before ? "plugin_updated" : "plugin_installed", std::nullopt,
                  std::string(id) + " " + version.value_or(""));
}

Result<std::optional<std::string>> install_free_plugin(App& app, const fs::path& claude) {
  const std::string& source = app.settings.marketplace_source;
  const PluginSource plugin = free_plugin(source);
  // Whether it was there before counts only for the activity record: a listing that fails here
  // reads as not installed. The plan's own listing comes next, and its failure ends the install.
  const bool installed_before = read_plugin_status(source, claude).installed;
  PluginStatus plan = read_plugin_status(source, claude);
  if (plan.error) return tl::unexpected(*plan.error);

  auto listing = read_marketplace_listing(allowed_claude_commands(source), claude);
  VELLOMAR_TRY(listing);

  std::vector<Step> steps;
  for (auto& args : plan_steps(lists_marketplace(*listing, plugin.marketplace), plugin, plan)) {
    std::string label = claude_label(args);
    steps.push_back({std::move(args), std::move(label)});
  }
  auto ran = run_steps(app, steps, 0, step_runner(claude, allowed_claude_commands(source)));
  VELLOMAR_TRY(ran);

  PluginStatus after = read_plugin_status(source, claude);
  if (after.error) return tl::unexpected(*after.error);
  if (!after.installed) return tl::unexpected(not_listed_text(kFreePluginId));
  if (!after.enabled) return tl::unexpected(still_off_text(kFreePluginId));
  record_outcome(app, installed_before, kFreePluginId, after.version);
  return after.version;
}

Status install_pro_plugin(App& app, const fs::path& claude) {
  // As for the free plugin: only the plan's listing, after the bundled marketplace is found, may fail.
  const bool installed_before = read_pro_plugin_status(claude).installed;

  auto resources = app.shell.resource_folder();
  VELLOMAR_TRY(resources);
  std::error_code ec;
  fs::path folder = fs::absolute(*resources / kProMarketplaceFolder, ec);
  if (ec) folder = *resources / kProMarketplaceFolder;
  if (!fs::is_regular_file(folder / ".claude-plugin" / "marketplace.json", ec)) {
    return tl::unexpected("The bundled Pro plugin is missing from " + folder.string());
  }
  const PluginSource plugin = pro_plugin(folder);

  PluginStatus plan = read_pro_plugin_status(claude);
  if (plan.error) return tl::unexpected(*plan.error);

  // Any failure of this query only means the marketplace is not known yet.
  auto listing = read_marketplace_listing(allowed_pro_commands(folder), claude);
  const bool present = listing && lists_marketplace(*listing, plugin.marketplace);

  std::vector<Step> steps;
  for (auto& args : plan_steps(present, plugin, plan)) {
    std::string label = replace_all(claude_label(args), plugin.source, kProMarketplaceLabel);
    steps.push_back({std::move(args), std::move(label)});
  }
  auto ran = run_steps(app, steps, kProFirstIndex, step_runner(claude, allowed_pro_commands(folder)));
  if (!ran) return ran;

  // Only the listing counts for the Pro plugin: turned off is still a success.
  PluginStatus after = read_pro_plugin_status(claude);
  if (after.error) return tl::unexpected(*after.error);
  if (!after.installed) return tl::unexpected(not_listed_text(kProPluginId));
  record_outcome(app, installed_before, kProPluginId, after.version);
  return {};
}

}  // namespace

std::vector<Arguments> allowed_claude_commands(std::string_view marketplace_source) {
  std::vector<Arguments> rows = {{"--version"}};
  for (Arguments& args : plugin_commands(free_plugin(marketplace_source))) rows.push_back(std::move(args));
  return rows;
}

std::vector<Arguments> allowed_pro_commands(const fs::path& marketplace_folder) {
  return plugin_commands(pro_plugin(marketplace_folder));
}

Json to_json(const ProgressStep& step) {
  Json out = Json::object();
  out["index"] = step.index;
  out["total"] = step.total;
  out["label"] = step.label;
  out["state"] = step.state;
  out["detail"] = or_null(step.detail);
  return out;
}

void emit_plugin_install(App& app, const ProgressStep& step) {
  app.shell.post_to_main([&app, payload = dump_compact(to_json(step))] { app.shell.emit("plugin-install", payload); });
}

Result<std::optional<std::string>> install_claude_plugins(App& app) {
  auto claude = which("claude");
  if (!claude) return tl::unexpected(std::string(kNoClaudeText));
  auto version = install_free_plugin(app, *claude);
  if (!version) return version;
  VELLOMAR_TRY(install_pro_plugin(app, *claude));
  return version;
}

}  // namespace vellomar
