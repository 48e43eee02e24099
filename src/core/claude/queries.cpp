// Finding `claude`, the one runner with its allow-lists, and the readers of its two JSON listings.
#include <algorithm>
#include <atomic>

#include "core/base/home.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/claude/claude.hpp"

namespace vellomar {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kQueryTimeout = 20s;
constexpr std::chrono::seconds kStepTimeout = 120s;
// Held as plain second counts in atomics, so blocking-pool threads can read a limit while another
// thread replaces it.
std::atomic<std::int64_t> g_query_timeout{kQueryTimeout.count()};
std::atomic<std::int64_t> g_step_timeout{kStepTimeout.count()};

// A missing key or a value of another type counts as no match, so get_ref is reached only for a
// string; on any other type it would throw.
bool is_text(const Json& object, const char* key, std::string_view want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

PluginStatus status_error(std::string text) {
  PluginStatus status;
  status.error = std::move(text);
  return status;
}

// The first user-scope element with the plugin id, as the listing describes it.
PluginStatus find_plugin(const std::vector<Json>& listing, std::string_view id) {
  // The first match wins and later duplicates are ignored. An entry with the right id but another
  // scope, such as "project", is passed over, so a plugin present only there does not count as
  // installed.
  for (const Json& element : listing) {
    if (!element.is_object() || !is_text(element, "id", id) || !is_text(element, "scope", "user")) continue;
    PluginStatus status;
    status.installed = true;
    // A missing or non-text version leaves the field empty; the plugin still counts as installed.
    auto version = element.find("version");
    if (version != element.end() && version->is_string()) status.version = version->get<std::string>();
    // Only the value false turns a plugin off; a missing key or any other value leaves it on.
    auto enabled = element.find("enabled");
    status.enabled = !(enabled != element.end() && enabled->is_boolean() && !enabled->get<bool>());
    return status;
  }
  // A listing without the plugin is an ordinary answer, not an error. The installer depends on the
  // difference: it stops on an error but plans an install for a plugin that is merely absent.
  return PluginStatus{};
}

PluginStatus read_status(const Result<std::vector<Json>>& listing, std::string_view id) {
  if (!listing) return status_error(listing.error());
  return find_plugin(*listing, id);
}

// "`{}` printed output Vellomar Pro doesn’t recognise"
std::string unrecognised_output_text(const Arguments& args) {
  return "`" + claude_label(args) + "` printed output Vellomar Pro doesn’t recognise";
}

// A refused command, a failed run and unreadable output all come back as error text, so callers
// have one failure path. The time limit is read afresh on each call.
Result<std::vector<Json>> read_listing(const ClaudeAllowList& allowed, const fs::path& claude, const Arguments& args) {
  auto run = require_success(run_claude(allowed, claude, args, claude_query_timeout()));
  VELLOMAR_TRY(run);
  auto listing = parse_json_array(run->stdout_text);
  if (!listing) return tl::unexpected(unrecognised_output_text(args));
  return std::move(*listing);
}

// The first whitespace-separated word, none when there is none.
std::optional<std::string> first_word(std::string_view text) {
  std::string_view rest = trim(text);
  if (rest.empty()) return std::nullopt;
  // For "1.2.3 (x)" the end is 5 and the result "1.2.3". With a single word find_first_of gives
  // npos, and substr then takes the whole rest.
  std::size_t end = rest.find_first_of(" \t\n\v\f\r");
  return std::string(rest.substr(0, end));
}

}  // namespace

std::chrono::seconds claude_query_timeout() { return std::chrono::seconds(g_query_timeout.load()); }
std::chrono::seconds claude_step_timeout() { return std::chrono::seconds(g_step_timeout.load()); }

namespace testing_seams {
// The new limits hold for the whole process until they are reset. The two stores are separate, so
// a concurrent reader may see one new limit beside one old.
void set_claude_timeouts(std::chrono::seconds query, std::chrono::seconds step) {
  g_query_timeout = query.count();
  g_step_timeout = step.count();
}
void reset_claude_timeouts() { set_claude_timeouts(kQueryTimeout, kStepTimeout); }
}  // namespace testing_seams

Json to_json(const ClaudeStatus& status) {
  Json out = Json::object();
  out["found"] = status.found;
  out["path"] = or_null(status.path);
  out["version"] = or_null(status.version);
  out["error"] = or_null(status.error);
  return out;
}

Json to_json(const PluginStatus& status) {
  Json out = Json::object();
  out["installed"] = status.installed;
  out["version"] = or_null(status.version);
  out["enabled"] = status.enabled;
  out["error"] = or_null(status.error);
  return out;
}

Json to_json(const StartupChecks& checks) {
  Json out = Json::object();
  out["setup"] = to_json(checks.setup);
  out["claude"] = to_json(checks.claude);
  out["plugin"] = to_json(checks.plugin);
  return out;
}

// Joins with single spaces and no quoting, so {"plugin", "list"} reads "claude plugin list". The
// text is for labels and messages; the process gets the argument list itself.
std::string claude_label(const Arguments& args) {
  std::string label = "claude";
  for (const auto& arg : args) label += " " + arg;
  return label;
}

// Without a rule that accepts it, a command must equal a whole row, with the same arguments in the
// same order. A row's prefix, or a row with one argument more, is refused.
bool ClaudeAllowList::allows(const Arguments& args) const {
  if (m_rule && m_rule(args)) return true;
  return std::find(m_rows.begin(), m_rows.end(), args) != m_rows.end();
}

Result<ProgramOutput> run_claude(const ClaudeAllowList& allowed, const fs::path& claude, const Arguments& args,
                                 std::chrono::seconds timeout, const std::optional<fs::path>& working_folder) {
  // The check comes before any process is started, so a refused command has no effect beyond its
  // error text.
  if (!allowed.allows(args)) return tl::unexpected("not an allowed claude command: " + claude_label(args));
  return run_program(claude.string(), args, RunOptions{working_folder, timeout});
}

Result<ProgramOutput> require_success(Result<ProgramOutput> run) {
  // Only a run that took place but did not succeed is turned into an error here; a run that
  // already failed passes through with its own text.
  if (run && !run->success) return tl::unexpected(error_tail(*run));
  return run;
}

std::optional<std::vector<Json>> parse_json_array(std::string_view text) {
  auto parsed = parse_json(text);
  // Valid JSON of another shape, such as an object, is refused like broken text. An empty array is
  // accepted and gives an empty vector, which callers read as nothing listed.
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::vector<Json>(parsed->begin(), parsed->end());
}

Result<std::vector<Json>> read_plugin_listing(const ClaudeAllowList& allowed, const fs::path& claude) {
  return read_listing(allowed, claude, kPluginListing);
}

Result<std::vector<Json>> read_marketplace_listing(const ClaudeAllowList& allowed, const fs::path& claude) {
  return read_listing(allowed, claude, kMarketplaceListing);
}

// Elements that are not objects are skipped, and scope plays no part here, unlike in find_plugin.
bool lists_marketplace(const std::vector<Json>& listing, std::string_view name) {
  return std::any_of(listing.begin(), listing.end(),
                     [name](const Json& element) { return element.is_object() && is_text(element, "name", name); });
}

PluginStatus read_plugin_status(std::string_view marketplace_source, const fs::path& claude) {
  return read_status(read_plugin_listing(allowed_claude_commands(marketplace_source), claude), kFreePluginId);
}

// The Pro plugin's status is asked where its marketplace folder is not known: only the listing runs.
PluginStatus read_pro_plugin_status(const fs::path& claude) {
  return read_status(read_plugin_listing(std::vector<Arguments>{kPluginListing}, claude), kProPluginId);
}

std::pair<ClaudeStatus, PluginStatus> check_claude(std::string_view marketplace_source) {
  auto claude = which("claude");
  if (!claude) return {ClaudeStatus{}, PluginStatus{}};
  ClaudeStatus status;
  status.found = true;
  status.path = display_path(claude->string());
  auto run = require_success(
      run_claude(allowed_claude_commands(marketplace_source), *claude, {"--version"}, claude_query_timeout()));
  // A failed version query fills only the error: found and path stay set, and the plugin listing
  // below is still asked for.
  if (run)
    status.version = first_word(run->stdout_text);
  else
    status.error = run.error();
  return {std::move(status), read_plugin_status(marketplace_source, *claude)};
}

// None means only that `claude` was not found. A listing that fails still gives a status, with its
// error set.
std::optional<PluginStatus> check_pro_plugin() {
  auto claude = which("claude");
  if (!claude) return std::nullopt;
  return read_pro_plugin_status(*claude);
}

}  // namespace vellomar
