/*
 * Takes a page call from JSON text to exactly one reply. The adapter parses the arguments and
 * wraps the shell's callback, the name picks a table row, and that row's quick function runs in
 * place or its task is spawned on the run time. Exceptions from either kind end up as error
 * replies.
 */
#include "core/dispatch/dispatch.hpp"

#include <exception>

namespace vellomar {
namespace {

// Rethrows to get the exception's type back, so `failure` must not be null; the callers pass one
// they have just caught.
ReplyValue failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return reply_error(e.what());
  } catch (...) {
    return reply_error("the command failed unexpectedly");
  }
}

// Arguments and reply are taken by value because the coroutine frame outlives the call that
// spawned it. `def` is only a pointer, so the table must outlive the task.
asio::awaitable<void> run_task(App& app, const CommandDef* def, Args args, Replier reply) {
  ReplyValue result;
  std::exception_ptr failure;
  try {
    result = co_await def->task(app, std::move(args));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) result = failure_text(failure);
  app.shell.post_to_main([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
}

const CommandDef* find_command(std::string_view name, std::span<const CommandDef> table) {
  // Narrow by length first, then compare byte for byte.
  for (const CommandDef& def : table) {
    if (def.name.size() == name.size() && def.name == name) return &def;
  }
  return nullptr;
}

}  // namespace

bool dispatch_command(App& app, CommandCall call, std::span<const CommandDef> table) {
  const CommandDef* def = find_command(call.name, table);
  // Nothing has been sent yet, so the caller is free to answer.
  if (!def) return false;
  Args args(call.name, std::move(call.args));
  if (def->quick) {
    ReplyValue result;
    try {
      result = def->quick(app, args);
    } catch (...) {
      result = failure_text(std::current_exception());
    }
    call.reply(std::move(result));
    return true;
  }
  app.runtime.spawn(run_task(app, def, std::move(args), std::move(call.reply)));
  return true;
}

bool dispatch_command(App& app, CommandCall call) { return dispatch_command(app, std::move(call), command_table()); }

bool dispatch_shell_call(App& app, shell::CommandCall& call) {
  // The callback is copied, not moved, so the caller still holds one when this returns false.
  auto deliver = [reply = call.reply](ReplyValue value) {
    if (value) {
      reply(shell::CommandReply{true, dump_compact(*value)});
    } else {
      reply(shell::CommandReply{false, dump_compact(value.error())});
    }
  };
  Json args;
  if (!call.args_json.empty()) {
    auto parsed = parse_json(call.args_json);
    if (!parsed) {
      // An unknown name wins over broken arguments: false goes back, not an "invalid args" reply.
      if (!find_command(call.name, command_table())) return false;
      deliver(reply_error("invalid args for command `" + call.name + "`: " + parsed.error()));
      return true;
    }
    args = std::move(*parsed);
  }
  return dispatch_command(app, CommandCall{call.name, std::move(args), std::move(deliver)});
}

}  // namespace vellomar
