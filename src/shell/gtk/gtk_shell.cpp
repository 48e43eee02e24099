#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "shell/gtk/linux_desktop.hpp"

namespace vellomar::shell {

namespace {

const std::string kNoWindow = "window not found";
constexpr const char* kMessageChannel = "vellomar";
constexpr const char* kPageGone = "the page went away before the program replied";

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree<char>>;

bool is_our_page(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  std::string_view origin(kPageOrigin);
  return text.starts_with(origin) && text.size() > origin.size() && text[origin.size()] == '/';
}

std::string reply_envelope(bool ok, const std::string& json) {
  return std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + (json.empty() ? "null" : json) + "}";
}

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// "CmdOrCtrl+O" and the like: the key and its modifiers.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = GdkModifierType(0);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t plus = text.find('+', pos + 1);  // a lone "+" as the key stays a key
    std::string part = text.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
    pos = plus == std::string::npos ? text.size() : plus + 1;
    if (plus != std::string::npos) {
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" || part == "Cmd") {
        mods = GdkModifierType(mods | GDK_CONTROL_MASK);
      } else if (part == "Shift") {
        mods = GdkModifierType(mods | GDK_SHIFT_MASK);
      } else if (part == "Alt") {
        mods = GdkModifierType(mods | GDK_MOD1_MASK);
      } else {
        return false;
      }
    } else if (part.size() == 1) {
      key = gdk_unicode_to_keyval(g_ascii_tolower(part[0]));
    } else {
      key = gdk_keyval_from_name(part.c_str());
    }
  }
  return key != 0 && key != GDK_KEY_VoidSymbol;
}

}  // namespace

// One window with its web view and the page's bridge state.
struct PageWindow {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool show_at_start = false;
  // Calls the program has not answered yet, failed when the page goes away.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::map<std::uint64_t, Pending> pending;
  std::uint64_t next_call = 1;
  std::set<std::string> listening;
};

struct GtkShell::Impl {
  GtkShellOptions options;
  Handlers handlers;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<PageWindow>> windows;
  GtkStatusIcon* tray = nullptr;
  GtkWidget* menu = nullptr;        // built with the status-bar item; the item itself comes at run
  GtkAccelGroup* accels = nullptr;  // outlives the menu, whose labels show its accelerators
  GdkPixbuf* default_icon = nullptr;
  // The status-bar item as built, until it is made on the screen.
  struct TrayLook {
    std::string tooltip;
    GdkPixbuf* icon = nullptr;
  };
  std::optional<TrayLook> tray_look;
  std::optional<int> exit_code;
  bool exit_delivered = false;
  bool running = false;
  std::vector<guint> sources;

  std::mutex queue_lock;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;

  PageWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  double scale() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  }

  void fail_pending(PageWindow& w) {
    auto pending = std::move(w.pending);
    w.pending.clear();
    for (auto& [id, call] : pending) {
      webkit_script_message_reply_return_error_message(call.reply, kPageGone);
      webkit_script_message_reply_unref(call.reply);
      g_object_unref(call.context);
    }
  }

  void answer(const std::string& label, std::uint64_t id, const std::string& envelope) {
    PageWindow* w = find(label);
    if (!w) return;
    auto it = w->pending.find(id);
    if (it == w->pending.end()) return;  // the page went away and the call was failed then
    PageWindow::Pending call = it->second;
    w->pending.erase(it);
    JSCValue* value = jsc_value_new_string(call.context, envelope.c_str());
    webkit_script_message_reply_return_value(call.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
  }

  void destroy_window(PageWindow& w) {
    fail_pending(w);
    if (w.content) g_signal_handlers_disconnect_by_data(w.content, &w);
    if (w.view) g_signal_handlers_disconnect_by_data(w.view, &w);
    if (w.window) g_signal_handlers_disconnect_by_data(w.window, &w);
    if (w.window) gtk_widget_destroy(w.window);
    w.window = nullptr;
    w.view = nullptr;
    if (w.content) g_object_unref(w.content);
    w.content = nullptr;
  }

  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_lock);
      batch.swap(queue);
      drain_scheduled = false;
    }
    for (auto& fn : batch) fn();
  }

  // The exit run event, then the end of the loop, from the loop itself, so that the caller (a
  // command, a menu entry, a signal) returns first. At high priority: at the default idle one it
  // waited behind every redraw and page message of a busy start, a quit left pending meanwhile.
  void begin_exit(int code) {
    if (exit_code) return;
    exit_code = code;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->deliver_exit();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void deliver_exit() {
    if (exit_delivered) return;
    exit_delivered = true;
    if (handlers.run_event) handlers.run_event(RunEvent::Exit);
    if (running) gtk_main_quit();
  }

  void make_tray_icon();
  void handle_message(PageWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
  void connect_view(PageWindow& w);
  void connect_window(PageWindow& w);
};

// ---- the page scheme ----

void GtkShell::Impl::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageResponse> page;
  if (is_our_page(uri) && self->options.pages) page = self->options.pages(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = page->bytes.size();
  GBytes* bytes = g_bytes_new(page->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", self->options.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- the bridge ----

void GtkShell::Impl::handle_message(PageWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto answer_now = [&](bool ok, const std::string& json) {
    JSCValue* text = jsc_value_new_string(context, reply_envelope(ok, json).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  };
  // Every command is open to every page, so only our own pages may call.
  if (!w.view || !is_our_page(webkit_web_view_get_uri(w.view))) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call the program");
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer_now(false, quoted_literal("the bridge takes a JSON text"));
    return;
  }
  GString raw(jsc_value_to_string(value));
  auto message = parse_json(raw.get());
  if (!message || !message->is_object() || !message->contains("kind") || !(*message)["kind"].is_string()) {
    answer_now(false, quoted_literal("the bridge takes an object with a kind"));
    return;
  }
  std::string kind = (*message)["kind"].get<std::string>();
  bool allowed = false;
  for (const std::string& op : options.page_operations) allowed = allowed || op == kind;
  if (!allowed) {
    answer_now(false, quoted_literal("`" + kind + "` is not allowed"));
    return;
  }
  auto text_field = [&](const char* key) -> std::string {
    auto it = message->find(key);
    return it != message->end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  if (kind == "invoke") {
    std::string name = text_field("command");
    std::string args;
    if (auto it = message->find("args"); it != message->end() && !it->is_null()) args = dump_compact(*it);
    std::uint64_t id = w.next_call++;
    w.pending[id] = PageWindow::Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    CommandCall call{w.label, name, args,
                     [this, label = w.label, id](CommandReply r) { answer(label, id, reply_envelope(r.ok, r.json)); }};
    bool taken = handlers.command && handlers.command(call);
    if (!taken) answer(w.label, id, reply_envelope(false, quoted_literal("command " + name + " not found")));
    return;
  }
  if (kind == "listen" || kind == "unlisten") {
    std::string event = text_field("event");
    if (kind == "listen")
      w.listening.insert(event);
    else
      w.listening.erase(event);
    answer_now(true, "null");
    return;
  }
  if (kind == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    answer_now(true, "null");
    return;
  }
  if (kind == "toggle_maximize") {
    if (w.spec.resizable) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
        gtk_window_unmaximize(GTK_WINDOW(w.window));
      else
        gtk_window_maximize(GTK_WINDOW(w.window));
    }
    answer_now(true, "null");
    return;
  }
  answer_now(false, quoted_literal("`" + kind + "` is not allowed"));
}

void GtkShell::Impl::connect_view(PageWindow& w) {
  g_signal_connect(w.content, "script-message-with-reply-received::vellomar",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* pw = static_cast<PageWindow*>(data);
                     pw->impl->handle_message(*pw, value, reply);
                     return TRUE;
                   }),
                   &w);
  // Navigation stays on our own pages; a link to the outside goes to the desktop's opener.
  g_signal_connect(
      w.view, "decide-policy",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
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
            bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
            webkit_policy_decision_ignore(decision);
            if (by_user && uri && !is_our_page(uri)) {
              std::string target(uri);
              if (target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:")) {
                g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
              }
            }
            return TRUE;
          }),
      nullptr);
  // A page that goes away (reload, another page, a crash) fails its pending calls and forgets
  // its subscriptions.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* pw = static_cast<PageWindow*>(data);
                     if (event == WEBKIT_LOAD_STARTED) {
                       pw->impl->fail_pending(*pw);
                       pw->listening.clear();
                     }
                   }),
                   &w);
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     auto* pw = static_cast<PageWindow*>(data);
                     pw->impl->fail_pending(*pw);
                     pw->listening.clear();
                   }),
                   &w);
  // No page opens windows of its own.
  g_signal_connect(w.view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

void GtkShell::Impl::connect_window(PageWindow& w) {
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

// ---- the shell ----

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

tl::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options) {
  g_set_prgname("vellomar-pro");
  g_set_application_name(options.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("cannot open the display"));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->default_icon = pixbuf_from_png(impl->options.default_window_icon_png);
  if (impl->default_icon) gtk_window_set_default_icon(impl->default_icon);

  // The pages' scheme is registered before any web view exists. Nothing the pages keep is
  // written to disk: they are the program's own, and local storage serves the browser preview only.
  impl->context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(impl->context, kPageScheme, &Impl::serve_page, impl.get(), nullptr);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::~GtkShell() {
  for (guint id : m->sources) g_source_remove(id);
  for (auto& [label, w] : m->windows) m->destroy_window(*w);
  m->windows.clear();
  if (m->menu) gtk_widget_destroy(m->menu);
  if (m->accels) g_object_unref(m->accels);
  if (m->tray) g_object_unref(m->tray);
  if (m->tray_look && m->tray_look->icon) g_object_unref(m->tray_look->icon);
  if (m->default_icon) g_object_unref(m->default_icon);
  if (m->context) g_object_unref(m->context);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void GtkShell::watch_instance_guard(InstanceGuard& guard) {
  struct Watch {
    Impl* impl;
    InstanceGuard* guard;
  };
  auto* watch = new Watch{m.get(), &guard};
  m->sources.push_back(g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, guard.listen_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        w->guard->accept_one([impl = w->impl] {
          if (impl->handlers.second_instance) impl->handlers.second_instance();
        });
        return G_SOURCE_CONTINUE;
      },
      watch, [](gpointer data) { delete static_cast<Watch*>(data); }));
}

void GtkShell::exit_on_signals() {
  for (int sig : {SIGTERM, SIGINT}) {
    m->sources.push_back(g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->begin_exit(0);
          return G_SOURCE_CONTINUE;
        },
        m.get()));
  }
}

int GtkShell::run() {
  // Nothing is shown before the set-up has succeeded, so a failed set-up leaves nothing behind.
  for (auto& [label, w] : m->windows) {
    if (w->show_at_start) gtk_widget_show(w->window);
  }
  if (m->tray_look && !m->tray) m->make_tray_icon();
  if (m->exit_code) {
    // Asked to end before the loop ran: the exit event is still owed.
    m->deliver_exit();
  } else {
    m->running = true;
    gtk_main();
    m->running = false;
  }
  return m->exit_code.value_or(0);
}

void GtkShell::set_handlers(Handlers handlers) { m->handlers = std::move(handlers); }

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

  w->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageChannel, nullptr);
  for (const std::string& source : {bridge_script(), spec.start_script}) {
    if (source.empty()) continue;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }

  // Later views are related to the first, so that they share its web process.
  WebKitWebView* related = nullptr;
  for (auto& [label, other] : m->windows) {
    if (other->view) related = other->view;
    if (related) break;
  }
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  w->content, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m->context,
                                                  "user-content-manager", w->content, nullptr));
  w->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (see_through) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  m->connect_view(*w);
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
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  gtk_widget_show(w->window);
  return {};
}

Status GtkShell::hide(const std::string& label) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  w->show_at_start = false;
  gtk_widget_hide(w->window);
  return {};
}

Status GtkShell::unminimize(const std::string& label) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::focus(const std::string& label) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  return {};
}

tl::expected<bool, std::string> GtkShell::is_visible(const std::string& label) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  return static_cast<bool>(gtk_widget_get_visible(w->window));
}

Status GtkShell::move(const std::string& label, int x, int y) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  double scale = m->scale();
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(x / scale), static_cast<int>(y / scale));
  return {};
}

tl::expected<PhysicalSize, std::string> GtkShell::outer_size(const std::string& label) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  double scale = m->scale();
  return PhysicalSize{static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

Status GtkShell::eval(const std::string& label, const std::string& script) {
  PageWindow* w = m->find(label);
  if (!w) return tl::unexpected(kNoWindow);
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  auto payload = parse_json(payload_json);
  std::string message = dump_compact(Json{{"event", event}, {"payload", payload ? *payload : Json(payload_json)}});
  for (auto& [label, w] : m->windows) {
    if (!w->view || !w->listening.count(event) || !is_our_page(webkit_web_view_get_uri(w->view))) continue;
    // The message goes in as an argument: data for the page to parse, never script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(w->view, "window.__vellomarShellDeliver(message);", -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }
}

void GtkShell::exit(int code) { m->begin_exit(code); }

void GtkShell::post_to_main(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(m->queue_lock);
    m->queue.push_back(std::move(fn));
    schedule = !m->drain_scheduled;
    m->drain_scheduled = true;
  }
  if (schedule) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        m.get());
  }
}

// ---- the status-bar item ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

ScreenRect tray_rect(GtkStatusIcon* icon, double scale) {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return ScreenRect{};
  return ScreenRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

MouseButton button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Middle;
  }
}

}  // namespace

Status GtkShell::build_tray(const TraySpec& spec) {
  if (m->tray_look) return tl::unexpected("the status-bar item `" + spec.id + "` already exists");
  GtkWidget* menu = gtk_menu_new();
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accels);
  for (const MenuEntry& entry : spec.menu) {
    if (entry.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    guint key = 0;
    GdkModifierType mods{};
    if (!entry.accelerator.empty()) {
      if (!parse_accelerator(entry.accelerator, key, mods)) {
        gtk_widget_destroy(item);
        gtk_widget_destroy(menu);
        g_object_unref(accels);
        return tl::unexpected("the menu item `" + entry.id + "` has an unknown accelerator: " + entry.accelerator);
      }
      gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
    }
    g_object_set_data_full(G_OBJECT(item), "vellomar-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vellomar-id"));
                       if (self->handlers.menu_event && id) self->handlers.menu_event(id);
                     }),
                     m.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  GdkPixbuf* pixbuf = nullptr;
  if (spec.icon) {
    pixbuf = gdk_pixbuf_new_from_file(spec.icon->c_str(), nullptr);
  } else if (spec.default_icon && m->default_icon) {
    pixbuf = GDK_PIXBUF(g_object_ref(m->default_icon));
  }
  m->menu = menu;
  m->accels = accels;
  m->tray_look = Impl::TrayLook{spec.tooltip, pixbuf};
  // A status icon is on the screen from the moment it exists: the tray is asked to embed it at
  // once. Made here and hidden until the set-up has succeeded, it would be hidden while the tray
  // maps it, and GDK would thaw updates of a window that were never frozen (a Gdk-CRITICAL). So
  // it is made only when it is to be seen, and never remade.
  if (m->running) m->make_tray_icon();
  return {};
}

void GtkShell::Impl::make_tray_icon() {
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (tray_look->icon) gtk_status_icon_set_from_pixbuf(icon, tray_look->icon);
  gtk_status_icon_set_tooltip_text(icon, tray_look->tooltip.c_str());
  gtk_status_icon_set_title(icon, tray_look->tooltip.c_str());
  // No gtk_status_icon_set_name: the icon's window is shown from its creation, and naming it
  // then remakes that window while the tray is embedding the first one, with the same unpaired
  // thaw. The name would only sort icons in some trays; the item keeps its own process's class.

  auto on_button = +[](GtkStatusIcon* icon, GdkEventButton* event, gpointer data) -> gboolean {
    auto* self = static_cast<Impl*>(data);
    TrayEvent tray{};
    tray.kind = event->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click;
    if (event->type == GDK_3BUTTON_PRESS) return TRUE;
    tray.button = button_of(event->button);
    tray.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
    tray.rect = tray_rect(icon, self->scale());
    // The menu opens on a right click only; a left click is the program's.
    if (event->type == GDK_BUTTON_PRESS && event->button == 3 && self->menu) {
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu), reinterpret_cast<GdkEvent*>(event));
    }
    if (self->handlers.tray_event) self->handlers.tray_event(tray);
    return TRUE;
  };
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (self->menu) gtk_menu_popup_at_pointer(GTK_MENU(self->menu), nullptr);
                   }),
                   this);
  tray = icon;
}

G_GNUC_END_IGNORE_DEPRECATIONS

tl::expected<MonitorArea, std::string> GtkShell::monitor_at(double x, double y) {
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

// ---- folders, login item, picker, opener ----

tl::expected<fs::path, std::string> GtkShell::app_data_folder() {
  return linux_desktop::app_data_folder(linux_desktop::process_env(), m->options.identifier);
}

tl::expected<fs::path, std::string> GtkShell::resource_folder() {
  auto self = linux_desktop::executable_path();
  if (!self) return tl::unexpected(self.error());
  return linux_desktop::resource_folder(*self, m->options.fallback_resources);
}

tl::expected<fs::path, std::string> GtkShell::download_folder() {
  return linux_desktop::download_folder(linux_desktop::process_env());
}

tl::expected<bool, std::string> GtkShell::login_item_enabled() {
  auto entry = linux_desktop::autostart_entry(linux_desktop::process_env(), m->options.identifier);
  if (!entry) return tl::unexpected(entry.error());
  return linux_desktop::login_item_enabled(*entry);
}

Status GtkShell::set_login_item(bool on) {
  auto entry = linux_desktop::autostart_entry(linux_desktop::process_env(), m->options.identifier);
  if (!entry) return tl::unexpected(entry.error());
  auto self = linux_desktop::executable_path();
  if (!self) return tl::unexpected(self.error());
  return linux_desktop::set_login_item(*entry, on, m->options.product_name, *self);
}

void GtkShell::pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_object_set_data_full(G_OBJECT(chooser), "vellomar-done", callback,
                         [](gpointer p) { delete static_cast<std::function<void(std::optional<std::string>)>*>(p); });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                     auto* done = static_cast<std::function<void(std::optional<std::string>)>*>(
                         g_object_get_data(G_OBJECT(dialog), "vellomar-done"));
                     std::optional<std::string> answer;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                       GString path(gtk_file_chooser_get_filename(chooser));
                       // A location that is no local path is handed on as it is, for the
                       // caller's conversion to refuse.
                       GString uri(path ? nullptr : gtk_file_chooser_get_uri(chooser));
                       if (path)
                         answer = path.get();
                       else if (uri)
                         answer = uri.get();
                     }
                     if (done) (*done)(answer);
                     g_object_unref(dialog);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status GtkShell::reveal(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  GString uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  GString parent_uri(g_filename_to_uri(target.parent_path().c_str(), nullptr, nullptr));
  if (!uri || !parent_uri) return tl::unexpected("couldn’t make an address of " + target.string());
  // The file manager selects the item; without one on the session bus the parent folder opens.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string fallback = parent_uri.get();
  auto open_parent = [](const std::string& folder) {
    g_app_info_launch_default_for_uri_async(folder.c_str(), nullptr, nullptr, nullptr, nullptr);
  };
  if (!bus) {
    open_parent(fallback);
    return {};
  }
  const char* items[] = {uri.get(), nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* folder = static_cast<std::string*>(data);
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (answer)
          g_variant_unref(answer);
        else
          g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr, nullptr);
        delete folder;
      },
      new std::string(fallback));
  g_object_unref(bus);
  return {};
}

Status GtkShell::open_terminal(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return tl::unexpected(ec ? os_error_text(ec) : folder.string() + " is not a folder");
  auto program = linux_desktop::terminal_program(linux_desktop::process_env());
  if (!program) return tl::unexpected(std::string("no terminal program found (x-terminal-emulator or $TERMINAL)"));
  // Started in the folder, detached, no shell in between; the main loop reaps it when it ends.
  std::string program_text = program->string();
  gchar* argv[] = {program_text.data(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(folder.c_str(), argv, nullptr,
                     GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                     nullptr, nullptr, &pid, &error)) {
    std::string text = "couldn’t start " + program_text + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return tl::unexpected(text);
  }
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

Status GtkShell::open_url(const std::string& url) {
  if (!(url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"))) {
    return tl::unexpected("only web and mail addresses open: " + url);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "couldn’t open " + url;
    if (error) g_error_free(error);
    return tl::unexpected(text);
  }
  return {};
}

}  // namespace vellomar::shell
