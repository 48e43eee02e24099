#pragma once
// Claude Code as the program sees it, only through its command-line tool `claude`: finding it and
// its version, the one runner, which takes its caller's allow-list (the free plugin's, the Pro
// plugin's, the removal's), the two JSON listings (`claude plugin list --json`, `claude plugin
// marketplace list --json`), the status of the free plugin and of the Pro plugin, and the
// installer that adds, updates and turns on both with "plugin-install" progress events.
// Commands: startup_checks, pro_plugin_status, install_plugin.
// Everything that runs `claude` blocks: call it from the run time's blocking pool.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/commands/commands.hpp"
#include "core/process/process.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

inline constexpr std::string_view kFreePluginId = "vellomar@vellomar";
inline constexpr std::string_view kFreeMarketplace = "vellomar";
inline constexpr std::string_view kProPluginId = "vellomar-pro@vellomar-pro";
inline constexpr std::string_view kProMarketplace = "vellomar-pro";
// The Pro marketplace's folder inside the resource folder, and what progress labels show instead
// of its full path, so that they never reveal where the program is installed.
inline constexpr std::string_view kProMarketplaceFolder = "pro-marketplace";
inline constexpr std::string_view kProMarketplaceLabel = "<Vellomar Pro>/pro-marketplace";

struct ClaudeStatus {
  bool found = false;
  std::optional<std::string> path;     // as display_path shows it
  std::optional<std::string> version;  // first word of `claude --version`
  std::optional<std::string> error;    // why the version could not be read

  bool operator==(const ClaudeStatus&) const = default;
};

// What `claude plugin list --json` says about one plugin.
struct PluginStatus {
  bool installed = false;
  std::optional<std::string> version;
  bool enabled = false;
  std::optional<std::string> error;  // the list could not be read; then nothing else is set

  bool operator==(const PluginStatus&) const = default;
};

struct StartupChecks {
  SetupState setup;
  ClaudeStatus claude;
  PluginStatus plugin;
};

// One step of a multi-step operation: the payload of "plugin-install" (and of the removal's
// "uninstall-progress").
struct ProgressStep {
  std::uint32_t index = 0;
  std::uint32_t total = 0;
  std::string label;
  std::string state;  // "running", "done" or "failed"
  std::optional<std::string> detail;

  bool operator==(const ProgressStep&) const = default;
};

// Writers in declared key order.
Json to_json(const ClaudeStatus& status);
Json to_json(const PluginStatus& status);
Json to_json(const StartupChecks& checks);
Json to_json(const ProgressStep& step);

using Arguments = std::vector<std::string>;

// "claude " and the arguments joined by single blanks.
std::string claude_label(const Arguments& args);

// The two listings `claude` prints as JSON; every caller's allow-list holds them.
inline const Arguments kPluginListing = {"plugin", "list", "--json"};
inline const Arguments kMarketplaceListing = {"plugin", "marketplace", "list", "--json"};

// The argument lists one caller lets `claude` run: whole lists, compared element by element, or a
// rule for lists that carry ids and scopes taken from Claude Code's own output. Built implicitly
// from either, so a call names its list as it is.
class ClaudeAllowList {
 public:
  ClaudeAllowList(std::vector<Arguments> rows) : m_rows(std::move(rows)) {}
  ClaudeAllowList(bool (*rule)(const Arguments&)) : m_rule(rule) {}
  bool allows(const Arguments& args) const;

 private:
  std::vector<Arguments> m_rows;
  bool (*m_rule)(const Arguments&) = nullptr;
};

// The free plugin's eight argument lists; its marketplace add names the free plugin's source.
std::vector<Arguments> allowed_claude_commands(std::string_view marketplace_source);
// The Pro plugin's: the listings and its installer steps, whose marketplace add names the
// marketplace folder, known only at run time.
std::vector<Arguments> allowed_pro_commands(const fs::path& marketplace_folder);

// The one way `claude` is run: only with an argument list the allow-list holds; any other fails at
// once with "not an allowed claude command: {label}" and nothing is started. No working folder
// unless one is given. An unsuccessful run is a value; require_success makes it a failure.
Result<ProgramOutput> run_claude(const ClaudeAllowList& allowed, const fs::path& claude, const Arguments& args,
                                 std::chrono::seconds timeout,
                                 const std::optional<fs::path>& working_folder = std::nullopt);
// The run, an unsuccessful one turned into the failure of its error_tail.
Result<ProgramOutput> require_success(Result<ProgramOutput> run);

// The text as JSON when it is an array; none otherwise.
std::optional<std::vector<Json>> parse_json_array(std::string_view text);

// The two listings, run through the caller's allow-list with the query limit: a failed or
// unsuccessful run fails with its text, output that is not one JSON array with "`{label}` printed
// output Vellomar Pro doesn’t recognise".
Result<std::vector<Json>> read_plugin_listing(const ClaudeAllowList& allowed, const fs::path& claude);
Result<std::vector<Json>> read_marketplace_listing(const ClaudeAllowList& allowed, const fs::path& claude);
// Whether the marketplace listing names a marketplace.
bool lists_marketplace(const std::vector<Json>& listing, std::string_view name);

PluginStatus read_plugin_status(std::string_view marketplace_source, const fs::path& claude);
PluginStatus read_pro_plugin_status(const fs::path& claude);

std::pair<ClaudeStatus, PluginStatus> check_claude(std::string_view marketplace_source);
std::optional<PluginStatus> check_pro_plugin();

// Emits "plugin-install" with the step (from any thread: it goes through the main thread).
void emit_plugin_install(App& app, const ProgressStep& step);
// Installs, updates and turns on the free plugin, then the Pro plugin from the resource folder.
// The free plugin's version after it, or the failure text.
Result<std::optional<std::string>> install_claude_plugins(App& app);

asio::awaitable<ReplyValue> cmd_startup_checks(App& app, Args args);
asio::awaitable<ReplyValue> cmd_pro_plugin_status(App& app, Args args);
asio::awaitable<ReplyValue> cmd_install_plugin(App& app, Args args);

// The time limits of `claude` runs: 20 s for queries, 120 s for install steps.
std::chrono::seconds claude_query_timeout();
std::chrono::seconds claude_step_timeout();

namespace testing_seams {
// Shortens the two limits, so that tests of a hanging `claude` need not wait for them.
void set_claude_timeouts(std::chrono::seconds query, std::chrono::seconds step);
void reset_claude_timeouts();
}  // namespace testing_seams

}  // namespace vellomar
