/*
 * Describes the two windows and the status-bar item to the shell, builds them in the setup step,
 * and answers the shell's run events. Both window specs take their script from start_script, with
 * the same route they carry in start_route. setup_app launches the service before anything is
 * built and stops at the first step that fails, without undoing the earlier ones.
 */
#include "app/app.hpp"

#include "app/start_route.hpp"
#include "app/tray.hpp"
#include "core/base/json.hpp"
#include "core/context/build_settings.hpp"
#include "core/process/process.hpp"
#include "core/service/service.hpp"
#include "core/windows/windows.hpp"

namespace vellomar {

namespace {
// The platform name the page is told; it decides the page's wording for this desktop.
constexpr const char* kPlatform = "linux";
constexpr const char* kTitle = "Vellomar Pro";
}  // namespace

std::string start_script(const std::string& route) {
  // The marker and platform go between single quotes as they are, so neither may hold a quote or a
  // backslash; the route passes through quoted_literal instead. A page that already has a hash,
  // say #/settings, keeps it.
  return std::string("document.documentElement.dataset.runtime='") + build::kRuntimeMarker +
         "';document.documentElement.dataset.platform='" + kPlatform +
         "';if (!location.hash) location.hash=" + quoted_literal(route) + ";";
}

shell::WindowSpec main_window_spec() {
  shell::WindowSpec spec;
  spec.label = kMainWindow;
  spec.title = kTitle;
  spec.inner_size = {1440, 900};
  spec.min_inner_size = shell::LogicalSize{1100, 720};
  spec.transparent = true;
  spec.start_route = kStartRoute;
  spec.start_script = start_script(spec.start_route);
  return spec;
}

shell::WindowSpec panel_window_spec() {
  shell::WindowSpec spec;
  spec.label = kPanelWindow;
  spec.title = kTitle;
  spec.inner_size = {420, 640};
  spec.resizable = false;
  // Starts hidden; a click on the status-bar item places it and brings it to the front.
  spec.visible = false;
  spec.transparent = true;
  spec.decorated = false;
  spec.always_on_top = true;
  spec.start_route = "#/menubar";
  spec.start_script = start_script(spec.start_route);
  return spec;
}

shell::TraySpec tray_spec() {
  using shell::MenuEntry;
  shell::TraySpec spec;
  spec.id = "main";
  spec.tooltip = kTitle;
  spec.default_icon = true;
  // An id without a branch in on_tray_menu_event would give an entry that does nothing.
  spec.menu = {
      MenuEntry::item(menu_id::kOpen, "Open Vellomar Pro", "CmdOrCtrl+O"),
      MenuEntry::separator_line(),
      MenuEntry::item(menu_id::kAddProject, "Add Project…", "CmdOrCtrl+N"),
      MenuEntry::item(menu_id::kSearch, "Search or run…", "CmdOrCtrl+K"),
      MenuEntry::item(menu_id::kSettings, "Settings…", "CmdOrCtrl+,"),
      MenuEntry::separator_line(),
      MenuEntry::item(menu_id::kQuit, "Quit Vellomar Pro", "CmdOrCtrl+Q"),
  };
  return spec;
}

shell::Status setup_app(App& app) {
  launch_service(app);
  if (auto built = app.shell.build_window(main_window_spec()); !built) return built;
  if (auto built = app.shell.build_window(panel_window_spec()); !built) return built;
  return app.shell.build_tray(tray_spec());
}

void on_run_event(App& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::Reopen:
      show_main_window(app);
      break;
    case shell::RunEvent::Exit:
      // A quit does not wait out the time limits of the programs that commands are running.
      stop_children();
      run_exit_handling(app);
      break;
  }
}

}  // namespace vellomar
