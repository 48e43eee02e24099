/*
 * Checks page-sent paths against the guarded list, describes folders as summary records, and
 * answers the page's commands to discover, pick and open folders. Each guard check loads the setup
 * afresh, so no state is kept between calls. Discovering and picking work on folders that need not
 * be guarded yet: they gather summaries on the blocking pool and turn them into JSON afterwards.
 * Opening asks the guard first and runs on the calling thread.
 */
#include <algorithm>
#include <map>
#include <system_error>

#include "core/base/folders.hpp"
#include "core/base/home.hpp"
#include "core/base/inside.hpp"
#include "core/base/members.hpp"
#include "core/base/text.hpp"
#include "core/context/main_thread.hpp"
#include "core/projects/projects.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

constexpr const char* kPickFolderTitle = "Choose a project folder";
// Claude Code's own record of its folders; it keeps every folder's settings and history there,
// so it is let grow large before it reads as unreadable.
constexpr std::size_t kClaudeJsonCap = 64u << 20;

// Claude Code records its last start in a folder as milliseconds since the epoch.
std::optional<std::uint64_t> last_start_secs(const Json& record) {
  const Json* millis = json_member(record, "lastStartTime");
  if (!millis) return std::nullopt;
  // Whole seconds, rounded down: 1999 gives 1.
  if (millis->is_number_unsigned()) return millis->get<std::uint64_t>() / 1000;
  // The sign is tested before the cast, as -1 would otherwise wrap to a huge date and sort as the
  // newest. A negative, fractional or textual value gives none, so the folder is listed as
  // undated.
  if (millis->is_number_integer() && millis->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(millis->get<std::int64_t>()) / 1000;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> require_guarded(App& app, std::string_view path) {
  const SetupState setup = load_setup(app);
  if (std::find(setup.guarded.begin(), setup.guarded.end(), path) == setup.guarded.end()) {
    return tl::unexpected(std::string(kNotGuardedText));
  }
  return std::string(path);
}

Result<std::string> require_guarded_folder(App& app, std::string_view path) {
  auto guarded = require_guarded(app, path);
  if (!guarded) return guarded;
  // The list is asked before the disk, so a path outside it gets the same answer whether or not
  // the folder exists.
  if (!is_folder(*guarded)) return tl::unexpected(std::string(kFolderGoneText));
  return guarded;
}

asio::awaitable<Result<std::string>> await_guarded(App& app, const std::string& path) {
  auto check = [&app, &path] { return require_guarded(app, path); };
  co_return co_await run_blocking(app.runtime, check);
}

asio::awaitable<Result<std::string>> await_guarded_folder(App& app, const std::string& path) {
  auto check = [&app, &path] { return require_guarded_folder(app, path); };
  co_return co_await run_blocking(app.runtime, check);
}

std::string project_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::string(path);
  std::string_view last = parts.back();
  // "/srv/app/" gives "app", while "/srv/.." comes back whole because ".." names no folder.
  if (last == "/" || last == "." || last == "..") return std::string(path);
  return std::string(last);
}

ProjectSummary project_summary(std::string_view path, std::optional<std::uint64_t> last_used) {
  const fs::path folder{std::string(path)};
  ProjectSummary summary;
  summary.path = std::string(path);
  summary.display = display_path(path);
  summary.name = project_name(path);
  summary.git = stat_within(folder, folder / ".git").has_value();
  summary.vellomar = is_folder_within(folder, vellomar_folder(folder));
  summary.last_used = last_used;
  return summary;
}

Json to_json(const ProjectSummary& summary) {
  Json out = Json::object();
  out["path"] = summary.path;
  out["display"] = summary.display;
  out["name"] = summary.name;
  out["git"] = summary.git;
  out["vellomar"] = summary.vellomar;
  out["lastUsed"] = or_null(summary.last_used);
  return out;
}

std::optional<ProjectSummary> discovered_project(std::string_view home, std::string_view key, const Json& value) {
  auto parts = path_components(key);
  if (parts.empty() || (parts.size() == 1 && parts.front() == "/")) return std::nullopt;
  if (parts == path_components(home)) return std::nullopt;
  // The disk is asked last, once the tests on the text alone have passed. A recorded folder that
  // has since been deleted drops out here.
  if (!is_folder(fs::path(std::string(key)))) return std::nullopt;
  return project_summary(key, last_start_secs(value));
}

std::vector<ProjectSummary> discover_projects() {
  auto home = home_folder();
  if (!home) return {};
  auto text = read_regular_text_file(fs::path(*home) / ".claude.json", kClaudeJsonCap);
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed) return {};
  const Json* projects = json_member(*parsed, "projects");
  if (!projects || !projects->is_object()) return {};

  // Keys in ascending byte order; a key written twice counts once, with its last value.
  std::map<std::string, const Json*> by_key;
  // The map points into `parsed`, which must stay alive and unchanged until the summaries are
  // built.
  for (const auto& [key, value] : projects->items()) by_key[key] = &value;

  std::vector<ProjectSummary> found;
  for (const auto& [key, value] : by_key) {
    if (auto summary = discovered_project(*home, key, *value)) found.push_back(std::move(*summary));
  }
  // The first test leaves both dates set or both missing, so the second may read b's date after
  // testing a's alone. Starts in the same second go by name, and equal names keep the map's path
  // order because the sort is stable.
  std::stable_sort(found.begin(), found.end(), [](const ProjectSummary& a, const ProjectSummary& b) {
    if (a.last_used.has_value() != b.last_used.has_value()) return a.last_used.has_value();
    if (a.last_used && *a.last_used != *b.last_used) return *a.last_used > *b.last_used;
    return a.name < b.name;
  });
  return found;
}

asio::awaitable<ReplyValue> cmd_discover_projects(App& app, Args) {
  auto found = co_await run_blocking(app.runtime, [] { return discover_projects(); });
  Json out = Json::array();
  for (const auto& summary : found) out.push_back(to_json(summary));
  co_return out;
}

asio::awaitable<ReplyValue> cmd_pick_folder(App& app, Args) {
  // The dialog lives on the main thread; the task only waits for its answer.
  auto picked =
      co_await on_main<std::optional<std::string>>(app, [&app](std::function<void(std::optional<std::string>)> done) {
        app.shell.pick_folder(kPickFolderTitle, std::move(done));
      });
  if (!picked) co_return reply_null();
  // The dialog hands back a location that is not on this computer (a network address) as it is.
  if (!picked->starts_with('/')) co_return reply_error("couldn’t turn " + *picked + " into a folder path");
  // The path moves into the closure, so `picked` must not be read after this. No date is passed,
  // so the summary has no last use even for a folder Claude Code has opened.
  auto summarise = [path = std::move(*picked)] { return project_summary(path); };
  auto summary = co_await run_blocking(app.runtime, std::move(summarise));
  co_return to_json(summary);
}

ReplyValue cmd_project_open(App& app, const Args& args) {
  auto path = args.required<std::string>("path");
  VELLOMAR_TRY(path);
  auto how = args.required<std::string>("how");
  VELLOMAR_TRY(how);
  // The guard comes before the action is looked at: an unguarded path with an unknown `how` gets
  // the guard's text.
  auto folder = require_guarded_folder(app, *path);
  VELLOMAR_TRY(folder);

  shell::Status opened;
  if (*how == "terminal") {
    opened = app.shell.open_terminal(*folder);
  } else if (*how == "reveal") {
    std::error_code ec;
    // Links are resolved for the reveal alone; the terminal gets the path as it is guarded. The
    // folder can vanish after the guard's check, and that failure is answered with the system's
    // text.
    fs::path canonical = fs::canonical(*folder, ec);
    if (ec) return reply_error(os_error_text(ec));
    opened = app.shell.reveal(canonical);
  } else {
    return reply_error("unknown action `" + *how + "`");
  }
  VELLOMAR_TRY(opened);
  return reply_null();
}

}  // namespace vellomar
