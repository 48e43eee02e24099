#pragma once
// The status-bar item's click and menu handlers, the window-event listener, and the window
// positioner that places the panel under the item from the item's last known rectangle.
#include <optional>
#include <string>

#include "core/context/app.hpp"
#include "shell/shell.hpp"

namespace vellomar {

// The status-bar menu's item ids: tray_spec builds the menu with them, on_tray_menu_event
// answers them.
namespace menu_id {
inline constexpr const char* kOpen = "open";
inline constexpr const char* kAddProject = "add-project";
inline constexpr const char* kSearch = "search";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kQuit = "quit";
}  // namespace menu_id

// Keeps the last rectangle of the status-bar item it was given (none at start) and places a
// window centred under it. Linux panels sit at the top or the bottom of a screen: when the shell
// knows the item's monitor, the window goes just below an item in the upper half of the monitor,
// else just above it, kept inside the monitor's work area; without monitor information its top
// goes to the item's top.
class Positioner {
 public:
  void set_tray_rect(const shell::ScreenRect& rect) { m_rect = rect; }
  const std::optional<shell::ScreenRect>& tray_rect() const { return m_rect; }

  // Moves the window to the tray-bottom-centre place; refuses when no rectangle is stored yet.
  shell::Status move_to_tray_bottom_center(App& app, const std::string& window) const;

 private:
  std::optional<shell::ScreenRect> m_rect;
};

// Where the window's top-left corner goes, in physical pixels.
struct WindowPlace {
  int x = 0;
  int y = 0;
};
WindowPlace tray_bottom_center(const shell::ScreenRect& item, shell::PhysicalSize window,
                               const std::optional<shell::MonitorArea>& monitor);

// Every event but a double click stores the item's rectangle; a released left click toggles
// the panel `menubar` (visible: hidden; else placed under the item and brought to the front).
void on_tray_icon_event(App& app, Positioner& positioner, const shell::TrayEvent& event);
// open, add-project, search, settings, quit; other ids do nothing.
void on_tray_menu_event(App& app, const std::string& id);
// Closing `main` only hides it; `menubar` hides when it loses focus.
void on_window_event(App& app, const std::string& window, shell::WindowEvent& event);
// A second launch: the running copy brings `main` forward.
void on_second_instance(App& app);

}  // namespace vellomar
