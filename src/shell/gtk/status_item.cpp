// The status-bar item on the session bus: a StatusNotifierItem that the desktop's watcher hands to
// its hosts (the panels that draw items), with the menu exported over dbusmenu. Wherever no watcher
// with a host is there, the item is the X11 tray icon of tray.cpp instead; the item follows the
// watcher's name and its hosts, so that a panel restarted or started later finds it again.
//
// Nothing here runs unless the bus brings something: a host's call, a change of the watcher's
// owner or of its hosts. No timer and no polling.
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <algorithm>

#include "shell/gtk/internal.hpp"

// After our own headers: Xlib's names (Status among them) are macros.
#include <gdk/gdkx.h>

namespace vellomar::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// The sizes of the icon's pixels that hosts pick from (a panel's 16 to 24, and the icon itself).
constexpr int kIconSizes[] = {16, 22, 24, 32};

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once and kept for the process's life, as GDBus keeps the interfaces it exports.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

// One icon size as StatusNotifierItem wants it: ARGB32, each pixel's bytes A, R, G, B.
GVariant* argb_pixmap(GdkPixbuf* source, int size) {
  GRef<GdkPixbuf> scaled(gdk_pixbuf_get_width(source) == size && gdk_pixbuf_get_height(source) == size
                             ? GDK_PIXBUF(g_object_ref(source))
                             : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER));
  if (!scaled) return nullptr;
  GRef<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(scaled.get()) ? GDK_PIXBUF(g_object_ref(scaled.get()))
                                                              : gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
  const int rowstride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::vector<guchar> argb(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const guchar* p = pixels + y * rowstride + x * 4;
      guchar* q = argb.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      q[0] = p[3];
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", size, size, bytes);
}

// The icon at every size up to its own, its own included; none without an icon.
GVariant* icon_pixmaps(GdkPixbuf* icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    const int own = std::min(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
    for (int size : kIconSizes) {
      if (size >= own) break;
      if (GVariant* pixmap = argb_pixmap(icon, size)) g_variant_builder_add_value(&builder, pixmap);
    }
    if (GVariant* pixmap = argb_pixmap(icon, own)) g_variant_builder_add_value(&builder, pixmap);
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

bool on_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

}  // namespace

struct GtkShell::Impl::StatusItem {
  Impl* impl = nullptr;
  GRef<GCancellable> cancel;
  GRef<GDBusConnection> bus;
  GRef<DbusmenuServer> menu;
  std::string name;  // the bus name the item is known by
  std::string icon_name;
  guint object = 0;
  guint owner = 0;
  guint watch = 0;
  guint hosts = 0;
  bool name_owned = false;
  std::string watcher;     // the watcher's unique name; empty while there is none
  std::string registered;  // the watcher the item is registered with
  bool hosted = false;     // that watcher has a host

  ~StatusItem() {
    g_cancellable_cancel(cancel.get());
    if (hosts) g_dbus_connection_signal_unsubscribe(bus.get(), hosts);
    if (watch) g_bus_unwatch_name(watch);
    if (owner) g_bus_unown_name(owner);
    if (object) g_dbus_connection_unregister_object(bus.get(), object);
  }

  void connected(GDBusConnection* connection);
  GVariant* property(const char* name);
  void call(const char* method, GVariant* parameters);
  void watcher_appeared(const char* unique);
  void watcher_gone();
  void ask_hosts();
  void register_item();
  void settle(bool hosted_now);
};

GVariant* GtkShell::Impl::StatusItem::property(const char* prop) {
  const std::string p = prop;
  const std::string title = impl->options.product_name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(impl->options.identifier.c_str());
  if (p == "Title") return g_variant_new_string(title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string(icon_name.c_str());
  if (p == "IconPixmap") return icon_pixmaps(impl->tray_look->icon.get());
  if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" || p == "IconThemePath") {
    return g_variant_new_string("");
  }
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), impl->tray_look->tooltip.c_str(), "");
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// A host's call. The point the host gives is where the item was clicked, in screen pixels, and
// only a hint: the host's own guess on some displays.
void GtkShell::Impl::StatusItem::call(const char* method, GVariant* parameters) {
  const std::string m = method;
  if (m == "Scroll") return;
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  if (m == "ContextMenu") {
    impl->pop_menu_at(x, y);
    return;
  }
  TrayEvent event{};
  event.kind = TrayEventKind::Click;
  event.button = m == "Activate" ? MouseButton::Left : MouseButton::Middle;
  event.state = ButtonState::Up;
  event.rect = ScreenRect{static_cast<double>(x), static_cast<double>(y), 0, 0};
  impl->item_point = std::make_pair(static_cast<int>(x), static_cast<int>(y));
  if (impl->handlers.tray_event) impl->handlers.tray_event(event);
}

void GtkShell::Impl::StatusItem::connected(GDBusConnection* connection) {
  bus.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer data) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        static_cast<StatusItem*>(data)->call(method, parameters);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* prop, GError** error,
         gpointer data) -> GVariant* {
        GVariant* value = static_cast<StatusItem*>(data)->property(prop);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
        return value;
      },
      nullptr,
      {}};
  object = g_dbus_connection_register_object(bus.get(), kItemPath, item_interface(), &vtable, this, nullptr, nullptr);

  // The menu as it is, its entries' labels and accelerators read from the GTK menu; a pick
  // activates the GTK menu's entry.
  menu.reset(dbusmenu_server_new(kMenuPath));
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(impl->menu);
  dbusmenu_server_set_root(menu.get(), root);
  g_object_unref(root);

  static int count = 0;
  name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  owner = g_bus_own_name_on_connection(
      bus.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<StatusItem*>(data);
        self->name_owned = true;
        self->register_item();
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<StatusItem*>(data);
        self->name_owned = false;
        self->settle(false);
      },
      this, nullptr);
  watch = g_bus_watch_name_on_connection(
      bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* unique, gpointer data) {
        static_cast<StatusItem*>(data)->watcher_appeared(unique);
      },
      [](GDBusConnection*, const char*, gpointer data) { static_cast<StatusItem*>(data)->watcher_gone(); }, this,
      nullptr);
  hosts = g_dbus_connection_signal_subscribe(
      bus.get(), kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer data) {
        const std::string s = signal;
        if (s == "StatusNotifierHostRegistered" || s == "StatusNotifierHostUnregistered") {
          static_cast<StatusItem*>(data)->ask_hosts();
        }
      },
      this, nullptr);
}

void GtkShell::Impl::StatusItem::watcher_appeared(const char* unique) {
  watcher = unique;
  ask_hosts();
}

void GtkShell::Impl::StatusItem::watcher_gone() {
  watcher.clear();
  registered.clear();
  settle(false);
}

// Whether the watcher has a host: only then is anything shown of an item registered with it.
void GtkShell::Impl::StatusItem::ask_hosts() {
  if (watcher.empty()) return;
  g_dbus_connection_call(
      bus.get(), watcher.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        auto* self = static_cast<StatusItem*>(data);
        bool has_host = false;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          has_host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        } else {
          g_error_free(error);
        }
        self->hosted = has_host;
        self->register_item();
      },
      this);
}

void GtkShell::Impl::StatusItem::register_item() {
  if (!name_owned || watcher.empty()) return;
  if (registered == watcher) {
    settle(hosted);
    return;
  }
  const std::string to = watcher;
  struct Pending {
    StatusItem* self;
    std::string watcher;
  };
  g_dbus_connection_call(
      bus.get(), to.c_str(), kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(error);
          if (!cancelled && pending->self->watcher == pending->watcher) pending->self->settle(false);
          return;
        }
        g_variant_unref(reply);
        StatusItem* self = pending->self;
        if (self->watcher != pending->watcher) return;  // that watcher went meanwhile
        self->registered = pending->watcher;
        self->settle(self->hosted);
      },
      new Pending{this, to});
}

// The item is on the bus for a host to show, or the X11 tray icon stands in for it.
void GtkShell::Impl::StatusItem::settle(bool hosted_now) { impl->show_tray_icon(!hosted_now); }

void GtkShell::Impl::start_status_item() {
  status_item.reset(new StatusItem());
  status_item->impl = this;
  status_item->cancel.reset(g_cancellable_new());
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme && gtk_icon_theme_has_icon(theme, options.identifier.c_str())) status_item->icon_name = options.identifier;
  g_bus_get(
      G_BUS_TYPE_SESSION, status_item->cancel.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        if (!connection) {
          bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(error);
          // No session bus: no watcher either.
          if (!cancelled) static_cast<StatusItem*>(data)->settle(false);
          return;
        }
        static_cast<StatusItem*>(data)->connected(connection);
        g_object_unref(connection);
      },
      status_item.get());
}

void GtkShell::Impl::StatusItemDelete::operator()(StatusItem* item) const { delete item; }

// The X11 tray icon where no host shows the item; none on Wayland, which has no such tray.
void GtkShell::Impl::show_tray_icon(bool on) {
  if (!on) {
    tray.reset();
    return;
  }
  if (!tray && on_x11()) make_tray_icon();
}

// The menu at a host's point, for hosts that draw no menu of their own. Only X11 lets a program
// place a menu on the screen by itself; on Wayland a menu needs a window of ours to hang from.
void GtkShell::Impl::pop_menu_at(int x, int y) {
  if (!menu || !on_x11()) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // The menu grabs the pointer and the keys as at a click; the click was the host's, so the event
  // that opens it is made here.
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(root));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = 3;
  event->button.x = event->button.x_root = x / scale();
  event->button.y = event->button.y_root = y / scale();
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  GdkRectangle at{static_cast<int>(x / scale()), static_cast<int>(y / scale()), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  gdk_event_free(event);
}

}  // namespace vellomar::shell
