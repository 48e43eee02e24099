// vellomar-status-client: asks a status-bar item what a desktop's status area asks it, over the
// session bus, and prints each answer as one JSON line. Run inside the desktop's session.
//
//   items                          the watcher's registered items: their entries, bus names, paths and the
//                                  process id behind each name
//   item NAME PATH                 the item's properties
//   call NAME PATH METHOD X Y      Activate, SecondaryActivate or ContextMenu at (X, Y)
//   menu NAME PATH                 the first level of the item's dbusmenu, entry by entry
//   click NAME PATH ID             a "clicked" event on the dbusmenu entry ID
//   owner NAME                     the unique name that owns NAME now ("" when none does) and its process id
//   kwin-screenshot FILE           KWin: the whole desktop as a PNG file (its ScreenShot2 interface)
//   kwin-windows LOG               KWin: every window KWin manages, as a KWin script lists it (its caption, process
//                                  id, app id, frame and flags); the script prints them to LOG, KWin's own output
//   kwin-activate LOG PID          KWin: gives the focus to the first normal window of the process (a script)
//
// Exits with 0 when the bus answered, 1 otherwise (the error on standard error).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace {

using vellomar::Json;

constexpr int kCallTimeoutMs = 10000;
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

struct Failure {
  std::string text;
};

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    Failure failure{std::string(interface) + "." + method + ": " + error->message};
    g_error_free(error);
    throw failure;
  }
  return reply;
}

// A property's value, or none when the object does not have it.
GVariant* property(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* key) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, key), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string text_of(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(value, nullptr);
}

// "NAME/PATH" (Xfce, swaybar) or "NAME@/PATH" (GNOME's extension); a bare name means the usual path.
std::pair<std::string, std::string> split_entry(const std::string& entry) {
  auto slash = entry.find('/');
  if (slash == std::string::npos) return {entry, "/StatusNotifierItem"};
  std::string name = entry.substr(0, slash);
  if (!name.empty() && name.back() == '@') name.pop_back();
  return {name, entry.substr(slash)};
}

// A call to the bus itself, or none when the bus refuses it (a name nobody owns).
GVariant* ask_bus(GDBusConnection* bus, const char* method, const char* name, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, g_variant_new("(s)", name),
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) g_error_free(error);
  return reply;
}

// The process id behind a bus name, or null when the bus does not say.
Json pid_of(GDBusConnection* bus, const char* name) {
  GVariant* reply = ask_bus(bus, "GetConnectionUnixProcessID", name, "(u)");
  if (!reply) return nullptr;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

Json items(GDBusConnection* bus) {
  GVariant* list = property(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
  if (!list) throw Failure{"the watcher has no RegisteredStatusNotifierItems"};
  Json out = Json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* entry = nullptr;
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    auto [name, path] = split_entry(entry);
    Json item{{"entry", entry}, {"name", name}, {"path", path}, {"pid", pid_of(bus, name.c_str())}};
    out.push_back(item);
  }
  g_variant_unref(list);
  return Json{{"items", out}};
}

Json item(GDBusConnection* bus, const char* name, const char* path) {
  Json out = Json::object();
  for (const char* key : {"Id", "Category", "Status", "Title", "IconName"}) {
    GVariant* value = property(bus, name, path, kItemInterface, key);
    out[key] = value ? Json(text_of(value)) : Json(nullptr);
    if (value) g_variant_unref(value);
  }
  if (GVariant* menu = property(bus, name, path, kItemInterface, "Menu")) {
    out["Menu"] = g_variant_is_of_type(menu, G_VARIANT_TYPE_OBJECT_PATH) ? Json(g_variant_get_string(menu, nullptr))
                                                                         : Json(nullptr);
    g_variant_unref(menu);
  }
  if (GVariant* is_menu = property(bus, name, path, kItemInterface, "ItemIsMenu")) {
    if (g_variant_is_of_type(is_menu, G_VARIANT_TYPE_BOOLEAN))
      out["ItemIsMenu"] = g_variant_get_boolean(is_menu) != FALSE;
    g_variant_unref(is_menu);
  }
  // ToolTip is (icon name, icon pixmaps, title, description).
  if (GVariant* tip = property(bus, name, path, kItemInterface, "ToolTip")) {
    if (g_variant_is_of_type(tip, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const char *title = nullptr, *description = nullptr;
      g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
      out["ToolTip"] = title;
    }
    g_variant_unref(tip);
  }
  // Each pixmap as width, height and whether its bytes are width × height ARGB pixels.
  if (GVariant* pixmaps = property(bus, name, path, kItemInterface, "IconPixmap")) {
    Json sizes = Json::array();
    if (g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, pixmaps);
      gint32 width = 0, height = 0;
      GVariant* bytes = nullptr;
      while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        bool whole = g_variant_n_children(bytes) == static_cast<gsize>(width) * static_cast<gsize>(height) * 4;
        sizes.push_back(Json{{"width", width}, {"height", height}, {"whole", whole}});
        g_variant_unref(bytes);
      }
    }
    out["IconPixmap"] = sizes;
    g_variant_unref(pixmaps);
  }
  return out;
}

Json press(GDBusConnection* bus, const char* name, const char* path, const char* method, int x, int y) {
  g_variant_unref(call(bus, name, path, kItemInterface, method, g_variant_new("(ii)", x, y), nullptr));
  return Json{{"called", method}};
}

std::string property_text(GVariant* properties, const char* key) {
  const char* value = nullptr;
  return g_variant_lookup(properties, key, "&s", &value) ? value : "";
}

Json entry_of(GVariant* child) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &children);
  gboolean enabled = TRUE, visible = TRUE;
  g_variant_lookup(properties, "enabled", "b", &enabled);
  g_variant_lookup(properties, "visible", "b", &visible);
  std::string type = property_text(properties, "type");
  Json entry{{"id", id},
             {"type", type.empty() ? "standard" : type},
             {"label", property_text(properties, "label")},
             {"enabled", enabled != FALSE},
             {"visible", visible != FALSE},
             {"shortcut", Json::array()},
             {"children", g_variant_n_children(children)}};
  // "shortcut" is aas: each key combination a list of modifiers and a key.
  if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
    GVariantIter combos;
    g_variant_iter_init(&combos, shortcut);
    GVariant* combo = nullptr;
    while ((combo = g_variant_iter_next_value(&combos))) {
      Json keys = Json::array();
      GVariantIter parts;
      g_variant_iter_init(&parts, combo);
      const char* key = nullptr;
      while (g_variant_iter_next(&parts, "&s", &key)) keys.push_back(key);
      entry["shortcut"].push_back(keys);
      g_variant_unref(combo);
    }
    g_variant_unref(shortcut);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

Json menu(GDBusConnection* bus, const char* name, const char* path) {
  const char* no_names[] = {nullptr};
  GVariant* reply =
      call(bus, name, path, kMenuInterface, "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))");
  guint32 revision = 0;
  gint32 root = 0;
  GVariant *properties = nullptr, *children = nullptr;
  g_variant_get(reply, "(u(i@a{sv}@av))", &revision, &root, &properties, &children);
  Json entries = Json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* boxed = nullptr;
  while ((boxed = g_variant_iter_next_value(&iter))) {
    GVariant* child = g_variant_get_variant(boxed);
    entries.push_back(entry_of(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  g_variant_unref(reply);
  return Json{{"revision", revision}, {"entries", entries}};
}

Json click(GDBusConnection* bus, const char* name, const char* path, int id) {
  g_variant_unref(call(bus, name, path, kMenuInterface, "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr));
  return Json{{"clicked", id}};
}

Json owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = ask_bus(bus, "GetNameOwner", name, "(s)");
  if (!reply) return Json{{"owner", ""}, {"pid", nullptr}};
  const char* unique = nullptr;
  g_variant_get(reply, "(&s)", &unique);
  Json out{{"owner", unique}, {"pid", pid_of(bus, unique)}};
  g_variant_unref(reply);
  return out;
}

// KWin writes the picture's raw pixels to the pipe and answers with their layout; QImage's 32-bit formats
// (RGB32, ARGB32, ARGB32_Premultiplied: 4, 5, 6) are 0xAARRGGBB words.
Json kwin_screenshot(GDBusConnection* bus, const char* file) {
  int fds[2];
  if (::pipe(fds) != 0) throw Failure{"no pipe"};
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, list,
      nullptr, nullptr, &error);
  g_object_unref(list);
  if (!reply) {
    ::close(fds[0]);
    Failure failure{std::string("ScreenShot2.CaptureWorkspace: ") + error->message};
    g_error_free(error);
    throw failure;
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  guint32 width = 0, height = 0, stride = 0, format = 0;
  g_variant_lookup(results, "width", "u", &width);
  g_variant_lookup(results, "height", "u", &height);
  g_variant_lookup(results, "stride", "u", &stride);
  g_variant_lookup(results, "format", "u", &format);
  g_variant_unref(results);
  g_variant_unref(reply);
  std::string raw;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    raw.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (format < 4 || format > 6 || raw.size() < static_cast<std::size_t>(stride) * height)
    throw Failure{"the picture came as format " + std::to_string(format) + ", " + std::to_string(raw.size()) +
                  " bytes"};
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width), static_cast<int>(height));
  guchar* to = gdk_pixbuf_get_pixels(picture);
  const int to_stride = gdk_pixbuf_get_rowstride(picture);
  for (guint32 y = 0; y < height; ++y) {
    for (guint32 x = 0; x < width; ++x) {
      guint32 word = 0;
      std::memcpy(&word, raw.data() + y * stride + x * 4, 4);
      guchar* px = to + y * to_stride + x * 3;
      px[0] = static_cast<guchar>(word >> 16);
      px[1] = static_cast<guchar>(word >> 8);
      px[2] = static_cast<guchar>(word);
    }
  }
  const bool saved = gdk_pixbuf_save(picture, file, "png", &error, nullptr);
  g_object_unref(picture);
  if (!saved) {
    Failure failure{std::string("saving the picture: ") + error->message};
    g_error_free(error);
    throw failure;
  }
  return Json{{"width", width}, {"height", height}};
}

// Runs a KWin script that prints one line, `MARK <JSON>`, to KWin's output, and gives the JSON.
Json kwin_script(GDBusConnection* bus, const char* log, const std::string& body) {
  const std::string mark = "vellomar-" + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  gchar* folder = g_dir_make_tmp("kwin-script-XXXXXX", nullptr);
  if (!folder) throw Failure{"no folder for the script"};
  const std::string file = std::string(folder) + "/script.js";
  {
    std::ofstream out(file);
    // KWin's output quotes and escapes what a script prints: the JSON goes as hex digits, four a UTF-16 unit.
    out << "(function () {\n"
        << body << "\nconst text = JSON.stringify(result); let hex = '';\n"
        << "for (let i = 0; i < text.length; ++i) hex += ('000' + text.charCodeAt(i).toString(16)).slice(-4);\n"
        << "print(" << vellomar::dump_compact(Json(mark + " ")) << " + hex);\n})();\n";
  }
  GVariant* id = call(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                      g_variant_new("(ss)", file.c_str(), mark.c_str()), "(i)");
  g_variant_unref(id);
  g_variant_unref(call(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr));
  Json found = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (found.is_null() && std::chrono::steady_clock::now() < end) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      auto at = line.find(mark + " ");
      if (at == std::string::npos) continue;
      std::vector<gunichar2> units;
      for (std::size_t i = at + mark.size() + 1;
           i + 4 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); i += 4) {
        units.push_back(static_cast<gunichar2>(std::stoul(line.substr(i, 4), nullptr, 16)));
      }
      gchar* text = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
      if (text) {
        if (auto parsed = vellomar::parse_json(text)) found = *parsed;
        g_free(text);
      }
    }
    if (found.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  GVariant* gone = call(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                        g_variant_new("(s)", mark.c_str()), nullptr);
  g_variant_unref(gone);
  std::remove(file.c_str());
  ::rmdir(folder);
  g_free(folder);
  if (found.is_null()) throw Failure{"the KWin script printed nothing to " + std::string(log)};
  return found;
}

// KWin 5's scripts list windows with workspace.clientList(), KWin 6's with workspace.windowList().
constexpr const char* kKWinWindows = R"js(
  const all = workspace.windowList ? workspace.windowList() : workspace.clientList();
  const result = { windows: [] };
  for (const w of all) {
    const g = w.frameGeometry;
    result.windows.push({ caption: w.caption, pid: w.pid, resourceClass: String(w.resourceClass),
      resourceName: String(w.resourceName), desktopFileName: w.desktopFileName, x: g.x, y: g.y, width: g.width,
      height: g.height, skipTaskbar: w.skipTaskbar, skipPager: w.skipPager, skipSwitcher: w.skipSwitcher,
      noBorder: w.noBorder, keepAbove: w.keepAbove, normalWindow: w.normalWindow, dock: w.dock,
      specialWindow: w.specialWindow, active: w.active, minimized: w.minimized });
  }
)js";

Json kwin_activate(GDBusConnection* bus, const char* log, int pid) {
  const std::string body = "const pid = " + std::to_string(pid) + R"js(;
  const all = workspace.windowList ? workspace.windowList() : workspace.clientList();
  const result = { activated: false };
  for (const w of all) {
    if (w.pid !== pid || !w.normalWindow) continue;
    if (workspace.activeWindow !== undefined) workspace.activeWindow = w; else workspace.activeClient = w;
    result.activated = true;
    result.caption = w.caption;
    break;
  }
)js";
  return kwin_script(bus, log, body);
}

Json answer(GDBusConnection* bus, const std::vector<std::string>& args) {
  auto at = [&](std::size_t i) { return args.at(i).c_str(); };
  const std::string& what = args.at(0);
  if (what == "items") return items(bus);
  if (what == "item") return item(bus, at(1), at(2));
  if (what == "call") return press(bus, at(1), at(2), at(3), std::atoi(at(4)), std::atoi(at(5)));
  if (what == "menu") return menu(bus, at(1), at(2));
  if (what == "click") return click(bus, at(1), at(2), std::atoi(at(3)));
  if (what == "owner") return owner(bus, at(1));
  if (what == "kwin-screenshot") return kwin_screenshot(bus, at(1));
  if (what == "kwin-windows") return kwin_script(bus, at(1), kKWinWindows);
  if (what == "kwin-activate") return kwin_activate(bus, at(1), std::atoi(at(2)));
  throw Failure{"unknown request " + what};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "usage: vellomar-status-client items | item | call | menu | click | owner ...\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  try {
    std::printf("%s\n", vellomar::dump_compact(answer(bus, args)).c_str());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.text.c_str());
    return 1;
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "%s: missing arguments\n", args[0].c_str());
    return 2;
  }
  g_object_unref(bus);
  return 0;
}
