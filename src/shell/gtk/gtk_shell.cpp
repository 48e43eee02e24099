#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>

#include "shell/gtk/internal.hpp"

namespace vellomar::shell {

namespace {

GRef<GdkPixbuf> pixbuf_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  GRef<GdkPixbuf> pixbuf;
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    // The loader's own pixbuf, which goes with the loader unless we take a reference of our own.
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (loaded) pixbuf.reset(GDK_PIXBUF(g_object_ref(loaded)));
  } else {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
  return pixbuf;
}

// How often the web process measures its own memory against the pressure limits. WebKit's 30 s
// is costly at rest: each measurement reads the whole of /proc/self/smaps, a thousand reads and
// some 15 ms of processor time for a web process of ours, a tenth of what the page costs while
// nobody looks. Two small pages grow slowly, so a look every two minutes is soon enough.
constexpr double kMemoryCheckSecs = 120;

// JavaScriptCore marks a heap with a thread per core (seven here) at each collection, and they
// spin while they wait for work. The pages' heaps are small, some 40 MB, and at rest those threads
// took a third of the web process's time and a fifth of ours; one marker is plenty. WebKit passes
// its engine settings to the web processes it starts through the environment only; a value the
// user has set is kept.
constexpr const char* kGcMarkersVariable = "JSC_numberOfGCMarkers";

GRef<WebKitWebContext> make_web_context() {
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSecs);
  GRef<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace

void GtkShell::Impl::drain() {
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
void GtkShell::Impl::begin_exit(int code) {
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

void GtkShell::Impl::deliver_exit() {
  if (exit_delivered) return;
  exit_delivered = true;
  if (handlers.run_event) handlers.run_event(RunEvent::Exit);
  if (running) gtk_main_quit();
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
  // Before anything starts a thread: the environment is the web processes' only setting for it.
  g_setenv(kGcMarkersVariable, "1", FALSE);
  // The name the desktop knows the program by: its desktop entry's, as the Wayland app id and as
  // both halves of the X11 window class (the start of GTK sets the class from the name, with a
  // capital, so it is set again after it).
  g_set_prgname(options.identifier.c_str());
  g_set_application_name(options.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("cannot open the display"));
  gdk_set_program_class(options.identifier.c_str());
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->default_icon = pixbuf_from_png(impl->options.default_window_icon_png);
  if (impl->default_icon) gtk_window_set_default_icon(impl->default_icon.get());

  // The pages' scheme is registered before any web view exists. Nothing the pages keep is
  // written to disk: they are the program's own, and local storage serves the browser preview only.
  impl->context = make_web_context();
  webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(impl->context.get(), kPageScheme, &Impl::serve_page, impl.get(), nullptr);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::~GtkShell() {
  for (guint id : m->sources) g_source_remove(id);
  if (m->caret_source) g_source_remove(m->caret_source);
  m->status_item.reset();
  for (auto& [label, w] : m->windows) m->destroy_window(*w);
  m->windows.clear();
  if (m->menu) gtk_widget_destroy(m->menu);
  m->accels.reset();
  m->tray.reset();
  if (m->tray_look) m->tray_look->icon.reset();
  m->default_icon.reset();
  m->context.reset();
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
  if (m->tray_look && !m->status_item) m->start_status_item();
  m->wake_caret();  // a caret nobody types into rests too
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

}  // namespace vellomar::shell
