// The floor of this stack: a bare GTK/WebKitGTK program with two windows of the program's sizes,
// each with a web view: the first shows a focused text field, as the program's sign-in screen
// does (the bench gives the window the keyboard focus), the second an empty page. `--related` creates the second view
// as a related view of the first, so that both share one web process; `--separate` gives each view a process of its
// own.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
  bool related = argc > 1 && std::strcmp(argv[1], "--related") == 0;
  gtk_init(&argc, &argv);
  WebKitWebView* first = nullptr;
  for (int i = 0; i < 2; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(window), i == 0 ? "main" : "menubar");  // as the bench finds the program's
    gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 1440 : 420, i == 0 ? 900 : 640);
    GtkWidget* view = related && first ? webkit_web_view_new_with_related_view(first) : webkit_web_view_new();
    if (!first) first = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              i == 0 ? "<!doctype html><html><body><input type=email autofocus></body></html>"
                                     : "<!doctype html><html><body></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    if (i == 1) gtk_widget_hide(window);  // the panel is hidden at rest, as the program's is
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  }
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
