// The opener: a page's link to a web or mail address, a path revealed in the file manager, the
// terminal started at a folder.
#include "core/base/files.hpp"
#include "shell/gtk/internal.hpp"
#include "shell/gtk/linux_desktop.hpp"

namespace vellomar::shell {

void open_outside_link(const char* uri) {
  // Only web and mail addresses: any other kind (a file, a program's own scheme) could make the
  // desktop open or run something that a page should never reach.
  std::string_view target = uri ? uri : "";
  if (target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:")) {
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
  }
}

Status GtkShell::reveal(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return tl::unexpected(os_error_text(ec));
  GString uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  GString parent_uri(g_filename_to_uri(target.parent_path().c_str(), nullptr, nullptr));
  if (!uri || !parent_uri) return tl::unexpected("couldn’t make an address of " + target.string());
  // The file manager selects the item; without one on the session bus the parent folder opens.
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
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
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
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

}  // namespace vellomar::shell
