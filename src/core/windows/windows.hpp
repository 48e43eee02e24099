#pragma once
// Window routines on the shell interface that commands, the status-bar handlers and start-up
// share, the program's exit handling, and the commands open_in_main and quit_app.
#include <functional>
#include <string>

#include "core/commands/commands.hpp"

namespace vellomar {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kPanelWindow = "menubar";

// Unminimize, show, focus, in this order; each step's failure is ignored.
void bring_to_front(App& app, const std::string& window);
// bring_to_front on `main` when it exists.
void show_main_window(App& app);
// Sets the page fragment of `main` to the route (as data, never as code) and brings it forward.
void open_main_at_route(App& app, const std::string& route);

// What runs when the program ends (the exit run event, or the end of the command driver's
// input). Areas that own something to clean up register it once at start-up.
void add_exit_step(std::function<void(App&)> step);
void run_exit_handling(App& app);

ReplyValue cmd_open_in_main(App& app, const Args& args);
ReplyValue cmd_quit_app(App& app, const Args& args);

}  // namespace vellomar
