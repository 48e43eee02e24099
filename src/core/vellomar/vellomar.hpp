#pragma once
// Runs of the vellomar command-line tool on a guarded project: found on the program search path,
// else run as the newest published package through npx. `vellomar_init` sets a project up (or
// prints the plan) through run_program; `vellomar_run` runs check, sync, sync dry run or doctor
// and gives the page the exit code and both outputs unchanged. Both are tasks; the runs block a
// pool thread for up to 180 s.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/result.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

inline constexpr std::string_view kCliNotFoundText =
    "Neither `vellomar` nor `npx` was found. Install Node.js, or the Vellomar CLI with Homebrew.";

// The tool to start and the arguments that go before every run's own.
struct ResolvedCli {
  fs::path program;
  std::vector<std::string> prefix;
};

// `vellomar` on the search path; else `npx` with "--yes", "vellomar@latest"; else kCliNotFoundText.
Result<ResolvedCli> resolve_cli();

// The program's file name, a blank, and the arguments joined by blanks.
std::string cli_command_text(const fs::path& program, const std::vector<std::string>& args);

struct CliInitReply {
  bool ok = false;
  std::string command;
  std::string output;  // the non-empty of stdout and stderr, trailing white space removed, joined by "\n"
};

struct CliRunReply {
  std::string action;
  std::string command;
  std::optional<int> exit_code;  // none when a signal ended the tool
  std::string stdout_text;
  std::string stderr_text;
};

// Keys: ok, command, output.
Json to_json(const CliInitReply& reply);
// Keys: action, command, exitCode, stdout, stderr.
Json to_json(const CliRunReply& reply);

// The arguments an action adds after the prefix; none for an action the tool is not run with.
std::optional<std::vector<std::string>> action_arguments(std::string_view action);

// Blocking: `init` (with "--yes" when applying) in the project folder.
Result<CliInitReply> run_cli_init(const std::string& project, bool apply);
// Blocking: one known action in the project folder; records the runs of check and sync.
Result<CliRunReply> run_cli_action(App& app, const std::string& project, const std::string& action);

asio::awaitable<ReplyValue> cmd_vellomar_init(App& app, Args args);
asio::awaitable<ReplyValue> cmd_vellomar_run(App& app, Args args);

// The time limit of every run of the tool: 180 s.
std::chrono::seconds cli_timeout();

namespace testing_seams {
// Shortens the limit, so that tests of a tool that hangs need not wait for it.
void set_cli_timeout(std::chrono::seconds limit);
void reset_cli_timeout();
}  // namespace testing_seams

}  // namespace vellomar
