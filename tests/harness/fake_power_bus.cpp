// logind and UPower as the tests need them, on a private bus: the real names, paths, interfaces,
// methods, properties and signals, with a machine behind them that a test works line by line.
//
//   lidward-test-power-bus ADDRESS [--no-logind] [--no-upower]
//
// In (one JSON object a line on standard input):
//   {"sleep": true}        PrepareForSleep(true); the suspend waits for every delay inhibitor of
//                          sleep to be let go, or for the delay (InhibitDelayMaxUSec), then
//                          {"suspended": ...} is written
//   {"resume": true}       PrepareForSleep(false)
//   {"lid_closed": B}      logind's LidClosed (which logind does not announce) and UPower's
//                          LidIsClosed (which UPower does)
//   {"on_battery": B}      UPower's OnBattery, announced
//   {"line_online": B}     the line power device's Online, announced
//   {"delay_ms": N}        InhibitDelayMaxUSec
// Out (one JSON object a line; "mono_us" and "wall_us": CLOCK_MONOTONIC and the wall clock):
//   {"ready": true}
//   {"inhibit": {"what", "who", "why", "mode"}, "id": N, ...}    a client took an inhibitor
//   {"released": N, ...}                                         ... and let it go
//   {"sleep": "announced", ...}
//   {"suspended": true, "waited_us": T, "held_to_the_end": B, ...}   B: the delay ran out
//   {"resumed": true, ...}
//   {"error": TEXT}
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
    <property name="LidClosed" type="b" access="read"/>
    <property name="PreparingForSleep" type="b" access="read"/>
    <property name="InhibitDelayMaxUSec" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.UPower">
    <method name="EnumerateDevices"><arg type="ao" direction="out"/></method>
    <signal name="DeviceAdded"><arg type="o"/></signal>
    <property name="OnBattery" type="b" access="read"/>
    <property name="LidIsPresent" type="b" access="read"/>
    <property name="LidIsClosed" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.UPower.Device">
    <property name="Type" type="u" access="read"/>
    <property name="Online" type="b" access="read"/>
    <property name="PowerSupply" type="b" access="read"/>
  </interface>
</node>)";

constexpr const char* kLinePath = "/org/freedesktop/UPower/devices/line_power_AC";
constexpr const char* kBatteryPath = "/org/freedesktop/UPower/devices/battery_BAT0";

struct Inhibitor {
  std::string what, mode;
  int fd = -1;  // our end of the pipe: the client's end closed means let go
  guint watch = 0;
};

struct Machine {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  GMainLoop* loop = nullptr;
  bool lid_closed = false;
  bool on_battery = false;
  bool line_online = true;
  bool preparing = false;
  guint64 delay_us = 5'000'000;
  std::map<int, Inhibitor> inhibitors;
  int next_id = 1;
  gint64 sleep_at = 0;
  guint sleep_limit = 0;
  bool asleep = false;
  std::string input;
};

Machine g;

void say(json j) {
  j["mono_us"] = g_get_monotonic_time();
  j["wall_us"] = g_get_real_time();
  const std::string line = j.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool sleep_held() {
  for (const auto& [id, i] : g.inhibitors) {
    if (i.mode == "delay" && i.what.find("sleep") != std::string::npos) return true;
  }
  return false;
}

void suspend(bool by_limit) {
  if (!g.preparing || g.asleep) return;
  if (g.sleep_limit) g_source_remove(g.sleep_limit);
  g.sleep_limit = 0;
  g.asleep = true;
  say({{"suspended", true},
       {"waited_us", g_get_monotonic_time() - g.sleep_at},
       {"held_to_the_end", by_limit}});
}

gboolean on_released(gint fd, GIOCondition, gpointer user) {
  const int id = GPOINTER_TO_INT(user);
  auto it = g.inhibitors.find(id);
  if (it == g.inhibitors.end()) return G_SOURCE_REMOVE;
  close(fd);
  g.inhibitors.erase(it);
  say({{"released", id}});
  if (g.preparing && !sleep_held()) suspend(false);
  return G_SOURCE_REMOVE;
}

void changed(const char* path, const char* iface, const char* name, GVariant* value) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", name, value);
  g_dbus_connection_emit_signal(g.bus, nullptr, path, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", iface, &b, nullptr), nullptr);
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                 const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "Inhibit") == 0) {
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (pipe(ends) != 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                 "no pipe");
      return;
    }
    const int id = g.next_id++;
    Inhibitor i{what, mode, ends[0], 0};
    i.watch = g_unix_fd_add(ends[0], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_IN),
                            &on_released, GINT_TO_POINTER(id));
    g.inhibitors[id] = i;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    say({{"inhibit", {{"what", what}, {"who", who}, {"why", why}, {"mode", mode}}}, {"id", id}});
    g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
    return;
  }
  if (g_strcmp0(method, "EnumerateDevices") == 0) {
    const gchar* paths[] = {kLinePath, kBatteryPath};
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(@ao)", g_variant_new_objv(paths, 2)));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                             iface);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                       const gchar* name, GError** error, gpointer) {
  const std::string p = path;
  const std::string n = name;
  if (n == "LidClosed" || n == "LidIsClosed") return g_variant_new_boolean(g.lid_closed);
  if (n == "PreparingForSleep") return g_variant_new_boolean(g.preparing);
  if (n == "InhibitDelayMaxUSec") return g_variant_new_uint64(g.delay_us);
  if (n == "OnBattery") return g_variant_new_boolean(g.on_battery);
  if (n == "LidIsPresent") return g_variant_new_boolean(TRUE);
  if (n == "Type") return g_variant_new_uint32(p == kLinePath ? 1 : 2);
  if (n == "Online") return g_variant_new_boolean(p == kLinePath ? g.line_online : FALSE);
  if (n == "PowerSupply") return g_variant_new_boolean(TRUE);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", name);
  return nullptr;
}

const GDBusInterfaceVTable kVTable = {&method_call, &get_property, nullptr, {}};

void serve(const char* path, const char* iface) {
  GError* error = nullptr;
  if (!g_dbus_connection_register_object(g.bus, path,
                                         g_dbus_node_info_lookup_interface(g.node, iface), &kVTable,
                                         nullptr, nullptr, &error)) {
    say({{"error", std::string("register ") + path + ": " + error->message}});
    g_clear_error(&error);
  }
}

bool own(const char* name) {
  GVariant* r = g_dbus_connection_call_sync(g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  guint32 answer = 0;
  g_variant_get(r, "(u)", &answer);
  g_variant_unref(r);
  return answer == 1;
}

gboolean on_sleep_limit(gpointer) {
  g.sleep_limit = 0;
  suspend(true);
  return G_SOURCE_REMOVE;
}

void handle(const json& in) {
  if (in.value("sleep", false)) {
    g.preparing = true;
    g.asleep = false;
    g.sleep_at = g_get_monotonic_time();
    say({{"sleep", "announced"}});
    g_dbus_connection_emit_signal(g.bus, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", TRUE), nullptr);
    g_dbus_connection_flush_sync(g.bus, nullptr, nullptr);
    if (!sleep_held()) {
      suspend(false);
    } else {
      g.sleep_limit =
          g_timeout_add(static_cast<guint>(g.delay_us / 1000), &on_sleep_limit, nullptr);
    }
  } else if (in.value("resume", false)) {
    g.preparing = false;
    g.asleep = false;
    g_dbus_connection_emit_signal(g.bus, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", FALSE), nullptr);
    say({{"resumed", true}});
  } else if (in.contains("lid_closed")) {
    g.lid_closed = in["lid_closed"].get<bool>();
    changed("/org/freedesktop/UPower", "org.freedesktop.UPower", "LidIsClosed",
            g_variant_new_boolean(g.lid_closed));
  } else if (in.contains("on_battery")) {
    g.on_battery = in["on_battery"].get<bool>();
    changed("/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery",
            g_variant_new_boolean(g.on_battery));
  } else if (in.contains("line_online")) {
    g.line_online = in["line_online"].get<bool>();
    changed(kLinePath, "org.freedesktop.UPower.Device", "Online",
            g_variant_new_boolean(g.line_online));
  } else if (in.contains("delay_ms")) {
    g.delay_us = in["delay_ms"].get<guint64>() * 1000;
  } else {
    say({{"error", "unknown request " + in.dump()}});
    return;
  }
  g_dbus_connection_flush_sync(g.bus, nullptr, nullptr);
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) {
    g_main_loop_quit(g.loop);
    return G_SOURCE_REMOVE;
  }
  g.input.append(buf, static_cast<size_t>(n));
  for (size_t nl; (nl = g.input.find('\n')) != std::string::npos;) {
    const std::string line = g.input.substr(0, nl);
    g.input.erase(0, nl + 1);
    const json in = json::parse(line, nullptr, false);
    if (in.is_object()) {
      handle(in);
    } else if (!line.empty()) {
      say({{"error", "not a JSON object: " + line}});
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDRESS [--no-logind] [--no-upower]\n", argv[0]);
    return 2;
  }
  bool logind = true;
  bool upower = true;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-logind") logind = false;
    if (std::string(argv[i]) == "--no-upower") upower = false;
  }
  GError* error = nullptr;
  g.bus = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!g.bus) {
    std::fprintf(stderr, "cannot connect: %s\n", error->message);
    return 1;
  }
  g.node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  g.loop = g_main_loop_new(nullptr, FALSE);
  if (logind) {
    serve("/org/freedesktop/login1", "org.freedesktop.login1.Manager");
    if (!own("org.freedesktop.login1")) say({{"error", "cannot own org.freedesktop.login1"}});
  }
  if (upower) {
    serve("/org/freedesktop/UPower", "org.freedesktop.UPower");
    serve(kLinePath, "org.freedesktop.UPower.Device");
    serve(kBatteryPath, "org.freedesktop.UPower.Device");
    if (!own("org.freedesktop.UPower")) say({{"error", "cannot own org.freedesktop.UPower"}});
  }
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_input, nullptr);
  say({{"ready", true}});
  g_main_loop_run(g.loop);
  return 0;
}
