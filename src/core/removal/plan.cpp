// uninstall_plan: what a removal would touch on this computer. Nothing here writes.
#include "core/account/storage.hpp"
#include "core/base/home.hpp"
#include "core/base/result.hpp"
#include "core/context/main_thread.hpp"
#include "core/removal/removal.hpp"
#include "core/setup/setup.hpp"
#include "core/update/update.hpp"

namespace vellomar {
namespace {

constexpr std::string_view kDeleteAppFolderText = "Delete the application folder {}.";
constexpr std::string_view kRemoveAsInstalledText = "Remove Vellomar Pro’s program files the way you installed them.";

// The data folders that exist, as the page shows them.
std::vector<std::string> existing_data_folders(App& app) {
  // The Pro folder comes first, then the app data folders in their sorted order. Folders that
  // don't exist are dropped below, so the list may be empty.
  std::vector<fs::path> folders;
  if (auto pro = pro_data_folder()) folders.push_back(*pro);
  for (const fs::path& folder : app_data_dirs(app)) folders.push_back(folder);
  std::vector<std::string> data;
  for (const fs::path& folder : folders) {
    if (path_exists(folder)) data.push_back(display_path(folder.string()));
  }
  return data;
}

}  // namespace

std::string last_step() {
  auto folder = update::installed_app_folder();
  if (!folder) return std::string(kRemoveAsInstalledText);
  std::string text(kDeleteAppFolderText);
  // Replaces the two characters of the placeholder, which the constant must keep: without it find
  // gives npos and replace throws.
  return text.replace(text.find("{}"), 2, display_path(folder->string()));
}

// Plugins and projects start as arrays so that a plan with none of them still gives [] and not
// null.
Json to_json(const UninstallPlan& plan) {
  Json out = Json::object();
  out["claudeFound"] = plan.claude_found;
  out["plugins"] = Json::array();
  for (const InstalledPlugin& plugin : plan.plugins) out["plugins"].push_back(to_json(plugin));
  out["marketplaces"] = plan.marketplaces;
  out["projects"] = Json::array();
  for (const ProjectRemovalPlan& project : plan.projects) out["projects"].push_back(to_json(project));
  out["data"] = plan.data;
  out["autostart"] = plan.autostart;
  out["signedIn"] = plan.signed_in;
  out["lastStep"] = plan.last_step;
  return out;
}

// Combines facts the caller has already gathered with a fresh look at `claude` and the projects.
// When `claude` isn't found, the plan still succeeds with claude_found false and both extension
// lists empty. Each guarded path gets one entry, in the order given.
Result<UninstallPlan> plan_uninstall(const std::vector<std::string>& guarded, std::vector<std::string> data,
                                     bool autostart, bool signed_in) {
  UninstallPlan plan;
  if (auto claude = which("claude")) {
    plan.claude_found = true;
    auto found = list_claude_extensions(*claude);
    // With `claude` present, a failed plugin listing fails the whole plan, so it isn't mistaken
    // for having no plugins to remove.
    VELLOMAR_TRY(found);
    plan.plugins = std::move(found->plugins);
    plan.marketplaces = std::move(found->marketplaces);
  }
  for (const std::string& path : guarded) plan.projects.push_back(scan_project_for_removal(path));
  plan.data = std::move(data);
  plan.autostart = autostart;
  plan.signed_in = signed_in;
  plan.last_step = last_step();
  return plan;
}

// Runs in two stages: the login item is asked for first, then its answer is copied into the
// blocking work. An unknown login item state counts as off.
asio::awaitable<ReplyValue> cmd_uninstall_plan(App& app, Args) {
  // The login item is the shell's, and the shell is asked on the main thread.
  auto query = [&app](std::function<void(bool)> done) { done(app.shell.login_item_enabled().value_or(false)); };
  const bool autostart = co_await on_main<bool>(app, std::move(query));

  // Everything else is file work: setup.json, the session file, the data folders, the projects.
  auto work = [&app, autostart] {
    const SetupState setup = load_setup(app);
    const bool signed_in = read_session_token(app).has_value();
    return plan_uninstall(setup.guarded, existing_data_folders(app), autostart, signed_in);
  };
  // The file reads, the `claude` listings and the project scans block, so they run on the
  // runtime's pool while this coroutine waits.
  Result<UninstallPlan> plan = co_await run_blocking(app.runtime, work);
  VELLOMAR_CO_TRY(plan);
  co_return to_json(*plan);
}

}  // namespace vellomar
