// The folders (XDG), the login item (an autostart entry) and the native folder picker.
#include "core/base/result.hpp"
#include "shell/gtk/internal.hpp"
#include "shell/gtk/linux_desktop.hpp"

namespace vellomar::shell {

// The environment is read anew at each call, and the path is only worked out here, not created;
// the identifier is its last component.
Result<fs::path> GtkShell::app_data_folder() {
  return linux_desktop::app_data_folder(linux_desktop::process_env(), m->options.identifier);
}

// The search starts from the running program's own location, so an installed copy finds its own
// files; the configured fallback counts only when that folder is missing.
Result<fs::path> GtkShell::resource_folder() {
  auto self = linux_desktop::executable_path();
  VELLOMAR_TRY(self);
  return linux_desktop::resource_folder(*self, m->options.fallback_resources);
}

Result<fs::path> GtkShell::download_folder() { return linux_desktop::download_folder(linux_desktop::process_env()); }

Result<bool> GtkShell::login_item_enabled() {
  auto entry = linux_desktop::autostart_entry(linux_desktop::process_env(), m->options.identifier);
  VELLOMAR_TRY(entry);
  return linux_desktop::login_item_enabled(*entry);
}

// The identifier alone settles which file is written or removed. The product name goes only into
// its text, so a changed name still reaches the same entry.
Status GtkShell::set_login_item(bool on) {
  auto entry = linux_desktop::autostart_entry(linux_desktop::process_env(), m->options.identifier);
  VELLOMAR_TRY(entry);
  auto self = linux_desktop::executable_path();
  VELLOMAR_TRY(self);
  return linux_desktop::set_login_item(*entry, on, m->options.product_name, *self);
}

// Returns once the dialog is shown; the answer comes later, from the main loop, through the
// callback.
void GtkShell::pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  // The dialog object owns the callback and deletes it with its last reference, so the response
  // handler borrows it.
  g_object_set_data_full(G_OBJECT(chooser), "vellomar-done", callback,
                         [](gpointer p) { delete static_cast<std::function<void(std::optional<std::string>)>*>(p); });
  // The response takes over the reference made here: the dialog goes once it has answered.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                     GRef<GtkNativeDialog> owned(dialog);
                     auto* done = static_cast<std::function<void(std::optional<std::string>)>*>(
                         g_object_get_data(G_OBJECT(dialog), "vellomar-done"));
                     // Stays empty when the user cancels or closes the dialog, so the caller hears
                     // of that too.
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
                     // The reference in owned was declared first and is released last, so the
                     // dialog and its callback outlive this call.
                     if (done) (*done)(answer);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace vellomar::shell
