#pragma once
// Start-up and wiring: the two windows and their start scripts, the status-bar menu, the setup
// step and the run events. Everything here works on the shell interface only.
#include <string>

#include "core/context/app.hpp"
#include "shell/shell.hpp"

namespace vellomar {

// The start script of a window: the runtime marker, the platform name and the start route
// when the page has none.
std::string start_script(const std::string& route);

shell::WindowSpec main_window_spec();
shell::WindowSpec panel_window_spec();
// The status-bar item: its menu, tooltip, and the default window icon of the built-in
// configuration as its icon.
shell::TraySpec tray_spec();

// The shell's setup step: starts the hook service on the run time, then builds main, menubar,
// the menu and the status-bar item. The first failure ends it with that error.
shell::Status setup_app(App& app);

// Reopen shows main; exit runs the program's exit handling.
void on_run_event(App& app, shell::RunEvent event);

}  // namespace vellomar
