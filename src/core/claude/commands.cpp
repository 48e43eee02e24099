// The page's Claude Code commands. Each runs its `claude` work on the blocking pool; nothing that
// concerns Claude Code rejects startup_checks or pro_plugin_status, so the page can always show a
// status.
//
// g++ 12 destroys a structured binding of a co_await result twice and mishandles temporaries
// inside a co_await expression, so the work and its result are named locals here.
#include "core/claude/claude.hpp"

namespace vellomar {

asio::awaitable<ReplyValue> cmd_startup_checks(App& app, Args) {
  auto work = [&app] {
    StartupChecks checks;
    checks.setup = load_setup(app);
    std::tie(checks.claude, checks.plugin) = check_claude(app.settings.marketplace_source);
    return checks;
  };
  StartupChecks checks = co_await run_blocking(app.runtime, work);
  co_return to_json(checks);
}

asio::awaitable<ReplyValue> cmd_pro_plugin_status(App& app, Args) {
  auto work = [] { return check_pro_plugin(); };
  std::optional<PluginStatus> status = co_await run_blocking(app.runtime, std::move(work));
  if (!status) co_return Json(nullptr);
  co_return to_json(*status);
}

asio::awaitable<ReplyValue> cmd_install_plugin(App& app, Args) {
  auto work = [&app] { return install_claude_plugins(app); };
  Result<std::optional<std::string>> installed = co_await run_blocking(app.runtime, std::move(work));
  VELLOMAR_CO_TRY(installed);
  if (!*installed) co_return Json(nullptr);
  co_return Json(**installed);
}

}  // namespace vellomar
