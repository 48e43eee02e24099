// The desktop's free area as an X11 window manager tells it, for the panel on a Wayland session
// (windows.cpp). Xlib's own names stay in this file.
// clang-format off
#include "shell/gtk/internal.hpp"  // first: Xlib's macros (Status, None) would break its names
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include <vector>

namespace vellomar::shell {

// Plasma tells its programs so in XDG_CURRENT_DESKTOP ("KDE", a colon-separated list).
bool desktop_is_plasma() {
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  gchar** names = g_strsplit(desktops, ":", -1);
  bool kde = false;
  for (gchar** name = names; *name; ++name) kde = kde || g_ascii_strcasecmp(*name, "KDE") == 0;
  g_strfreev(names);
  return kde;
}

// The desktop's free area as its window manager tells X11 programs (_NET_WORKAREA of the current
// desktop on the root window of DISPLAY), when the Wayland session has an X server (Xwayland) whose
// window manager tells it: KWin does, from every panel's reserved room; wlroots compositors do not.
std::optional<GdkRectangle> x11_work_area() {
  const char* name = g_getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  Display* x = XOpenDisplay(name);
  if (!x) return std::nullopt;
  auto cardinals = [&](const char* property) {
    std::vector<long> values;
    Atom atom = XInternAtom(x, property, True);
    if (atom == None) return values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &rest,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && data) {
      const long* longs = reinterpret_cast<const long*>(data);  // format 32 comes as longs
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  };
  const std::vector<long> areas = cardinals("_NET_WORKAREA");
  const std::vector<long> current = cardinals("_NET_CURRENT_DESKTOP");
  XCloseDisplay(x);
  std::size_t desktop = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if (areas.size() < 4 * (desktop + 1)) desktop = 0;
  if (areas.size() < 4) return std::nullopt;
  const long* a = areas.data() + 4 * desktop;
  if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
  return GdkRectangle{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
}

}  // namespace vellomar::shell
