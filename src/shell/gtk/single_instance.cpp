#include "shell/gtk/single_instance.h"

#include <gio/gio.h>

#include <utility>

#include "platform/linux/instance_lock.h"

namespace lidward::shell {

namespace {

// Touched on the default main context only: the registration and the activations both run there.
std::function<void()> g_show;
bool g_asked_early = false;

void on_activate(GApplication*, gpointer) {
  if (g_show) {
    g_show();
  } else {
    g_asked_early = true;
  }
}

// True when this start reached a first instance on the bus and asked it to activate.
bool activate_first_on_bus(const std::string& app_id) {
  if (!g_application_id_is_valid(app_id.c_str())) return false;
  GError* error = nullptr;
  // Without a bus in the environment GLib starts one (dbus-launch) and every process of ours
  // would look it up again the same way, the page process before its window. Known here, the
  // address is passed on to them, as a session's own bus is.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
      g_free(address);
    }
  }
  // The resident asks for the same bus later and gets this connection; it stays open for life.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GApplication* app = g_application_new(app_id.c_str(), static_cast<GApplicationFlags>(0));
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  if (!g_application_register(app, nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(app);
    return false;
  }
  if (!g_application_get_is_remote(app)) return false;  // ours now, kept for the process's life
  g_application_activate(app);
  // The call is only queued: it has to be on the wire before this process ends.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return true;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& app_id,
                                    const std::filesystem::path& lock_file) {
  if (activate_first_on_bus(app_id)) return InstanceClaim::ShownElsewhere;
  static InstanceLock* lock = new InstanceLock(lock_file);  // held until the process ends
  // A lock that cannot be had at all decides nothing: better a guard than none.
  return lock->state() == InstanceLock::State::Busy ? InstanceClaim::AlreadyRunning
                                                    : InstanceClaim::First;
}

void on_later_start(std::function<void()> show) {
  g_show = std::move(show);
  if (g_show && std::exchange(g_asked_early, false)) g_show();
}

}  // namespace lidward::shell
