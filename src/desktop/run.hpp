#pragma once
// The program's entry on the desktop: the single-instance guard, the built-in configuration (on
// a thread of its own), the GTK shell, the handlers, the set-up step and the event loop.
#include <functional>
#include <string>

#include "core/context/app.hpp"
#include "shell/shell.hpp"

namespace vellomar {

// Returns when the event loop ends, with the exit code.
int run();

// What a test build of the program adds around the same start: a wrapper of the command handler
// and a step after the set-up (both optional).
struct RunHooks {
  std::function<bool(App&, shell::CommandCall&)> command;
  std::function<void(App&)> after_setup;
};
int run(const RunHooks& hooks);

}  // namespace vellomar
