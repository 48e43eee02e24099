// uninstall_run: the removal the user confirmed, one step after another, each reported as it
// starts and as it ends through "uninstall-progress". A failed step does not stop the run.
#include <unistd.h>

#include <algorithm>

#include "core/account/account.hpp"
#include "core/base/home.hpp"
#include "core/base/inside.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/context/main_thread.hpp"
#include "core/removal/removal.hpp"
#include "core/service/service.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {
namespace {

constexpr std::string_view kProgressEvent = "uninstall-progress";
constexpr std::string_view kNotGuardedRunText = " isn’t one of your guarded projects.";
constexpr std::string_view kSignOutLabel = "Sign out on this computer";
constexpr std::string_view kLoginItemLabel = "Turn off start at login";
constexpr std::string_view kDataLabel = "Delete Vellomar Pro’s data on this computer";
constexpr std::string_view kNotSignedInText = "not signed in on this computer";
constexpr std::string_view kSignedOutText = "signed out";
constexpr std::string_view kAlreadyOffText = "was already off";

// The step list and the finished steps of one run.
class Progress {
 public:
  // The position of a label is the index of its step, and the number of labels is the total sent
  // with every event, so the list must be complete before the first step starts.
  Progress(App& app, std::vector<std::string> labels) : m_app(app), m_labels(std::move(labels)) {}

  // Builds one event and, unless the step is only starting, keeps it for reply(). An index past
  // the last label makes at() throw.
  void emit(std::size_t index, std::string_view state, std::optional<std::string> detail) {
    ProgressStep step;
    step.index = static_cast<std::uint32_t>(index);
    step.total = static_cast<std::uint32_t>(m_labels.size());
    step.label = m_labels.at(index);
    step.state = std::string(state);
    step.detail = std::move(detail);
    // The step is turned into text here, before it is moved into m_finished below. The closure
    // holds app but not this object, which may be gone by the time the main thread runs it.
    m_app.shell.post_to_main([&app = m_app, payload = dump_compact(to_json(step))] {
      app.shell.emit(std::string(kProgressEvent), payload);
    });
    // Running states are not kept, so a step appears in the reply once, with its outcome.
    if (step.state != "running") m_finished.push_back(std::move(step));
  }

  void start(std::size_t index) { emit(index, "running", std::nullopt); }

  // A done step without text has no detail; a failed one always has its text.
  void finish(std::size_t index, const StepOutcome& outcome) {
    std::optional<std::string> detail;
    if (outcome.failed || !outcome.text.empty()) detail = outcome.text;
    emit(index, outcome.failed ? "failed" : "done", std::move(detail));
  }

  Json reply() const {
    Json out = Json::array();
    for (const ProgressStep& step : m_finished) out.push_back(to_json(step));
    return out;
  }

 private:
  App& m_app;
  std::vector<std::string> m_labels;
  std::vector<ProgressStep> m_finished;
};

// Ends the session on the account service as far as it can, and always on this computer.
asio::awaitable<StepOutcome> sign_out_step(App& app) {
  auto read_token = [&app] { return read_session_token(app).has_value(); };
  const bool signed_in = co_await run_blocking(app.runtime, read_token);
  // Having no session token counts as done, not failed, and sign_out_local is not called.
  if (!signed_in) co_return StepOutcome{false, std::string(kNotSignedInText)};
  ApiResult<void> done = co_await sign_out_local(app);
  if (!done) co_return StepOutcome{true, done.error().message};
  co_return StepOutcome{false, std::string(kSignedOutText)};
}

// Not a coroutine itself (see on_main).
asio::awaitable<StepOutcome> login_item_step(App& app) {
  // Either path calls done exactly once, and that call carries the outcome of the step.
  auto turn_off = [&app](std::function<void(StepOutcome)> done) {
    auto on = app.shell.login_item_enabled();
    // A state that cannot be read is handled like one that is off: the setting is left alone and
    // the step is done.
    if (!on || !*on) return done(StepOutcome{false, std::string(kAlreadyOffText)});
    auto off = app.shell.set_login_item(false);
    done(off ? StepOutcome{} : StepOutcome{true, off.error()});
  };
  return on_main<StepOutcome>(app, std::move(turn_off));
}

StepOutcome data_step(App& app) {
  remove_daemon_file();
  std::vector<fs::path> folders;
  const auto pro = pro_data_folder();
  if (pro) folders.push_back(*pro);
  for (const fs::path& folder : app_data_dirs(app)) folders.push_back(folder);

  std::vector<std::string> failures;
  // A folder that cannot be removed does not keep the others from being tried; the failures are
  // gathered into one text.
  for (const fs::path& folder : folders) {
    auto removed = remove_tree(folder);
    // ENOENT means the folder is already gone, which is the wanted end, so it is no failure.
    if (!removed && removed.error() != ENOENT) {
      failures.push_back(display_path(folder.string()) + ": " + os_error_text(removed.error()));
    }
  }
  // ~/.vellomar goes too when nothing else is left in it.
  if (pro) ::rmdir(pro->parent_path().c_str());
  // Only the folders decide the outcome. The result of rmdir is ignored, since it fails whenever
  // something else is left in the parent.
  if (failures.empty()) return {};
  return {true, join(failures, "; ")};
}

}  // namespace

Complaint read_value(const Json& v, ProjectChoice& out) {
  // Filled apart from out, so a value that cannot be read leaves the caller's object untouched.
  ProjectChoice choice;
  auto read =
      read_record(v, "struct ProjectChoice",
                  {required_field("path", choice.path), required_field("restore", choice.restore)}, ArrayForm::Allowed);
  if (!read) return read;
  out = std::move(choice);
  return {};
}

// Takes plugins of user scope and those bound to a chosen project; the rest stay. The Pro
// marketplace goes whenever it is listed, the free one only if no plugin other than Pro stays, as
// that plugin may still need it. With /a chosen, a non-Pro plugin of project scope bound to /b
// stays, only_pro_stays turns false, and the free marketplace stays too.
void choose_extensions(const ClaudeExtensions& found, const std::vector<std::string>& chosen, RemovalSteps& steps) {
  bool only_pro_stays = true;
  for (const InstalledPlugin& plugin : found.plugins) {
    // Paths are compared as exact strings, and a plugin without a project is never bound to a
    // chosen one.
    const bool bound_to_chosen =
        plugin.project && std::find(chosen.begin(), chosen.end(), *plugin.project) != chosen.end();
    if (plugin.scope == "user" || bound_to_chosen) {
      steps.plugins.push_back(plugin);
    } else if (plugin.id != kProPluginId) {
      only_pro_stays = false;
    }
  }
  for (const std::string& name : found.marketplaces) {
    if (name == kProMarketplace || (name == kFreeMarketplace && only_pro_stays)) steps.marketplaces.push_back(name);
  }
}

// The order here must match the order in which the steps run, because only the index ties a label
// to its step. Two projects, one plugin and one marketplace take 0 to 3, the fixed steps 4 to 6,
// and the total is 7.
std::vector<std::string> step_labels(const RemovalSteps& steps) {
  std::vector<std::string> labels;
  for (const ProjectStep& project : steps.projects) {
    labels.push_back((project.restore ? "Restore the originals in " : "Stop managing ") + project.plan.name);
  }
  for (const InstalledPlugin& plugin : steps.plugins) {
    labels.push_back("claude plugin uninstall " + plugin.id + " --scope " + plugin.scope);
  }
  for (const std::string& name : steps.marketplaces) labels.push_back("claude plugin marketplace remove " + name);
  labels.emplace_back(kSignOutLabel);
  labels.emplace_back(kLoginItemLabel);
  labels.emplace_back(kDataLabel);
  return labels;
}

namespace {

// Everything the run will do, before anything is done: the guard check, the run's own scan of
// each chosen project (not the plan the page showed) and Claude Code's listing.
asio::awaitable<Result<RemovalSteps>> prepare_removal(App& app, const std::vector<ProjectChoice>& choices,
                                                      const std::optional<fs::path>& claude) {
  // All paths are checked before the first scan, so a single unguarded one rejects the whole
  // request while nothing has been changed.
  auto scan = [&app, &choices]() -> Result<std::vector<ProjectStep>> {
    const SetupState setup = load_setup(app);
    for (const ProjectChoice& choice : choices) {
      if (std::find(setup.guarded.begin(), setup.guarded.end(), choice.path) == setup.guarded.end()) {
        return tl::unexpected(choice.path + std::string(kNotGuardedRunText));
      }
    }
    std::vector<ProjectStep> out;
    for (const ProjectChoice& choice : choices) {
      ProjectRemovalPlan plan = scan_project_for_removal(choice.path);
      // A project without a .vellomar folder gets no step, but its path still counts as chosen
      // below, so plugins bound to it are uninstalled.
      if (plan.vellomar) out.push_back(ProjectStep{std::move(plan), choice.restore});
    }
    return out;
  };
  Result<std::vector<ProjectStep>> scanned = co_await run_blocking(app.runtime, scan);
  VELLOMAR_CO_TRY(scanned);
  RemovalSteps steps;
  steps.projects = std::move(*scanned);
  std::vector<std::string> chosen;
  for (const ProjectChoice& choice : choices) chosen.push_back(choice.path);
  // Without the claude program the plugin and marketplace lists stay empty, and the run goes on
  // with the other steps.
  if (claude) {
    auto list = [&claude] { return list_claude_extensions(*claude); };
    Result<ClaudeExtensions> found = co_await run_blocking(app.runtime, list);
    VELLOMAR_CO_TRY(found);
    choose_extensions(*found, chosen, steps);
  }
  co_return steps;
}

// The project, plugin and marketplace steps, each a job on the blocking pool.
asio::awaitable<void> run_blocking_steps(App& app, const RemovalSteps& steps, const std::optional<fs::path>& claude,
                                         Progress& progress) {
  // Runs on through all three loops, in the order of step_labels.
  std::size_t index = 0;
  for (const ProjectStep& project : steps.projects) {
    progress.start(index);
    // Capturing the loop variable by reference works because the job is awaited before the loop
    // moves on.
    auto clean = [&project] { return clean_project(project.plan, project.restore); };
    StepOutcome outcome = co_await run_blocking(app.runtime, clean);
    progress.finish(index++, outcome);
  }
  for (const InstalledPlugin& plugin : steps.plugins) {
    progress.start(index);
    // Dereferencing claude is sound here and in the loop below: prepare_removal fills these lists
    // only when it has a value.
    auto uninstall = [&claude, &plugin] { return uninstall_plugin(*claude, plugin); };
    StepOutcome outcome = co_await run_blocking(app.runtime, uninstall);
    progress.finish(index++, outcome);
  }
  for (const std::string& name : steps.marketplaces) {
    progress.start(index);
    auto remove = [&claude, &name] { return remove_marketplace(*claude, name); };
    StepOutcome outcome = co_await run_blocking(app.runtime, remove);
    progress.finish(index++, outcome);
  }
}

}  // namespace

// Errors are returned only while preparing, before any event is sent or anything is removed. Once
// Progress exists, a failure is recorded in its step and the next step still runs.
asio::awaitable<ReplyValue> cmd_uninstall_run(App& app, Args args) {
  auto choices = args.required<std::vector<ProjectChoice>>("choices");
  VELLOMAR_CO_TRY(choices);
  auto find_claude = [] { return which("claude"); };
  const std::optional<fs::path> claude = co_await run_blocking(app.runtime, find_claude);
  Result<RemovalSteps> steps = co_await prepare_removal(app, *choices, claude);
  VELLOMAR_CO_TRY(steps);

  Progress progress(app, step_labels(*steps));
  co_await run_blocking_steps(app, *steps, claude, progress);
  // The first index after the variable steps: with two projects, one plugin and one marketplace it
  // is 4, the sign-out label.
  std::size_t index = steps->projects.size() + steps->plugins.size() + steps->marketplaces.size();

  progress.start(index);
  StepOutcome signed_out = co_await sign_out_step(app);
  progress.finish(index++, signed_out);
  progress.start(index);
  StepOutcome login_item = co_await login_item_step(app);
  progress.finish(index++, login_item);
  progress.start(index);
  auto delete_data = [&app] { return data_step(app); };
  StepOutcome data = co_await run_blocking(app.runtime, delete_data);
  progress.finish(index, data);
  co_return progress.reply();
}

}  // namespace vellomar
