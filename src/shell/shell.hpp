#pragma once
// The window shell as the rest of the program sees it: windows with web views, the status-bar
// item and its menu, events to the pages, the main thread, the platform folders, the login item,
// the folder picker and the opener. Plain C++ types only; `gtk/` implements it for the desktop,
// `fake/` in memory for tests and the command driver.
//
// Thread affinity: post_to_main and the folder queries may be called from any thread; every
// other operation is main-thread only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace vellomar::shell {

namespace fs = std::filesystem;

using vellomar::Status;

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  int width = 0;
  int height = 0;
};
// A rectangle on the screen in physical pixels.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool transparent = false;
  bool always_on_top = false;
  std::string start_route;   // "#/launch"
  std::string start_script;  // runs before the page's own scripts, main frame only
};

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+O"
  static MenuEntry item(std::string id, std::string text, std::string accelerator) {
    return MenuEntry{false, std::move(id), std::move(text), std::move(accelerator)};
  }
  static MenuEntry separator_line() { return MenuEntry{true, {}, {}, {}}; }
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::optional<fs::path> icon;
  bool default_icon = false;    // no `icon` given: the shell's default window icon, when it has one
  std::vector<MenuEntry> menu;  // opens on a right click; a left click is the program's
};

// A monitor in physical pixels: its whole area and the part that panels and docks leave free.
struct MonitorArea {
  ScreenRect bounds;
  ScreenRect work_area;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  ScreenRect rect;  // the item's rectangle on the screen
};

enum class WindowEventKind { CloseRequested, FocusGained, FocusLost, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool prevent_close = false;  // set by the listener on CloseRequested
};

enum class RunEvent { Reopen, Exit };

// One call of a program command from a page: the name, the arguments as JSON text, and the
// reply channel, which takes exactly one reply.
struct CommandReply {
  bool ok = true;
  std::string json;  // the value on success, the error value (a JSON text or object) on failure
};
struct CommandCall {
  std::string window;
  std::string name;
  std::string args_json;
  std::function<void(CommandReply)> reply;
};

// The shell's texts: the reply to a command that no handler took, and the failure of a window
// operation on a label that names no window.
inline std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }
inline constexpr const char* kWindowNotFound = "window not found";

// What the program registers with the shell before the event loop runs.
struct Handlers {
  // Returns whether the call was taken; when not, the shell replies command_not_found_text.
  std::function<bool(CommandCall&)> command;
  std::function<void(const TrayEvent&)> tray_event;
  std::function<void(const std::string& menu_id)> menu_event;
  std::function<void(const std::string& window, WindowEvent&)> window_event;
  std::function<void(RunEvent)> run_event;
  std::function<void()> second_instance;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_handlers(Handlers handlers) = 0;

  // Windows, found by label.
  virtual Status build_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Status move(const std::string& label, int x, int y) = 0;  // physical pixels
  virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  virtual Status eval(const std::string& label, const std::string& script) = 0;

  // The status-bar item with its menu.
  virtual Status build_tray(const TraySpec& spec) = 0;

  // The monitor that holds the point (physical pixels), for placing the panel near the item.
  virtual Result<MonitorArea> monitor_at(double x, double y) {
    (void)x;
    (void)y;
    return tl::unexpected(std::string("no monitor information"));
  }

  // An event to every page; the payload is a JSON text that the page receives as data.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Ends the event loop with the exit code after the exit run event.
  virtual void exit(int code) = 0;

  // Any thread: runs `fn` on the main thread, in order.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Any thread: the platform folders.
  virtual Result<fs::path> app_data_folder() = 0;
  virtual Result<fs::path> resource_folder() = 0;
  virtual Result<fs::path> download_folder() = 0;

  // The login item (opens the program at login).
  virtual Result<bool> login_item_enabled() = 0;
  virtual Status set_login_item(bool on) = 0;

  // The native folder picker; `done` runs on the main thread with the folder, or none on cancel.
  virtual void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;

  // The opener.
  virtual Status reveal(const fs::path& path) = 0;
  virtual Status open_terminal(const fs::path& folder) = 0;
};

}  // namespace vellomar::shell
