#pragma once
// What the files of the GTK backend share: the shell's state, a window with its web view and its
// page's bridge state, and the few helpers more than one of them needs. Each file does one job:
// gtk_shell.cpp the shell's life and its main loop, scheme.cpp the page scheme, bridge.cpp the
// page bridge (messages, replies, events), windows.cpp the windows, tray.cpp the status-bar item's
// menu and its X11 tray icon, status_item.cpp the item on the session bus, opener.cpp the opener,
// folders.cpp the folders, the login item and the picker. Included by those files only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"

namespace vellomar::shell {

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree<char>>;

// One reference to a GObject, released when its holder goes, so that no way out of a scope
// leaks it or releases it twice. It holds only references that are ours to release: a floating
// widget that a container sinks, or a reference that GTK takes for itself, is not held here.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// The script-message channel of the bridge; the bridge script posts to the handler of this name.
inline constexpr const char* kMessageChannel = "vellomar";

// Whether the address is a page of our own scheme and origin (scheme.cpp).
bool is_our_page(const char* uri);

// A link that a page's user followed to an address that is not ours: web and mail addresses go
// to the desktop's opener, every other kind nowhere (opener.cpp).
void open_outside_link(const char* uri);

// One window with its web view and the page's bridge state.
struct PageWindow {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GRef<WebKitUserContentManager> content;  // released after the window (destroy_window)
  bool show_at_start = false;
  // Calls the program has not answered yet, failed when the page goes away. The reply is let go
  // before the context it answers in.
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
  };
  using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;
  struct Pending {
    GRef<JSCContext> context;
    ReplyRef reply;
  };
  std::map<std::uint64_t, Pending> pending;
  std::uint64_t next_call = 1;
  std::set<std::string> listening;
  // When the page's web process ended lately (monotonic microseconds), for the give-up rule.
  std::deque<gint64> process_ends;
  // A drop-down panel made a surface of the compositor's layer shell (Wayland): placed by anchors and
  // margins on one output, not by moves (place_layer).
  bool layer = false;
};

// The free area of the current desktop on DISPLAY's X server, as its window manager tells it
// (_NET_WORKAREA), or none; whether the session is KDE Plasma's (XDG_CURRENT_DESKTOP) (work_area.cpp).
std::optional<GdkRectangle> x11_work_area();
bool desktop_is_plasma();

struct GtkShell::Impl {
  GtkShellOptions options;
  Handlers handlers;
  // The references below are released in the shell's destructor, in its order.
  GRef<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<PageWindow>> windows;
  GRef<GtkStatusIcon> tray;
  GtkWidget* menu = nullptr;   // built with the status-bar item; the item itself comes at run
  GRef<GtkAccelGroup> accels;  // outlives the menu, whose labels show its accelerators
  GRef<GdkPixbuf> default_icon;
  // The status-bar item as built, until it is made on the screen.
  struct TrayLook {
    std::string tooltip;
    GRef<GdkPixbuf> icon;
  };
  std::optional<TrayLook> tray_look;
  std::optional<int> exit_code;
  bool exit_delivered = false;
  bool running = false;
  std::vector<guint> sources;

  std::mutex queue_lock;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;

  // The main loop (gtk_shell.cpp).
  void drain();
  void begin_exit(int code);
  void deliver_exit();

  // The page scheme (scheme.cpp).
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);

  // The bridge (bridge.cpp).
  void connect_bridge(PageWindow& w);
  void handle_message(PageWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void answer(const std::string& label, std::uint64_t id, const std::string& envelope);
  void fail_pending(PageWindow& w);

  // The windows (windows.cpp).
  PageWindow* find(const std::string& label);
  // Runs `fn` on the window of that label and gives what it gives; the shell's text when no
  // window has the label.
  template <class Fn>
  auto with_window(const std::string& label, Fn&& fn) -> Result<std::invoke_result_t<Fn&, PageWindow&>> {
    PageWindow* w = find(label);
    if (!w) return tl::unexpected(std::string(kWindowNotFound));
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&, PageWindow&>>) {
      fn(*w);
      return {};
    } else {
      return fn(*w);
    }
  }
  double scale() const;
  void connect_navigation(PageWindow& w);
  void connect_window(PageWindow& w);
  void destroy_window(PageWindow& w);
  // Whether the window becomes a layer surface: a drop-down panel on a Wayland display whose
  // compositor has a layer shell (windows.cpp).
  static bool wants_layer(GtkWidget* window, const WindowSpec& spec);
  void make_layer(PageWindow& w);
  void place_layer(PageWindow& w, int x, int y);
  // The page's web process ended (a crash, the memory guard): the page again at its route, or a
  // plain message when that keeps happening (windows.cpp).
  void page_process_ended(PageWindow& w, WebKitWebProcessTerminationReason reason);
  void show_page_lost(PageWindow& w);
  // The caret's blinking, which rests as native fields' does (windows.cpp).
  void wake_caret();
  void rest_caret();
  struct CaretRule {  // the desktop's own settings, read once
    bool blinks = true;
    gint blink_time_ms = 1200;
    gint timeout_s = 10;
  };
  std::optional<CaretRule> caret_rule;
  bool caret_resting = false;
  guint caret_source = 0;

  // The status-bar item: its X11 tray icon (tray.cpp), and the item on the session bus with the
  // menu over dbusmenu, which decides when the tray icon stands in for it (status_item.cpp).
  void make_tray_icon();
  struct StatusItem;
  struct StatusItemDelete {
    void operator()(StatusItem* item) const;
  };
  std::unique_ptr<StatusItem, StatusItemDelete> status_item;  // goes before the menu it exports
  void start_status_item();
  void show_tray_icon(bool on);
  void pop_menu_at(int x, int y);
  // The point of the item's last click as its host gave it (screen pixels; (0, 0): the host gave none),
  // for the panel on a layer shell.
  std::optional<std::pair<int, int>> item_point;
};

}  // namespace vellomar::shell
