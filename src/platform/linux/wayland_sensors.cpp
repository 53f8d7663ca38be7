// The compositor's activity signal and the login session, watched on a thread of their own with
// its own GLib main context: ext-idle-notify-v1 where the compositor offers it, else the older
// org_kde_kwin_idle (wlroots before 0.17, KWin), else GNOME's idle monitor on the session bus;
// logind's session on the system bus.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "platform/linux/input_wayland.h"

namespace lidward {

namespace {

constexpr int kCallLimitMs = 1000;
constexpr const char* kMutterName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMutterPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kLogind = "org.freedesktop.login1";

std::string text_of(GError* error) {
  std::string t = error && error->message ? error->message : "failed";
  g_clear_error(&error);
  return t;
}

// A bus connection of our own at `address`, or null with the reason.
GDBusConnection* connect_bus(const char* address, std::string& why_not) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) why_not = text_of(error);
  return bus;
}

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
               const char* method, GVariant* args, const char* reply, std::string& why_not) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, iface, method, args,
                                            G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                            kCallLimitMs, nullptr, &error);
  if (!r) why_not = text_of(error);
  return r;
}

class Signals final : public DesktopSignals {
 public:
  Signals(Hooks hooks, uint32_t gap_ms)
      : hooks_(std::move(hooks)),
        gap_ms_(gap_ms),
        ctx_(g_main_context_new()),
        loop_(g_main_loop_new(ctx_, FALSE)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Signals() override {
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  Found found() override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(3), [&] { return settled_; });
    if (settled_) return found_;
    return Found{{}, "the compositor and logind did not answer in time", {}, "not looked at yet"};
  }

 private:
  void run() {
    g_main_context_push_thread_default(ctx_);
    Found f;
    watch_wayland_idle(f);
    if (f.activity.empty()) watch_mutter(f);
    watch_session(f);
    {
      std::lock_guard lock(mu_);
      found_ = f;
      settled_ = true;
      cv_.notify_all();
    }
    g_main_loop_run(loop_);
    if (source_) g_source_destroy(source_);
    if (source_) g_source_unref(source_);
    if (ext_note_) ext_idle_notification_v1_destroy(ext_note_);
    if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (ext_) ext_idle_notifier_v1_destroy(ext_);
    if (kde_) org_kde_kwin_idle_destroy(kde_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    for (GDBusConnection* bus : {session_bus_, system_bus_}) {
      if (!bus) continue;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(ctx_);
  }

  // -- Wayland

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* iface,
                        uint32_t) {
    auto* self = static_cast<Signals*>(data);
    if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(iface, ext_idle_notifier_v1_interface.name) == 0 && !self->ext_) {
      self->ext_ = static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(iface, org_kde_kwin_idle_interface.name) == 0 && !self->kde_) {
      self->kde_ = static_cast<org_kde_kwin_idle*>(
          wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistry = {on_global, on_global_remove};

  static void on_idle(void*, ext_idle_notification_v1*) {}
  static void on_resumed(void* data, ext_idle_notification_v1*) {
    static_cast<Signals*>(data)->hooks_.activity();
  }
  static constexpr ext_idle_notification_v1_listener kExtNote = {on_idle, on_resumed};
  static void on_kde_idle(void*, org_kde_kwin_idle_timeout*) {}
  static void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<Signals*>(data)->hooks_.activity();
  }
  static constexpr org_kde_kwin_idle_timeout_listener kKdeTimeout = {on_kde_idle, on_kde_resumed};

  static gboolean on_wayland(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Signals*>(data);
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 || wl_display_dispatch(self->display_) < 0) {
      return G_SOURCE_REMOVE;  // the compositor has gone, and the session with it
    }
    wl_display_flush(self->display_);
    return G_SOURCE_CONTINUE;
  }

  void watch_wayland_idle(Found& f) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      f.activity_missing = "cannot connect to the Wayland display";
      return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    if (wl_display_roundtrip(display_) < 0 || !seat_) {
      f.activity_missing = "the compositor offers no seat";
      return;
    }
    if (ext_) {
      ext_note_ = ext_idle_notifier_v1_get_idle_notification(ext_, gap_ms_, seat_);
      ext_idle_notification_v1_add_listener(ext_note_, &kExtNote, this);
      f.activity = "ext-idle-notify-v1";
    } else if (kde_) {
      kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_, seat_, gap_ms_);
      org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeTimeout, this);
      f.activity = "org_kde_kwin_idle";
    } else {
      f.activity_missing = "the compositor offers neither ext-idle-notify-v1 nor org_kde_kwin_idle";
      return;
    }
    wl_display_flush(display_);
    source_ = g_unix_fd_source_new(wl_display_get_fd(display_),
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source_, G_SOURCE_FUNC(&Signals::on_wayland), this,
                          nullptr);
    g_source_attach(source_, ctx_);
  }

  // -- GNOME's idle monitor: an idle watch after each burst of input, then a watch for the
  // next input.

  static void on_watch_fired(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Signals*>(data);
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    if (id == self->idle_watch_) {
      self->add_active_watch();
    } else if (id != 0 && id == self->active_watch_) {
      self->active_watch_ = 0;
      self->hooks_.activity();
    }
  }

  bool add_active_watch() {
    std::string why_not;
    GVariant* r = call(session_bus_, kMutterName, kMutterPath, kMutterName, "AddUserActiveWatch",
                       nullptr, "(u)", why_not);
    if (!r) return false;
    g_variant_get(r, "(u)", &active_watch_);
    g_variant_unref(r);
    return true;
  }

  void watch_mutter(Found& f) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string why_not;
    if (!address || !*address) {
      why_not = "no session bus";
    } else if ((session_bus_ = connect_bus(address, why_not))) {
      g_dbus_connection_signal_subscribe(session_bus_, kMutterName, kMutterName, "WatchFired",
                                         kMutterPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         &Signals::on_watch_fired, this, nullptr);
      GVariant* r = call(session_bus_, kMutterName, kMutterPath, kMutterName, "AddIdleWatch",
                         g_variant_new("(t)", static_cast<guint64>(gap_ms_)), "(u)", why_not);
      if (r) {
        g_variant_get(r, "(u)", &idle_watch_);
        g_variant_unref(r);
        if (add_active_watch()) {
          f.activity = kMutterName;
          return;
        }
      }
    }
    f.activity_missing += "; " + std::string(kMutterName) + ": " + why_not;
  }

  // -- logind

  static void on_session_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* params, gpointer data) {
    const gchar* iface = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(params, "(&s@a{sv}@as)", &iface, &changed, nullptr);
    gboolean active = TRUE;
    if (g_variant_lookup(changed, "Active", "b", &active) && !active) {
      static_cast<Signals*>(data)->hooks_.session_inactive();
    }
    g_variant_unref(changed);
  }

  void watch_session(Found& f) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    std::string why_not;
    if (!address) {
      f.session_missing = text_of(error);
      return;
    }
    system_bus_ = connect_bus(address, why_not);
    g_free(address);
    if (!system_bus_) {
      f.session_missing = "the system bus: " + why_not;
      return;
    }
    GVariant* r = call(system_bus_, kLogind, "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager", "GetSessionByPID",
                       g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)", why_not);
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!r && id && *id) {
      r = call(system_bus_, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
               "GetSession", g_variant_new("(s)", id), "(o)", why_not);
    }
    if (!r) {
      f.session_missing = "logind: " + why_not;
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    g_dbus_connection_signal_subscribe(system_bus_, kLogind, "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged", path, "org.freedesktop.login1.Session",
                                       G_DBUS_SIGNAL_FLAGS_NONE, &Signals::on_session_changed,
                                       this, nullptr);
    f.session = std::string("logind ") + path;
    g_variant_unref(r);
  }

  Hooks hooks_;
  uint32_t gap_ms_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool settled_ = false;
  Found found_;

  // The thread's own from here on.
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* ext_ = nullptr;
  ext_idle_notification_v1* ext_note_ = nullptr;
  org_kde_kwin_idle* kde_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  GSource* source_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;
  GDBusConnection* system_bus_ = nullptr;
  guint32 idle_watch_ = 0;
  guint32 active_watch_ = 0;
};

}  // namespace

std::unique_ptr<DesktopSignals> start_desktop_signals(DesktopSignals::Hooks hooks,
                                                      uint32_t activity_gap_ms) {
  return std::make_unique<Signals>(std::move(hooks), activity_gap_ms);
}

}  // namespace lidward
