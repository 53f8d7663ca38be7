#include "shell/gtk/tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <utility>

#include "shell/gtk/shell_parts.h"
#include "support/log.h"

namespace lidward::shell::gtk_tray {

namespace {

// A file beside the build or the installed program when there is one: the icon theme of a
// build that was never installed does not know our names.
std::string icon_for(const std::string& name) {
  std::string file = gtk_parts::find_icon_file(name);
  return file.empty() ? name : file;
}

}  // namespace

Result<void> Tray::create(const AppContext& context, const TrayConfig& config,
                          std::function<void(const std::string& id)> on_item) {
  if (indicator_) return fail("the tray already exists");
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& m : config.menu) {
    GtkWidget* item = m.separator ? gtk_separator_menu_item_new()
                                  : gtk_menu_item_new_with_label(m.label.c_str());
    if (!item) return fail("cannot create the tray menu item " + m.id);
    if (!m.separator) {
      g_object_set_data_full(G_OBJECT(item), "lidward-id", g_strdup(m.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, m.enabled ? TRUE : FALSE);
      g_signal_connect(item, "activate", G_CALLBACK(&Tray::on_activate), this);
      items_[m.id] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // After the menu's own handler, which has let go of its grab by then.
  g_signal_connect_after(menu, "deactivate", G_CALLBACK(&Tray::on_deactivate), this);

  std::string icon;
  if (config.use_app_icon) icon = icon_for(context.icon_name);
  // Its fallback is an XEmbed icon, which only an X display has: elsewhere (Wayland) the
  // StatusNotifier icon is the one there is.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    auto* indicator_class = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    indicator_class->fallback = nullptr;
    g_type_class_unref(indicator_class);
  }
  // Built from its properties, as app_indicator_new does inside: that call is deprecated on
  // Debian 13 and there also prints a deprecation notice on every start.
  auto* indicator = static_cast<AppIndicator*>(
      g_object_new(APP_INDICATOR_TYPE, "id", context.identifier.c_str(), "icon-name",
                   icon.c_str(), "category", "ApplicationStatus", nullptr));
  if (!indicator) return fail("cannot create the tray icon");
  app_indicator_set_title(indicator, config.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
  menu_ = menu;
  on_item_ = std::move(on_item);
  exists_.store(true);
  return success();
}

void Tray::apply(const TrayState& state) {
  if (!indicator_) return;
  if (!state.icon.empty()) {
    app_indicator_set_icon_full(indicator_, icon_for(state.icon).c_str(), state.tooltip.c_str());
  }
  app_indicator_set_title(indicator_, state.tooltip.c_str());
  for (auto& [id, item] : items_) {
    const bool greyed = std::find(state.disabled_items.begin(), state.disabled_items.end(), id) !=
                        state.disabled_items.end();
    gtk_widget_set_sensitive(item, greyed ? FALSE : TRUE);
  }
}

void Tray::on_activate(GtkWidget* item, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lidward-id"));
  // A greyed item cannot be chosen; this is for the activation that was on its way.
  if (!id || !self->on_item_ || !gtk_widget_get_sensitive(item)) return;
  self->on_item_(id);
}

void Tray::on_deactivate(GtkMenuShell*, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (self->on_menu_closed_) self->on_menu_closed_();
}

bool Tray::menu_open() const { return menu_ && gtk_widget_get_mapped(menu_); }

void Tray::close_menu() {
  if (menu_open()) gtk_menu_popdown(GTK_MENU(menu_));
}

bool tray_host_present(GDBusConnection* session_bus) {
  if (session_bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      if (owned) return true;
    }
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom atom = XInternAtom(x, selection.c_str(), False);
  return atom != None && XGetSelectionOwner(x, atom) != None;
}

HostWatch::HostWatch(GDBusConnection* session_bus, std::function<void()> changed)
    : changed_(std::move(changed)) {
  if (session_bus) {
    const auto told = +[](GDBusConnection*, const gchar*, gpointer data) {
      static_cast<HostWatch*>(data)->changed_();
    };
    name_watch_ = g_bus_watch_name_on_connection(
        session_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection* c, const gchar* n, const gchar*, gpointer data) {
          static_cast<HostWatch*>(data)->changed_();
          (void)c;
          (void)n;
        },
        told, this, nullptr);
  }
  // A tray manager announces itself to every client with a MANAGER message on the root window,
  // sent with the structure mask.
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    root_ = gdk_get_default_root_window();
    gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) |
                                                           GDK_STRUCTURE_MASK));
    gdk_window_add_filter(root_, &HostWatch::on_root_event, this);
  }
}

HostWatch::~HostWatch() {
  if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  if (root_) gdk_window_remove_filter(root_, &HostWatch::on_root_event, this);
}

GdkFilterReturn HostWatch::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type == ClientMessage) {
    static const Atom manager =
        XInternAtom(ev->xclient.display, "MANAGER", False);
    if (ev->xclient.message_type == manager) static_cast<HostWatch*>(data)->changed_();
  }
  return GDK_FILTER_CONTINUE;
}

Result<void> Notifier::notify(GDBusConnection* session_bus, const std::string& app_name,
                              std::string_view title, std::string_view body) {
  if (!session_bus) return fail("no session bus for desktop notifications");
  if (missing_.load()) return fail("the desktop has no notification service");
  const std::string t(title);
  const std::string b(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("lidward"));
  const std::string icon = icon_for("lidward");
  // Answered on the main context: the UI thread's.
  g_dbus_connection_call(
      session_bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon.c_str(), t.c_str(), b.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &Notifier::on_reply, this);
  return success();
}

void Notifier::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  if (error) {
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      self->missing_.store(true);
    }
    debug_log(std::string("desktop notification not shown: ") + error->message);
    g_error_free(error);
  }
}

}  // namespace lidward::shell::gtk_tray
