/*
 * Starts the vellomar command-line tool in a project folder and turns what it did into replies for
 * the page. The two command coroutines read their arguments, wait for the folder to be accepted,
 * and hand a blocking run to the runtime's pool. That run looks the tool up, puts the launcher's
 * prefix before the action's own arguments, and waits under one shared time limit. A missing tool
 * or a failed start comes back as an error, while a tool that ran and exited non-zero is still a
 * normal reply. Activity is recorded on the pool thread, before the reply becomes JSON.
 */
#include "core/vellomar/vellomar.hpp"

#include <atomic>

#include "core/activity/activity.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/process/process.hpp"
#include "core/projects/projects.hpp"
#include "core/runtime/runtime.hpp"

namespace vellomar {

namespace {

constexpr std::chrono::seconds kCliTimeout{180};
// Pool threads read the limit while another thread may set it, so it is kept as an atomic count of
// seconds.
std::atomic<long long> g_cli_timeout_secs{kCliTimeout.count()};

std::string init_output(const ProgramOutput& run) {
  std::vector<std::string> parts;
  for (const std::string* text : {&run.stdout_text, &run.stderr_text}) {
    // Only the end is trimmed, so leading indentation stays. A stream that trims to nothing is
    // left out, so stdout "done\n" with an empty stderr gives "done" and no stray line feed.
    std::string_view kept = trim_end(*text);
    if (!kept.empty()) parts.emplace_back(kept);
  }
  return join(parts, "\n");
}

// The prefix must come first: through npx, an applied init becomes `--yes vellomar@latest init
// --yes`, where the first --yes is for npx and the last for the tool.
std::vector<std::string> with_prefix(const ResolvedCli& cli, const std::vector<std::string>& own) {
  std::vector<std::string> args = cli.prefix;
  args.insert(args.end(), own.begin(), own.end());
  return args;
}

// What a run of check or sync leaves in the activity log; none for the other actions.
struct RunRecord {
  std::string kind;
  std::string detail;
};

// An exit code of none equals neither 0 nor 1, so such a check falls through to the last text and
// such a sync counts as failed. A dry run has its own action name and leaves no record.
std::optional<RunRecord> run_record(std::string_view action, std::optional<int> exit_code) {
  if (action == "sync") return RunRecord{"vellomar_sync", exit_code == 0 ? "files written" : "refused or failed"};
  if (action == "check") {
    if (exit_code == 0) return RunRecord{"vellomar_check", "in sync"};
    if (exit_code == 1) return RunRecord{"vellomar_check", "drift found"};
    return RunRecord{"vellomar_check", "didn’t finish"};
  }
  return std::nullopt;
}

}  // namespace

std::chrono::seconds cli_timeout() { return std::chrono::seconds(g_cli_timeout_secs.load()); }

Result<ResolvedCli> resolve_cli() {
  if (auto tool = which("vellomar")) return ResolvedCli{*tool, {}};
  if (auto npx = which("npx")) return ResolvedCli{*npx, {"--yes", "vellomar@latest"}};
  return tl::unexpected(std::string(kCliNotFoundText));
}

// This text is for reading, not for running: arguments are not quoted and the program's folder is
// dropped, so /usr/bin/npx shows as `npx`.
std::string cli_command_text(const fs::path& program, const std::vector<std::string>& args) {
  return program.filename().string() + " " + join(args, " ");
}

Json to_json(const CliInitReply& reply) {
  Json out = Json::object();
  out["ok"] = reply.ok;
  out["command"] = reply.command;
  out["output"] = reply.output;
  return out;
}

Json to_json(const CliRunReply& reply) {
  Json out = Json::object();
  out["action"] = reply.action;
  out["command"] = reply.command;
  out["exitCode"] = or_null(reply.exit_code);
  out["stdout"] = reply.stdout_text;
  out["stderr"] = reply.stderr_text;
  return out;
}

// Doubles as the list of known actions. The page's text is only compared here and never becomes an
// argument itself, so a new action needs its own entry.
std::optional<std::vector<std::string>> action_arguments(std::string_view action) {
  if (action == "check") return std::vector<std::string>{"--no-color", "check"};
  if (action == "sync") return std::vector<std::string>{"--no-color", "sync"};
  if (action == "sync-dry-run") return std::vector<std::string>{"--no-color", "sync", "--dry-run"};
  if (action == "doctor") return std::vector<std::string>{"--no-color", "doctor", "--json"};
  return std::nullopt;
}

Result<CliInitReply> run_cli_init(const std::string& project, bool apply) {
  auto cli = resolve_cli();
  VELLOMAR_TRY(cli);
  std::vector<std::string> own = {"init"};
  if (apply) own.emplace_back("--yes");
  std::vector<std::string> args = with_prefix(*cli, own);
  CliInitReply reply;
  reply.command = cli_command_text(cli->program, args);
  auto run = run_program(cli->program.string(), args, RunOptions{fs::path(project), cli_timeout()});
  VELLOMAR_TRY(run);
  reply.ok = run->success;
  reply.output = init_output(*run);
  return reply;
}

Result<CliRunReply> run_cli_action(App& app, const std::string& project, const std::string& action) {
  auto own = action_arguments(action);
  if (!own) return tl::unexpected("unknown action `" + action + "`");
  auto cli = resolve_cli();
  VELLOMAR_TRY(cli);
  std::vector<std::string> args = with_prefix(*cli, *own);
  const std::string command = cli_command_text(cli->program, args);
  // Read once, so that the number in the time-out text is the limit this run really had.
  const auto limit = cli_timeout();
  auto run = run_child(cli->program.string(), args, RunOptions{fs::path(project), limit});
  VELLOMAR_TRY(run);
  // A timed-out run returns before the recording step and so leaves no line in the activity log.
  if (run->timed_out) {
    return tl::unexpected("`" + command + "` timed out after " + std::to_string(limit.count()) + "s and was stopped");
  }
  if (auto record = run_record(action, run->exit_code)) record_activity(app, record->kind, project, record->detail);
  return CliRunReply{action, command, run->exit_code, std::move(run->stdout_text), std::move(run->stderr_text)};
}

asio::awaitable<ReplyValue> cmd_vellomar_init(App& app, Args args) {
  auto path = args.required<std::string>("path");
  VELLOMAR_CO_TRY(path);
  auto apply = args.required<bool>("apply");
  VELLOMAR_CO_TRY(apply);
  auto project = co_await await_guarded_folder(app, *path);
  VELLOMAR_CO_TRY(project);
  // The references point into this coroutine's frame, so the work has to end before the coroutine
  // does; it is awaited just below.
  auto work = [&app, &project, &apply] {
    auto reply = run_cli_init(*project, *apply);
    if (reply && *apply && reply->ok) record_activity(app, "vellomar_init", *project, "created .vellomar/");
    return reply;
  };
  auto reply = co_await run_blocking(app.runtime, work);
  VELLOMAR_CO_TRY(reply);
  co_return to_json(*reply);
}

asio::awaitable<ReplyValue> cmd_vellomar_run(App& app, Args args) {
  auto path = args.required<std::string>("path");
  VELLOMAR_CO_TRY(path);
  auto action = args.required<std::string>("action");
  VELLOMAR_CO_TRY(action);
  auto project = co_await await_guarded_folder(app, *path);
  VELLOMAR_CO_TRY(project);
  // Refuses an unknown action before a pool thread is taken; run_cli_action checks again for
  // callers that reach it directly.
  if (!action_arguments(*action)) co_return reply_error("unknown action `" + *action + "`");
  auto work = [&app, &project, &action] { return run_cli_action(app, *project, *action); };
  auto reply = co_await run_blocking(app.runtime, work);
  VELLOMAR_CO_TRY(reply);
  co_return to_json(*reply);
}

namespace testing_seams {
void set_cli_timeout(std::chrono::seconds limit) { g_cli_timeout_secs.store(limit.count()); }
void reset_cli_timeout() { g_cli_timeout_secs.store(kCliTimeout.count()); }
}  // namespace testing_seams

}  // namespace vellomar
