/*
 * Turns status-bar, menu and window events into showing, hiding or placing the main window and the
 * panel. The Positioner links the events: on_tray_icon_event stores the item's rectangle in it
 * first, and the placement then computes the panel's corner from that rectangle. Failures to hide
 * or place a window are logged and go no further.
 */
#include "app/tray.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/log.hpp"
#include "core/base/result.hpp"
#include "core/windows/windows.hpp"

namespace vellomar {

namespace {

// Keeps [start, start + length) inside [low, low + room) where it fits; a window larger than the
// room keeps its start at the low edge.
double clamp_into(double start, double length, double low, double room) {
  // The highest start that still fits: low 0, room 1000 and length 420 give 580, so a start of 700
  // becomes 580. With length 1200 it is -200, below low, and std::clamp must not be called with
  // reversed bounds.
  double high = low + room - length;
  if (high < low) return low;
  return std::clamp(start, low, high);
}

}  // namespace

// Example: a 24 x 24 item at (1800, 0) on a 1920 x 1080 screen whose work area starts at y 24, and
// a 420 x 640 window. Centring gives x 1602, clamped to 1500; the item's middle, 12, is above 540,
// so y is 24. With the item at y 1056 the window goes above it, at 416.
WindowPlace tray_bottom_center(const shell::ScreenRect& item, shell::PhysicalSize window,
                               const std::optional<shell::MonitorArea>& monitor) {
  double x = item.x + item.width / 2 - window.width / 2.0;
  double y = item.y;
  if (monitor) {
    const shell::ScreenRect& screen = monitor->bounds;
    bool upper_half = item.y + item.height / 2 < screen.y + screen.height / 2;
    y = upper_half ? item.y + item.height : item.y - window.height;
    const shell::ScreenRect& work = monitor->work_area;
    x = clamp_into(x, window.width, work.x, work.width);
    y = clamp_into(y, window.height, work.y, work.height);
  }
  return WindowPlace{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

shell::Status Positioner::move_to_tray_bottom_center(App& app, const std::string& window) const {
  if (!m_rect) return tl::unexpected(std::string("the status-bar item's position is not known yet"));
  auto size = app.shell.outer_size(window);
  VELLOMAR_TRY(size);
  std::optional<shell::MonitorArea> monitor;
  // A failed monitor lookup is no error: the placement goes on without clamping.
  if (auto found = app.shell.monitor_at(m_rect->x + m_rect->width / 2, m_rect->y + m_rect->height / 2)) {
    monitor = *found;
  }
  WindowPlace place = tray_bottom_center(*m_rect, *size, monitor);
  return app.shell.move(window, place.x, place.y);
}

void on_tray_icon_event(App& app, Positioner& positioner, const shell::TrayEvent& event) {
  if (event.kind != shell::TrayEventKind::DoubleClick) positioner.set_tray_rect(event.rect);
  bool released_left_click = event.kind == shell::TrayEventKind::Click && event.button == shell::MouseButton::Left &&
                             event.state == shell::ButtonState::Up;
  // Acting on the release alone makes a press and its release toggle the panel once.
  if (!released_left_click || !app.shell.has_window(kPanelWindow)) return;
  auto visible = app.shell.is_visible(kPanelWindow);
  // When visibility cannot be read, the panel is treated as hidden and shown.
  if (visible && *visible) {
    log_if_failed("hiding the panel", app.shell.hide(kPanelWindow));
    return;
  }
  log_if_failed("placing the panel", positioner.move_to_tray_bottom_center(app, kPanelWindow));
  bring_to_front(app, kPanelWindow);
}

void on_tray_menu_event(App& app, const std::string& id) {
  if (id == menu_id::kOpen) {
    show_main_window(app);
  } else if (id == menu_id::kAddProject) {
    open_main_at_route(app, "#/add-project");
  } else if (id == menu_id::kSearch) {
    open_main_at_route(app, "#/search");
  } else if (id == menu_id::kSettings) {
    open_main_at_route(app, "#/settings");
  } else if (id == menu_id::kQuit) {
    app.shell.exit(0);
  }
}

void on_window_event(App& app, const std::string& window, shell::WindowEvent& event) {
  if (window == kMainWindow && event.kind == shell::WindowEventKind::CloseRequested) {
    // Set on the caller's event, this keeps the window alive so that show_main_window can bring it
    // back later.
    event.prevent_close = true;
    log_if_failed("hiding the main window", app.shell.hide(kMainWindow));
  } else if (window == kPanelWindow && event.kind == shell::WindowEventKind::FocusLost) {
    log_if_failed("hiding the panel", app.shell.hide(kPanelWindow));
  }
}

void on_second_instance(App& app) { show_main_window(app); }

}  // namespace vellomar
