// The status-bar item's menu with accelerators, and the item as an X11 tray icon (a GtkStatusIcon,
// which reports its rectangle) for desktops whose status area hosts no StatusNotifierItem
// (status_item.cpp); clicks and menu picks go to the program.
#include "shell/gtk/internal.hpp"

namespace vellomar::shell {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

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
  GRef<GtkAccelGroup> accels(gtk_accel_group_new());
  gtk_menu_set_accel_group(GTK_MENU(menu), accels.get());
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
        return tl::unexpected("the menu item `" + entry.id + "` has an unknown accelerator: " + entry.accelerator);
      }
      gtk_widget_add_accelerator(item, "activate", accels.get(), key, mods, GTK_ACCEL_VISIBLE);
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

  GRef<GdkPixbuf> pixbuf;
  if (spec.icon) {
    pixbuf.reset(gdk_pixbuf_new_from_file(spec.icon->c_str(), nullptr));
  } else if (spec.default_icon && m->default_icon) {
    pixbuf.reset(GDK_PIXBUF(g_object_ref(m->default_icon.get())));
  }
  m->menu = menu;
  m->accels = std::move(accels);
  m->tray_look = Impl::TrayLook{spec.tooltip, std::move(pixbuf)};
  // A status icon is on the screen from the moment it exists: the tray is asked to embed it at
  // once. Made here and hidden until the set-up has succeeded, it would be hidden while the tray
  // maps it, and GDK would thaw updates of a window that were never frozen (a Gdk-CRITICAL). So
  // it is made only when it is to be seen, once the loop runs and the bus has said that no host
  // shows the item; it goes when one does, and is made anew when none does again.
  if (m->running) m->start_status_item();
  return {};
}

void GtkShell::Impl::make_tray_icon() {
  GRef<GtkStatusIcon> icon(gtk_status_icon_new());
  if (tray_look->icon) gtk_status_icon_set_from_pixbuf(icon.get(), tray_look->icon.get());
  gtk_status_icon_set_tooltip_text(icon.get(), tray_look->tooltip.c_str());
  gtk_status_icon_set_title(icon.get(), tray_look->tooltip.c_str());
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
  g_signal_connect(icon.get(), "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon.get(), "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon.get(), "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (self->menu) gtk_menu_popup_at_pointer(GTK_MENU(self->menu), nullptr);
                   }),
                   this);
  tray = std::move(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace vellomar::shell
