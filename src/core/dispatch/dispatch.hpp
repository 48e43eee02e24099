#pragma once
// The one entry of the page's commands. dispatch_command matches the name against the command
// table; quick commands run at once on the main thread, every other command starts as a task on
// the run time and replies through the shell's main thread when it ends. The dispatcher never
// waits for a task, and a failure inside a command never ends the process.
#include <span>
#include <string>

#include "core/commands/commands.hpp"

namespace vellomar {

struct CommandCall {
  std::string name;
  Json args;  // null when the caller gave none
  Replier reply;
};

// Main thread. Returns whether a command took the call; when it did, exactly one reply is sent,
// now or later (on the main thread). When it did not, the caller answers command_not_found_text.
bool dispatch_command(App& app, CommandCall call);

// The same over a given table, for tests of the mechanism.
bool dispatch_command(App& app, CommandCall call, std::span<const CommandDef> table);

// Every command the program has, in table order.
std::span<const CommandDef> command_table();

// The shell's text for a name no command has (the command driver answers with it too).
using shell::command_not_found_text;

// Adapts a shell command call (JSON texts) to dispatch_command.
bool dispatch_shell_call(App& app, shell::CommandCall& call);

}  // namespace vellomar
