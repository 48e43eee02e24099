/*
 * Drives the main and panel windows through the shell interface and keeps the steps to run when
 * the program ends. A failed window call does not stop the calls after it, and callers get no
 * error from it. Exit steps are registered under a lock and later run in the order they were
 * added.
 */
#include "core/windows/windows.hpp"
#include "core/base/log.hpp"

#include <mutex>
#include <vector>

namespace vellomar {

void bring_to_front(App& app, const std::string& window) {
  log_if_failed("unminimizing " + window, app.shell.unminimize(window));
  log_if_failed("showing " + window, app.shell.show(window));
  log_if_failed("focusing " + window, app.shell.focus(window));
}

void show_main_window(App& app) {
  if (app.shell.has_window(kMainWindow)) bring_to_front(app, kMainWindow);
}

void open_main_at_route(App& app, const std::string& route) {
  if (!app.shell.has_window(kMainWindow)) return;
  log_if_failed("opening " + route, app.shell.eval(kMainWindow, "location.hash = " + quoted_literal(route)));
  bring_to_front(app, kMainWindow);
}

namespace {
std::mutex g_exit_lock;
std::vector<std::function<void(App&)>>& exit_steps() {
  // Created on first use, so a step can be added even during another file's static initialisation.
  static std::vector<std::function<void(App&)>> steps;
  return steps;
}
}  // namespace

void add_exit_step(std::function<void(App&)> step) {
  std::lock_guard lock(g_exit_lock);
  exit_steps().push_back(std::move(step));
}

void run_exit_handling(App& app) {
  std::vector<std::function<void(App&)>> steps;
  {
    std::lock_guard lock(g_exit_lock);
    // Copied so that the lock is free while the steps run: a step that calls add_exit_step would
    // otherwise deadlock. What it adds is not part of this pass.
    steps = exit_steps();
  }
  for (auto& step : steps) step(app);
}

ReplyValue cmd_open_in_main(App& app, const Args& args) {
  auto route = args.required<std::string>("route");
  VELLOMAR_TRY(route);
  if (route->size() >= 2 && route->starts_with("#/")) {
    if (app.shell.has_window(kPanelWindow)) log_if_failed("hiding the panel", app.shell.hide(kPanelWindow));
    open_main_at_route(app, *route);
  }
  return reply_null();
}

ReplyValue cmd_quit_app(App& app, const Args&) {
  app.shell.exit(0);
  return reply_null();
}

}  // namespace vellomar
