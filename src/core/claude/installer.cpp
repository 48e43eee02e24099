// The plugin installer: plans the `claude` steps for the free plugin and then the Pro plugin from
// what is already there, runs them with "plugin-install" events, checks the outcome and records
// it in the activity log. Nothing is kept between calls, so a second call continues from what the
// first left behind.
#include <functional>

#include "core/activity/activity.hpp"
#include "core/claude/claude.hpp"

namespace vellomar {
namespace {

constexpr std::string_view kNoClaudeText = "Claude Code isn’t installed on this computer";
constexpr std::uint32_t kProFirstIndex = 10;

using StepRunner = std::function<tl::expected<void, std::string>(const Arguments&)>;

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

// The marketplace step, then install, update, or enable and update, from the plan's status.
std::vector<Arguments> plan_steps(bool marketplace_present, const Arguments& add_marketplace, std::string_view name,
                                  const PluginStatus& plan, std::string_view id) {
  std::vector<Arguments> steps;
  if (marketplace_present)
    steps.push_back({"plugin", "marketplace", "update", std::string(name)});
  else
    steps.push_back(add_marketplace);
  auto on_plugin = [&](const char* verb) { steps.push_back({"plugin", verb, std::string(id), "--scope", "user"}); };
  if (!plan.installed) {
    on_plugin("install");
  } else if (plan.enabled) {
    on_plugin("update");
  } else {
    on_plugin("enable");
    on_plugin("update");
  }
  return steps;
}

// Runs the steps in order with their events; the first failure ends the run with its text.
tl::expected<void, std::string> run_steps(App& app, const std::vector<Step>& steps, std::uint32_t first,
                                          const StepRunner& runner) {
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

tl::expected<std::optional<std::string>, std::string> install_free_plugin(App& app, const fs::path& claude) {
  const std::string& source = app.settings.marketplace_source;
  const bool installed_before = read_plugin_status(source, claude).installed;
  PluginStatus plan = read_plugin_status(source, claude);
  if (plan.error) return tl::unexpected(*plan.error);

  const Arguments list_marketplaces = {"plugin", "marketplace", "list", "--json"};
  auto listed = run_claude(source, claude, list_marketplaces, claude_query_timeout());
  if (!listed) return tl::unexpected(listed.error());
  if (!listed->success) return tl::unexpected(error_tail(*listed));
  auto listing = parse_json_array(listed->stdout_text);
  if (!listing) return tl::unexpected(unrecognised_output_text(list_marketplaces));

  std::vector<Step> steps;
  for (auto& args :
       plan_steps(lists_marketplace(*listing, kFreeMarketplace),
                  {"plugin", "marketplace", "add", source, "--scope", "user"}, kFreeMarketplace, plan, kFreePluginId)) {
    std::string label = claude_label(args);
    steps.push_back({std::move(args), std::move(label)});
  }
  auto ran = run_steps(app, steps, 0, [&](const Arguments& args) -> tl::expected<void, std::string> {
    auto run = run_claude(source, claude, args, claude_step_timeout());
    if (!run) return tl::unexpected(run.error());
    if (!run->success) return tl::unexpected(error_tail(*run));
    return {};
  });
  if (!ran) return tl::unexpected(ran.error());

  PluginStatus after = read_plugin_status(source, claude);
  if (after.error) return tl::unexpected(*after.error);
  if (!after.installed) return tl::unexpected(not_listed_text(kFreePluginId));
  if (!after.enabled) return tl::unexpected(still_off_text(kFreePluginId));
  record_outcome(app, installed_before, kFreePluginId, after.version);
  return after.version;
}

tl::expected<void, std::string> install_pro_plugin(App& app, const fs::path& claude) {
  const bool installed_before = read_pro_plugin_status(claude).installed;

  auto resources = app.shell.resource_folder();
  if (!resources) return tl::unexpected(resources.error());
  std::error_code ec;
  fs::path folder = fs::absolute(*resources / kProMarketplaceFolder, ec);
  if (ec) folder = *resources / kProMarketplaceFolder;
  if (!fs::is_regular_file(folder / ".claude-plugin" / "marketplace.json", ec)) {
    return tl::unexpected("The bundled Pro plugin is missing from " + folder.string());
  }

  PluginStatus plan = read_pro_plugin_status(claude);
  if (plan.error) return tl::unexpected(*plan.error);

  // Any failure of this query only means the marketplace is not known yet.
  bool present = false;
  if (auto listed = run_claude_checked(claude, {"plugin", "marketplace", "list", "--json"}, claude_query_timeout())) {
    if (auto listing = parse_json_array(listed->stdout_text)) present = lists_marketplace(*listing, kProMarketplace);
  }

  std::vector<Step> steps;
  for (auto& args : plan_steps(present, {"plugin", "marketplace", "add", folder.string(), "--scope", "user"},
                               kProMarketplace, plan, kProPluginId)) {
    std::string label = replace_all(claude_label(args), folder.string(), kProMarketplaceLabel);
    steps.push_back({std::move(args), std::move(label)});
  }
  auto ran = run_steps(app, steps, kProFirstIndex, [&](const Arguments& args) -> tl::expected<void, std::string> {
    auto run = run_claude_checked(claude, args, claude_step_timeout());
    if (!run) return tl::unexpected(run.error());
    return {};
  });
  if (!ran) return ran;

  // Only the listing counts for the Pro plugin: turned off is still a success.
  PluginStatus after = read_pro_plugin_status(claude);
  if (after.error) return tl::unexpected(*after.error);
  if (!after.installed) return tl::unexpected(not_listed_text(kProPluginId));
  record_outcome(app, installed_before, kProPluginId, after.version);
  return {};
}

}  // namespace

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

tl::expected<std::optional<std::string>, std::string> install_claude_plugins(App& app) {
  auto claude = which("claude");
  if (!claude) return tl::unexpected(std::string(kNoClaudeText));
  auto version = install_free_plugin(app, *claude);
  if (!version) return version;
  if (auto pro = install_pro_plugin(app, *claude); !pro) return tl::unexpected(pro.error());
  return version;
}

}  // namespace vellomar
