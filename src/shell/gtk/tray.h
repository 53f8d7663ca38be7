#pragma once
// The resident's tray: an AppIndicator, which speaks StatusNotifierItem to a watcher and falls back
// to an XEmbed icon without one; whether any tray host is there; desktop notifications over the
// session bus.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "support/result.h"

namespace lidward::shell::gtk_tray {

class Tray {
 public:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // UI thread. `on_item` gets the chosen item's id.
  Result<void> create(const AppContext& context, const TrayConfig& config,
                      std::function<void(const std::string& id)> on_item);
  // UI thread: the icon (a file beside the build, else the themed name), the title that the
  // host shows as the tooltip, and the greyed items.
  void apply(const TrayState& state);
  // Any thread.
  bool exists() const { return exists_.load(); }
  // UI thread: `closed` runs each time our menu has closed and let go of its grab.
  void on_menu_closed(std::function<void()> closed) { on_menu_closed_ = std::move(closed); }
  // UI thread: whether our menu is open, and closing it (a locker needs what its grab holds).
  bool menu_open() const;
  void close_menu();

 private:
  static void on_activate(GtkWidget* item, gpointer data);
  static void on_deactivate(GtkMenuShell* menu, gpointer data);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  std::function<void(const std::string&)> on_item_;
  std::function<void()> on_menu_closed_;
  std::atomic<bool> exists_{false};
};

// Whether a tray host would show our icon: an owner of org.kde.StatusNotifierWatcher on the
// session bus, or of the XEmbed system tray selection of the default screen. UI thread.
bool tray_host_present(GDBusConnection* session_bus);

// Calls `changed` (UI thread) whenever a tray host may have come or gone: the StatusNotifier
// watcher's name gaining or losing its owner on the session bus, or a system tray announcing
// itself as the XEmbed selection's new MANAGER on the root window. The caller asks
// tray_host_present() again. Lives on the UI thread; stops watching when destroyed.
class HostWatch {
 public:
  HostWatch(GDBusConnection* session_bus, std::function<void()> changed);
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

 private:
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer data);
  std::function<void()> changed_;
  guint name_watch_ = 0;
  GdkWindow* root_ = nullptr;
};

// org.freedesktop.Notifications.Notify, sent without waiting for the answer; a refusal is
// logged. Fails at once without a session bus, or once the service was found missing. Any
// thread.
class Notifier {
 public:
  Result<void> notify(GDBusConnection* session_bus, const std::string& app_name,
                      std::string_view title, std::string_view body);

 private:
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data);
  std::atomic<bool> missing_{false};
};

}  // namespace lidward::shell::gtk_tray
