// The windows: each a GTK window holding one web view that shows a page of our scheme, found by
// label; navigation kept on our own pages; the window events handed to the program.
#include <gtk-layer-shell.h>

#include <algorithm>
#include <cmath>

#include "core/base/log.hpp"
#include "shell/gtk/internal.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vellomar::shell {

namespace {
// The pages are painted without the GPU (see build_window), where WebKit draws no backdrop filter;
// the page is told so, and gives the surfaces that blur what lies under them a denser tint.
constexpr const char* kPaintingScript = "document.documentElement.dataset.painting='software';";

// The blink period of a resting caret: gtk-cursor-blink-time at its largest, a half period of
// about twelve days.
constexpr gint kRestingBlinkTimeMs = G_MAXINT;

// Starts the caret of the focused text field again (see rest_caret).
constexpr const char* kCaretRestartScript = R"js((() => {
  const field = document.activeElement;
  const selection = getSelection();
  const text = 'textarea, input:not([type]), input[type=text], input[type=email], input[type=search], ' +
    'input[type=password], input[type=url], input[type=tel], input[type=number]';
  if (!document.hasFocus() || !selection || selection.type !== 'Caret' || !field || !field.matches(text)) return;
  selection.removeAllRanges();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (selection.rangeCount || document.activeElement !== field) return;
    field.blur();
    field.focus({ preventScroll: true });
  }));
})();)js";

// A page whose web process ends is loaded again, unless this is its third end within a minute:
// then something in the page or the engine keeps killing it, and the window says so instead.
constexpr std::size_t kProcessEndsToGiveUp = 3;
constexpr gint64 kProcessEndWindowUs = 60 * G_USEC_PER_SEC;
constexpr const char* kPageLostText =
    "Vellomar Pro’s window stopped working several times in a row.\nQuit Vellomar Pro and open it again.";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "it ended";
}
}  // namespace

PageWindow* GtkShell::Impl::find(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

double GtkShell::Impl::scale() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

void GtkShell::Impl::destroy_window(PageWindow& w) {
  fail_pending(w);
  if (w.content) g_signal_handlers_disconnect_by_data(w.content.get(), &w);
  if (w.view) g_signal_handlers_disconnect_by_data(w.view, &w);
  if (w.window) g_signal_handlers_disconnect_by_data(w.window, &w);
  if (w.window) gtk_widget_destroy(w.window);
  w.window = nullptr;
  w.view = nullptr;
  w.content.reset();
}

// A drop-down panel's window manager calls (undecorated, kept above, out of the task bar, moved) do
// nothing for a plain Wayland window: the compositor decorates and places it as any other. Where the
// compositor has a layer shell (KWin, sway and the other wlroots compositors; not GNOME's), the panel
// is a surface of its top layer instead: never decorated, above the windows and in no task list. That
// is decided before the window is realized, and holds for its life.
bool GtkShell::Impl::wants_layer(GtkWidget* window, const WindowSpec& spec) {
  if (spec.decorated || !spec.always_on_top) return false;
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window)) && gtk_layer_is_supported();
#else
  (void)window;
  return false;
#endif
}

void GtkShell::Impl::make_layer(PageWindow& w) {
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_layer_init_for_window(win);
  gtk_layer_set_namespace(win, options.identifier.empty() ? "panel" : options.identifier.c_str());
  gtk_layer_set_layer(win, GTK_LAYER_SHELL_LAYER_TOP);
  // Exclusive zone 0: it reserves no room and the compositor keeps it clear of the room the bars
  // reserve, so an edge it is anchored to is the bar's inner edge.
  gtk_layer_set_exclusive_zone(win, 0);
  // The keyboard when the user clicks into it, and away when the user clicks elsewhere (its focus
  // going hides it). The protocol has that from its version 4 on; before it (KWin 5.27 has 3), a
  // surface asks for the keyboard or not, and the panel asks for it.
  gtk_layer_set_keyboard_mode(win, gtk_layer_get_protocol_version() >= 4 ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                                         : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  w.layer = true;
}

// A layer surface is placed on one output by the edges it is anchored to and its margins from them.
// The panel goes on the output that holds the item's point, at the edge of it nearest the point (so
// below a top bar and above a bottom one, the bar's reserved room between), centred on the point's x
// as far as the output lets it. A host that gives no point ((0, 0)) has it drop from the top right
// corner. Without a point from the item, the place asked for stands in for it: its top centre.
void GtkShell::Impl::place_layer(PageWindow& w, int x, int y) {
  GtkWindow* win = GTK_WINDOW(w.window);
  GdkDisplay* display = gtk_widget_get_display(w.window);
  const double factor = scale();
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  double px = 0, py = 0;
  bool no_point = false;
  if (item_point) {
    px = item_point->first / factor;
    py = item_point->second / factor;
    no_point = item_point->first == 0 && item_point->second == 0;
  } else {
    px = x / factor + width / 2.0;
    py = y / factor;
  }
  GdkMonitor* monitor = no_point
                            ? gdk_display_get_primary_monitor(display)
                            : gdk_display_get_monitor_at_point(display, static_cast<int>(px), static_cast<int>(py));
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  gtk_layer_set_monitor(win, monitor);
  for (auto edge :
       {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(win, edge, FALSE);
    gtk_layer_set_margin(win, edge, 0);
  }
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  const bool upper = no_point || !monitor || py < area.y + area.height / 2.0;
  const GtkLayerShellEdge edge = upper ? GTK_LAYER_SHELL_EDGE_TOP : GTK_LAYER_SHELL_EDGE_BOTTOM;
  gtk_layer_set_anchor(win, edge, TRUE);
  // A compositor keeps a layer surface clear of the room other layer surfaces reserve (swaybar's,
  // Waybar's), but KWin 5 not of Plasma's panels, which are windows of another kind: in Plasma the
  // room KWin reserves for them on its X11 side is kept free by the margin, from the output's edge
  // itself. Elsewhere the X server is not asked: sway, say, starts its Xwayland on a first client.
  gtk_layer_set_exclusive_zone(win, 0);
  GdkRectangle free_here{};
  if (auto work = monitor && desktop_is_plasma() ? x11_work_area() : std::nullopt;
      work && gdk_rectangle_intersect(&area, &*work, &free_here) &&
      (free_here.y != area.y || free_here.height != area.height)) {
    gtk_layer_set_exclusive_zone(win, -1);
    gtk_layer_set_margin(win, edge,
                         upper ? free_here.y - area.y : area.y + area.height - (free_here.y + free_here.height));
  }
  if (no_point || !monitor) {
    gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
    return;
  }
  gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  const double left = px - area.x - width / 2.0;
  gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_LEFT,
                       static_cast<int>(std::lround(std::clamp(left, 0.0, std::max(0.0, 1.0 * (area.width - width))))));
}

void GtkShell::Impl::page_process_ended(PageWindow& w, WebKitWebProcessTerminationReason reason) {
  if (exit_code) return;  // the program is ending anyway
  const gint64 now = g_get_monotonic_time();
  w.process_ends.push_back(now);
  while (now - w.process_ends.front() > kProcessEndWindowUs) w.process_ends.pop_front();
  const bool give_up = w.process_ends.size() >= kProcessEndsToGiveUp;
  // The page again at the address it showed, its route included; the start page when that
  // address is not one of ours.
  const char* shown = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
  std::string uri = shown && is_our_page(shown) ? std::string(shown) : std::string(kPageOrigin) + "/" + w.spec.page;
  const std::string what = "the " + w.label + " window’s page";
  const std::string why = std::string("its web process ended (") + termination_text(reason) + ")";
  if (give_up) {
    log_failure(what, why + " a third time within a minute; it is not loaded again");
  } else {
    log_failure(what, why + "; loading it again at " + uri);
  }
  // From the loop, once the view's own handlers of its end have run.
  struct Next {
    Impl* impl;
    std::string label;
    std::optional<std::string> uri;  // none: give up
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* next = static_cast<Next*>(data);
        PageWindow* pw = next->impl->find(next->label);
        if (!pw || !pw->view || next->impl->exit_code) return G_SOURCE_REMOVE;
        if (next->uri) {
          webkit_web_view_load_uri(pw->view, next->uri->c_str());
        } else {
          next->impl->show_page_lost(*pw);
        }
        return G_SOURCE_REMOVE;
      },
      new Next{this, w.label, give_up ? std::nullopt : std::optional<std::string>(std::move(uri))},
      [](gpointer data) { delete static_cast<Next*>(data); });
}

// The view goes and a plain GTK message takes its place, drawn on the theme's own background.
void GtkShell::Impl::show_page_lost(PageWindow& w) {
  if (!w.view) return;
  g_signal_handlers_disconnect_by_data(w.view, &w);
  gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));  // the window held its only reference
  w.view = nullptr;
  GtkWidget* message = gtk_label_new(kPageLostText);
  gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  for (auto margin : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top,
                      gtk_widget_set_margin_bottom}) {
    margin(message, 24);
  }
  gtk_widget_set_app_paintable(w.window, FALSE);
  gtk_container_add(GTK_CONTAINER(w.window), message);
  gtk_widget_show(message);
}

void GtkShell::Impl::connect_navigation(PageWindow& w) {
  // Navigation stays on our own pages; a link to the outside goes to the desktop's opener.
  g_signal_connect(w.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(request);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_page(uri)) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     bool by_user =
                         webkit_navigation_action_is_user_gesture(action) ||
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                     webkit_policy_decision_ignore(decision);
                     if (by_user && uri && !is_our_page(uri)) open_outside_link(uri);
                     return TRUE;
                   }),
                   nullptr);
  // No page opens windows of its own.
  g_signal_connect(w.view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

// GTK's own fields stop blinking the caret after gtk-cursor-blink-timeout seconds without input
// and keep it shown; WebKit's blink for as long as they have focus, each blink a repaint of the
// window. The pages follow the desktop's rule: a key, a click or the window coming to the front
// starts the blinking again, and the time-out lets it rest (rest_caret).
//
// WebKit takes gtk-cursor-blink and gtk-cursor-blink-time from this process's GTK settings and
// nothing else: it has no time-out of its own. Blinking turned off through gtk-cursor-blink does
// not rest a caret either: a caret shown at that moment, or started while it is off (a field the
// page focuses later), is then drawn again on every frame of the view (WebKit keeps a timer of no
// delay running to hold it shown: about a tenth of a core here), and one hidden at that moment
// stays hidden. So the caret rests on a blink period longer than anyone waits instead, and a
// desktop that does not blink carets gets that period from the start.
void GtkShell::Impl::wake_caret() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!caret_rule) {
    CaretRule rule;
    gboolean blink = TRUE;
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &rule.blink_time_ms,
                 "gtk-cursor-blink-timeout", &rule.timeout_s, nullptr);
    rule.blinks = blink != FALSE;
    caret_rule = rule;
    if (!rule.blinks) {
      g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kRestingBlinkTimeMs, nullptr);
      return;
    }
  }
  if (!caret_rule->blinks) return;
  if (caret_resting) {
    g_object_set(settings, "gtk-cursor-blink-time", caret_rule->blink_time_ms, nullptr);
    caret_resting = false;
  }
  if (caret_source) g_source_remove(caret_source);
  caret_source = g_timeout_add_seconds(
      static_cast<guint>(std::max(caret_rule->timeout_s, 1)),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->caret_source = 0;
        self->rest_caret();
        return G_SOURCE_REMOVE;
      },
      this);
}

// The caret of a field in the window in front rests shown: a caret that WebKit starts once the
// long period is in place starts shown and stays so, but one that is blinking keeps the half of
// its blink it is in, shown or hidden. So it is started again: the field's selection is taken
// away, and two frames later, once a frame has been drawn without it, the field takes the focus
// again in the same task, which gives back its selection where it was and draws no frame without
// the focus. Only a caret is started so: text selected in a field, or a selection outside one,
// shows no caret and stays as it is.
void GtkShell::Impl::rest_caret() {
  caret_resting = true;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", kRestingBlinkTimeMs, nullptr);
  for (auto& [label, w] : windows) {
    if (w->view && gtk_window_is_active(GTK_WINDOW(w->window))) {
      webkit_web_view_evaluate_javascript(w->view, kCaretRestartScript, -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  }
}

void GtkShell::Impl::connect_window(PageWindow& w) {
  auto wake = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    static_cast<PageWindow*>(data)->impl->wake_caret();
    return FALSE;
  };
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(wake), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(wake), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* pw = static_cast<PageWindow*>(data);
                     Impl* self = pw->impl;
                     WindowEvent event{WindowEventKind::CloseRequested};
                     if (self->handlers.window_event) self->handlers.window_event(pw->label, event);
                     if (event.prevent_close) return TRUE;
                     // Closed for good: the window goes, and its label with it.
                     auto owned = std::move(self->windows[pw->label]);
                     self->windows.erase(pw->label);
                     self->destroy_window(*owned);
                     return TRUE;
                   }),
                   &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* pw = static_cast<PageWindow*>(data);
                     pw->impl->wake_caret();
                     WindowEvent event{WindowEventKind::FocusGained};
                     if (pw->impl->handlers.window_event) pw->impl->handlers.window_event(pw->label, event);
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* pw = static_cast<PageWindow*>(data);
                     WindowEvent event{WindowEventKind::FocusLost};
                     if (pw->impl->handlers.window_event) pw->impl->handlers.window_event(pw->label, event);
                     return FALSE;
                   }),
                   &w);
}

Status GtkShell::build_window(const WindowSpec& spec) {
  if (m->find(spec.label)) return tl::unexpected("a window labelled `" + spec.label + "` already exists");
  auto w = std::make_unique<PageWindow>();
  w->impl = m.get();
  w->label = spec.label;
  w->spec = spec;
  w->show_at_start = spec.visible;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_role(win, spec.label.c_str());
  if (Impl::wants_layer(window, spec)) m->make_layer(*w);
  gtk_window_set_default_size(win, static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_inner_size->width);
    hints.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_decorated(win, spec.decorated);
  gtk_window_set_keep_above(win, spec.always_on_top);
  if (!spec.decorated && spec.always_on_top) {
    // A drop-down panel: not a window of its own in the task bar or the pager.
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  // A transparent window needs a visual with alpha and a compositor; without them it stays opaque.
  GdkScreen* screen = gtk_widget_get_screen(window);
  bool see_through = spec.transparent && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
  if (see_through) {
    gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(screen));
    gtk_widget_set_app_paintable(window, TRUE);
  }

  w->content.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), kMessageChannel, nullptr);
  for (const std::string& source : {bridge_script(), std::string(kPaintingScript), spec.start_script}) {
    if (source.empty()) continue;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  }

  // Later views are related to the first, so that they share its web process.
  WebKitWebView* related = nullptr;
  for (auto& [label, other] : m->windows) {
    if (other->view) related = other->view;
    if (related) break;
  }
  // The settings go in when the view is made: switching a made view to painting without the
  // GPU crashes the web process as soon as a second window shows.
  GRef<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
  // The view is floating: the window's container takes it below.
  GObject* view =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                      w->content.get(), "settings", settings.get(), nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m->context.get(), "user-content-manager",
                                      w->content.get(), "settings", settings.get(), nullptr));
  settings.reset();
  w->view = WEBKIT_WEB_VIEW(view);
  if (see_through) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  m->connect_bridge(*w);
  m->connect_navigation(*w);
  m->connect_window(*w);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  std::string uri = std::string(kPageOrigin) + "/" + spec.page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  PageWindow& built = *w;
  m->windows[spec.label] = std::move(w);
  // A window asked for after start-up shows at once.
  if (m->running && built.show_at_start) gtk_widget_show(built.window);
  return {};
}

bool GtkShell::has_window(const std::string& label) const { return m->windows.count(label) > 0; }

Status GtkShell::show(const std::string& label) {
  return m->with_window(label, [](PageWindow& w) { gtk_widget_show(w.window); });
}

Status GtkShell::hide(const std::string& label) {
  return m->with_window(label, [](PageWindow& w) {
    w.show_at_start = false;
    gtk_widget_hide(w.window);
  });
}

Status GtkShell::unminimize(const std::string& label) {
  return m->with_window(label, [](PageWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Status GtkShell::focus(const std::string& label) {
  return m->with_window(label,
                        [](PageWindow& w) { gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME); });
}

Result<bool> GtkShell::is_visible(const std::string& label) {
  return m->with_window(label, [](PageWindow& w) { return static_cast<bool>(gtk_widget_get_visible(w.window)); });
}

Status GtkShell::move(const std::string& label, int x, int y) {
  return m->with_window(label, [&](PageWindow& w) {
    if (w.layer) {
      m->place_layer(w, x, y);
      return;
    }
    double scale = m->scale();
    gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(x / scale), static_cast<int>(y / scale));
  });
}

Result<PhysicalSize> GtkShell::outer_size(const std::string& label) {
  return m->with_window(label, [&](PageWindow& w) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    double scale = m->scale();
    return PhysicalSize{static_cast<int>(width * scale), static_cast<int>(height * scale)};
  });
}

Status GtkShell::eval(const std::string& label, const std::string& script) {
  return m->with_window(label, [&](PageWindow& w) {
    if (!w.view) return;  // its page was lost for good
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<MonitorArea> GtkShell::monitor_at(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return tl::unexpected(std::string("no display"));
  double scale = m->scale();
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_point(display, static_cast<int>(x / scale), static_cast<int>(y / scale));
  if (!monitor) return tl::unexpected(std::string("no monitor at that point"));
  GdkRectangle bounds{}, work{};
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  auto physical = [scale](const GdkRectangle& r) {
    return ScreenRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  return MonitorArea{physical(bounds), physical(work)};
}

}  // namespace vellomar::shell
