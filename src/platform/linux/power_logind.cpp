#include "platform/linux/power_logind.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "product.h"
#include "support/log.h"

namespace lidward {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// UPower's device types.
constexpr uint32_t kLinePower = 1;
constexpr uint32_t kBattery = 2;

// How long logind lets a delay inhibitor hold a suspend when it does not say (its
// InhibitDelayMaxSec= default); the hold ends a little before, should the alarm not let go.
constexpr std::chrono::milliseconds kDefaultDelayMax{5000};
constexpr std::chrono::milliseconds kHoldMargin{500};
constexpr std::chrono::milliseconds kShortestHold{250};

struct Watch {
  PowerWatchWhat what;
  std::function<void()> wake;
  PowerEvents latched;
  bool holding = false;  // a suspend waits for this watch's let_sleep()
};

using Wakes = std::vector<std::function<void()>>;

void call_all(const Wakes& wakes) {
  for (const auto& w : wakes) w();
}

std::string text_of(GError* e, const char* otherwise) {
  return e && e->message ? std::string(e->message) : std::string(otherwise);
}

struct VariantRef {
  GVariant* v = nullptr;
  explicit VariantRef(GVariant* p = nullptr) : v(p) {}
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

}  // namespace

struct LogindPowerWatch::State {
  std::chrono::milliseconds call_limit;
  std::chrono::milliseconds poll_every;

  std::once_flag started;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  std::mutex mu;
  bool stopped = false;
  GDBusConnection* bus = nullptr;  // set and cleared on the loop thread
  std::vector<guint> subscriptions;
  std::string no_bus;  // why there is no bus, as last found
  std::vector<std::shared_ptr<Watch>> watches;
  int inhibitor = -1;
  bool sleeping = false;  // between PrepareForSleep(true) and (false)
  GSource* hold_limit = nullptr;
  GSource* lid_poll = nullptr;
  std::chrono::milliseconds delay_max = kDefaultDelayMax;
  bool logind_lid = false;  // logind has LidClosed
  std::optional<bool> lid_closed;
  std::optional<bool> on_battery;
  std::map<std::string, bool> line_online;  // UPower's line power devices
  std::optional<bool> powered;
  std::string inhibit_error;  // the last refusal, logged once

  // -- the loop thread

  void start() {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    thread = std::thread([this] {
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
  }

  // Runs `fn` on the loop thread and waits for it (at once when called there, or once stopped).
  void on_loop(const std::function<void()>& fn) {
    bool gone = false;
    {
      std::lock_guard lock(mu);
      gone = stopped;
    }
    if (gone || g_main_context_is_owner(ctx)) {
      fn();
      return;
    }
    struct Call {
      const std::function<void()>* fn = nullptr;
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    Call call;
    call.fn = &fn;
    g_main_context_invoke(
        ctx,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Call*>(p);
          (*c->fn)();
          // Told under the lock: the waiter, and the Call on its stack, may be gone right after.
          std::lock_guard lock(c->mu);
          c->done = true;
          c->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.mu);
    call.cv.wait(lock, [&] { return call.done; });
  }

  // On the loop thread: our own connection to the system bus and its signals, once.
  void connect() {
    if (bus) return;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    GDBusConnection* c = nullptr;
    if (address) {
      c = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!c) {
      const std::string why = "no system bus: " + text_of(error, "it cannot be reached");
      g_clear_error(&error);
      std::lock_guard lock(mu);
      if (why != no_bus) debug_log("power: " + why);
      no_bus = why;
      return;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    g_signal_connect(c, "closed", G_CALLBACK(&State::on_closed), this);
    std::vector<guint> subs;
    subs.push_back(g_dbus_connection_signal_subscribe(
        c, kLogind, kManager, "PrepareForSleep", kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::on_prepare_for_sleep, this, nullptr));
    subs.push_back(g_dbus_connection_signal_subscribe(
        c, kLogind, kProperties, "PropertiesChanged", kLogindPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::on_properties, this, nullptr));
    // Any path: the daemon's own object and its devices.
    subs.push_back(g_dbus_connection_signal_subscribe(c, kUPower, kProperties, "PropertiesChanged",
                                                      nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &State::on_properties, this, nullptr));
    subs.push_back(g_dbus_connection_signal_subscribe(
        c, kUPower, kUPower, "DeviceAdded", kUPowerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::on_device_added, this, nullptr));
    std::lock_guard lock(mu);
    bus = c;
    subscriptions = std::move(subs);
    no_bus.clear();
  }

  // On the loop thread: the bus went away, and with it the inhibitor and what we knew.
  static void on_closed(GDBusConnection* c, gboolean, GError*, gpointer user) {
    auto* s = static_cast<State*>(user);
    {
      std::lock_guard lock(s->mu);
      if (s->bus != c) return;
      s->bus = nullptr;
      s->subscriptions.clear();
      s->release_locked();
      s->stop_lid_poll_locked();
      s->lid_closed.reset();
      s->on_battery.reset();
      s->line_online.clear();
      s->powered.reset();
      s->no_bus = "the system bus closed our connection";
    }
    debug_log("power: the system bus closed our connection");
    g_object_unref(c);
  }

  void stop() {
    on_loop([this] {
      GDBusConnection* c = nullptr;
      std::vector<guint> subs;
      {
        std::lock_guard lock(mu);
        c = std::exchange(bus, nullptr);
        subs = std::exchange(subscriptions, {});
        release_locked();
        stop_lid_poll_locked();
      }
      if (c) {
        for (guint id : subs) g_dbus_connection_signal_unsubscribe(c, id);
        g_signal_handlers_disconnect_by_data(c, this);
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
      }
      g_main_loop_quit(loop);
    });
    thread.join();
    std::lock_guard lock(mu);
    stopped = true;
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  GDBusConnection* bus_ref() {
    std::lock_guard lock(mu);
    return bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr;
  }

  // -- calls, from any thread, on a referenced connection

  GVariant* property(GDBusConnection* c, const char* name, const char* path, const char* iface,
                     const char* prop, std::string* why = nullptr) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        c, name, path, kProperties, "Get", g_variant_new("(ss)", iface, prop),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(call_limit.count()),
        nullptr, &error);
    if (!reply) {
      if (why) *why = text_of(error, "no answer");
      g_clear_error(&error);
      return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::optional<bool> boolean(GDBusConnection* c, const char* name, const char* path,
                              const char* iface, const char* prop,
                              std::string* why = nullptr) const {
    VariantRef v(property(c, name, path, iface, prop, why));
    if (!v.v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(v.v) != FALSE;
  }
  std::optional<uint32_t> uint32(GDBusConnection* c, const char* path, const char* prop) const {
    VariantRef v(property(c, kUPower, path, kDevice, prop));
    if (!v.v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(v.v);
  }
  std::vector<std::string> devices(GDBusConnection* c, std::string* why) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        c, kUPower, kUPowerPath, kUPower, "EnumerateDevices", nullptr, G_VARIANT_TYPE("(ao)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(call_limit.count()), nullptr, &error);
    std::vector<std::string> out;
    if (!reply) {
      if (why) *why = text_of(error, "no answer");
      g_clear_error(&error);
      return out;
    }
    GVariantIter* it = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply, "(ao)", &it);
    while (g_variant_iter_next(it, "&o", &path)) out.emplace_back(path);
    g_variant_iter_free(it);
    g_variant_unref(reply);
    return out;
  }
  bool has_owner(GDBusConnection* c, const char* name) const {
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(call_limit.count()), nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  // -- what the machine does, on the loop thread

  // Into every watch for which `apply` says the event is its; their wakes are collected.
  template <class F>
  void latch_locked(F apply, Wakes& wakes) {
    for (const auto& w : watches) {
      if (apply(*w) && w->wake) wakes.push_back(w->wake);
    }
  }

  void set_lid(bool closed) {
    Wakes wakes;
    {
      std::lock_guard lock(mu);
      const bool closing = lid_closed.has_value() && !*lid_closed && closed;
      lid_closed = closed;
      if (closing) {
        latch_locked(
            [](Watch& w) {
              if (!w.what.lid) return false;
              w.latched.lid_closed = true;
              return true;
            },
            wakes);
      }
    }
    call_all(wakes);
  }

  // Under mu: external power as UPower tells it, and an unplugging when it goes.
  void update_power_locked(Wakes& wakes) {
    if (!on_battery && line_online.empty()) return;
    const bool any_line =
        std::any_of(line_online.begin(), line_online.end(), [](const auto& d) { return d.second; });
    const bool now = !on_battery.value_or(false) && (line_online.empty() || any_line);
    const bool unplugging = powered.has_value() && *powered && !now;
    powered = now;
    if (!unplugging) return;
    latch_locked(
        [](Watch& w) {
          if (!w.what.power) return false;
          w.latched.unplugged = true;
          return true;
        },
        wakes);
  }

  void set_on_battery(bool v) {
    Wakes wakes;
    {
      std::lock_guard lock(mu);
      on_battery = v;
      update_power_locked(wakes);
    }
    call_all(wakes);
  }

  void set_line(const std::string& path, bool online) {
    Wakes wakes;
    {
      std::lock_guard lock(mu);
      line_online[path] = online;
      update_power_locked(wakes);
    }
    call_all(wakes);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* params, gpointer user) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean start = FALSE;
    g_variant_get(params, "(b)", &start);
    auto* s = static_cast<State*>(user);
    if (start) {
      s->going_to_sleep();
    } else {
      s->woke_up();
    }
  }

  void going_to_sleep() {
    Wakes wakes;
    bool held = false;
    {
      std::lock_guard lock(mu);
      sleeping = true;
      const bool holding = inhibitor >= 0;
      latch_locked(
          [&](Watch& w) {
            if (!w.what.lid) return false;
            w.latched.sleeping = true;
            w.holding = holding;
            held = held || holding;
            return true;
          },
          wakes);
      if (!held) {
        release_locked();
      } else if (!hold_limit) {
        const auto limit = std::max(kShortestHold, delay_max - kHoldMargin);
        hold_limit = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(hold_limit, &State::on_hold_limit, this, nullptr);
        g_source_attach(hold_limit, ctx);
      }
    }
    if (held) debug_log("power: the machine is about to sleep; holding it for the alarm");
    call_all(wakes);
  }

  static gboolean on_hold_limit(gpointer user) {
    auto* s = static_cast<State*>(user);
    {
      std::lock_guard lock(s->mu);
      for (const auto& w : s->watches) w->holding = false;
      s->release_locked();
    }
    debug_log("power: the alarm did not let the machine sleep in time; letting it sleep");
    return G_SOURCE_REMOVE;
  }

  void woke_up() {
    Wakes wakes;
    bool lid_watched = false;
    {
      std::lock_guard lock(mu);
      sleeping = false;
      for (const auto& w : watches) w->holding = false;
      release_locked();
      latch_locked(
          [&](Watch& w) {
            if (!w.what.lid) return false;
            w.latched.resumed = true;
            lid_watched = true;
            return true;
          },
          wakes);
    }
    if (lid_watched) {
      debug_log("power: the machine woke up");
      take_inhibitor();
    }
    call_all(wakes);
  }

  static void on_properties(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                            const gchar*, GVariant* params, gpointer user) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    auto* s = static_cast<State*>(user);
    const gchar* iface = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(params, "(&s@a{sv}@as)", &iface, &changed, nullptr);
    const std::string where = path ? path : "";
    gboolean b = FALSE;
    if (g_strcmp0(iface, kManager) == 0) {
      if (g_variant_lookup(changed, "LidClosed", "b", &b)) s->set_lid(b != FALSE);
    } else if (g_strcmp0(iface, kUPower) == 0 && where == kUPowerPath) {
      if (g_variant_lookup(changed, "LidIsClosed", "b", &b)) s->set_lid(b != FALSE);
      if (g_variant_lookup(changed, "OnBattery", "b", &b)) s->set_on_battery(b != FALSE);
    } else if (g_strcmp0(iface, kDevice) == 0 && g_variant_lookup(changed, "Online", "b", &b)) {
      bool line = false;
      {
        std::lock_guard lock(s->mu);
        line = s->line_online.count(where) > 0;
      }
      if (line) s->set_line(where, b != FALSE);
    }
    g_variant_unref(changed);
  }

  static void on_device_added(GDBusConnection* c, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* params, gpointer user) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(o)"))) return;
    const gchar* path = nullptr;
    g_variant_get(params, "(&o)", &path);
    auto* s = static_cast<State*>(user);
    if (s->uint32(c, path, "Type") != kLinePower) return;
    if (std::optional<bool> online = s->boolean(c, kUPower, path, kDevice, "Online")) {
      s->set_line(path, *online);
    }
  }

  // What the lid and the power supply are now, read afresh (a change since counts as one).
  void refresh(GDBusConnection* c, PowerWatchWhat what) {
    if (what.lid) {
      std::optional<bool> logind = boolean(c, kLogind, kLogindPath, kManager, "LidClosed");
      std::optional<bool> upower = boolean(c, kUPower, kUPowerPath, kUPower, "LidIsClosed");
      {
        std::lock_guard lock(mu);
        logind_lid = logind.has_value();
      }
      if (logind || upower) set_lid(logind.value_or(false) || upower.value_or(false));
      VariantRef delay(property(c, kLogind, kLogindPath, kManager, "InhibitDelayMaxUSec"));
      if (delay.v && g_variant_is_of_type(delay.v, G_VARIANT_TYPE_UINT64)) {
        std::lock_guard lock(mu);
        delay_max = std::chrono::milliseconds(g_variant_get_uint64(delay.v) / 1000);
      }
    }
    if (what.power) {
      // Read whole, then taken in at once: no state between the two reads counts as a change.
      const std::optional<bool> battery = boolean(c, kUPower, kUPowerPath, kUPower, "OnBattery");
      std::map<std::string, bool> lines;
      for (const std::string& path : devices(c, nullptr)) {
        if (uint32(c, path.c_str(), "Type") != kLinePower) continue;
        if (std::optional<bool> b = boolean(c, kUPower, path.c_str(), kDevice, "Online")) {
          lines[path] = *b;
        }
      }
      Wakes wakes;
      {
        std::lock_guard lock(mu);
        if (battery) on_battery = battery;
        for (const auto& [path, online] : lines) line_online[path] = online;
        update_power_locked(wakes);
      }
      call_all(wakes);
    }
  }

  // On the loop thread: the delay inhibitor for sleep, unless held already or a suspend is under
  // way. Its refusal is logged once.
  void take_inhibitor() {
    GDBusConnection* c = bus_ref();
    if (!c) return;
    {
      std::lock_guard lock(mu);
      if (inhibitor >= 0 || sleeping) {
        g_object_unref(c);
        return;
      }
    }
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        c, kLogind, kLogindPath, kManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", product::kName,
                      "the alarm goes out before the machine sleeps", "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(call_limit.count()),
        nullptr, &fds, nullptr, &error);
    int fd = -1;
    if (reply) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      if (fds) fd = g_unix_fd_list_get(fds, index, &error);
      g_variant_unref(reply);
    }
    if (fds) g_object_unref(fds);
    g_object_unref(c);
    std::string refused;
    {
      std::lock_guard lock(mu);
      const bool wanted = !sleeping && std::any_of(watches.begin(), watches.end(),
                                                   [](const auto& w) { return w->what.lid; });
      if (fd >= 0 && wanted && inhibitor < 0) {
        inhibitor = fd;
        fd = -1;
        inhibit_error.clear();
      } else if (fd < 0) {
        refused = text_of(error, "no descriptor came back");
        if (refused == inhibit_error) refused.clear();
        inhibit_error = text_of(error, "no descriptor came back");
      }
    }
    g_clear_error(&error);
    if (fd >= 0) ::close(fd);
    if (!refused.empty()) debug_log("power: logind did not let us hold off sleep: " + refused);
  }

  // Under mu: the machine may sleep.
  void release_locked() {
    if (hold_limit) {
      g_source_destroy(hold_limit);
      g_source_unref(hold_limit);
      hold_limit = nullptr;
    }
    if (inhibitor >= 0) {
      ::close(inhibitor);
      inhibitor = -1;
    }
  }

  void start_lid_poll_locked() {
    if (lid_poll || !logind_lid) return;
    lid_poll = g_timeout_source_new(static_cast<guint>(poll_every.count()));
    g_source_set_callback(lid_poll, &State::on_lid_poll, this, nullptr);
    g_source_attach(lid_poll, ctx);
  }
  void stop_lid_poll_locked() {
    if (!lid_poll) return;
    g_source_destroy(lid_poll);
    g_source_unref(lid_poll);
    lid_poll = nullptr;
  }

  // logind does not announce LidClosed: it is read while the lid is watched.
  static gboolean on_lid_poll(gpointer user) {
    auto* s = static_cast<State*>(user);
    GDBusConnection* c = s->bus_ref();
    if (!c) return G_SOURCE_CONTINUE;
    std::optional<bool> closed = s->boolean(c, kLogind, kLogindPath, kManager, "LidClosed");
    g_object_unref(c);
    if (closed) s->set_lid(*closed);
    return G_SOURCE_CONTINUE;
  }

  // -- the sessions

  void add(const std::shared_ptr<Watch>& w) {
    on_loop([&] {
      connect();
      GDBusConnection* c = bus_ref();
      std::string said;
      if (c) {
        refresh(c, w->what);
        g_object_unref(c);
      }
      {
        std::lock_guard lock(mu);
        watches.push_back(w);
        if (w->what.lid) start_lid_poll_locked();
        said = bus ? std::string() : no_bus;
      }
      if (w->what.lid) take_inhibitor();
      std::lock_guard lock(mu);
      std::string line = "power: watching";
      if (w->what.lid) {
        line += inhibitor >= 0 ? " the lid (sleep held off by logind)" : " the lid";
      }
      if (w->what.power) line += w->what.lid ? " and the power supply" : " the power supply";
      if (!said.empty()) line += "; " + said;
      debug_log(line);
    });
  }

  void remove(const std::shared_ptr<Watch>& w) {
    std::lock_guard lock(mu);
    std::erase(watches, w);
    const bool lid =
        std::any_of(watches.begin(), watches.end(), [](const auto& x) { return x->what.lid; });
    const bool held =
        std::any_of(watches.begin(), watches.end(), [](const auto& x) { return x->holding; });
    if (!lid) stop_lid_poll_locked();
    if (!lid || (sleeping && !held)) release_locked();
  }

  void let_sleep(const std::shared_ptr<Watch>& w) {
    bool released = false;
    {
      std::lock_guard lock(mu);
      if (!w->holding) return;
      w->holding = false;
      if (std::none_of(watches.begin(), watches.end(), [](const auto& x) { return x->holding; })) {
        release_locked();
        released = true;
      }
    }
    if (released) debug_log("power: the alarm is out; the machine may sleep");
  }

  PowerEvents take(const std::shared_ptr<Watch>& w) {
    std::lock_guard lock(mu);
    return std::exchange(w->latched, PowerEvents{});
  }
};

namespace {

class LogindSession final : public PowerSession {
 public:
  LogindSession(std::shared_ptr<LogindPowerWatch::State> s, std::shared_ptr<Watch> w)
      : s_(std::move(s)), w_(std::move(w)) {}
  ~LogindSession() override { s_->remove(w_); }
  PowerEvents take() override { return s_->take(w_); }
  void let_sleep() override { s_->let_sleep(w_); }

 private:
  std::shared_ptr<LogindPowerWatch::State> s_;
  std::shared_ptr<Watch> w_;
};

}  // namespace

LogindPowerWatch::LogindPowerWatch(std::chrono::milliseconds call_limit,
                                   std::chrono::milliseconds poll)
    : s_(std::make_shared<State>()) {
  s_->call_limit = call_limit;
  s_->poll_every = poll;
}

LogindPowerWatch::~LogindPowerWatch() {
  if (s_->thread.joinable()) s_->stop();
}

PowerReport LogindPowerWatch::report() {
  std::call_once(s_->started, [this] { s_->start(); });
  s_->on_loop([this] { s_->connect(); });
  PowerReport r;
  GDBusConnection* c = s_->bus_ref();
  if (!c) {
    std::lock_guard lock(s_->mu);
    r.detail = s_->no_bus;
    return r;
  }
  std::vector<std::string> said;
  r.sleep = s_->has_owner(c, kLogind);
  said.push_back(r.sleep ? "logind" : "no logind");
  std::string why;
  const std::optional<bool> lid =
      s_->boolean(c, kUPower, kUPowerPath, kUPower, "LidIsPresent", &why);
  if (!lid && !why.empty()) {
    said.push_back("no UPower (" + why + ")");
  } else {
    r.lid = lid.value_or(false);
    r.on_battery = s_->boolean(c, kUPower, kUPowerPath, kUPower, "OnBattery").value_or(false);
    int lines = 0;
    int batteries = 0;
    for (const std::string& path : s_->devices(c, nullptr)) {
      const std::optional<uint32_t> type = s_->uint32(c, path.c_str(), "Type");
      if (type == kLinePower) ++lines;
      if (type == kBattery &&
          s_->boolean(c, kUPower, path.c_str(), kDevice, "PowerSupply").value_or(false)) {
        ++batteries;
      }
    }
    r.power = lines > 0 || batteries > 0;
    said.push_back("UPower: " + std::string(r.lid ? "a lid" : "no lid") + ", " +
                   std::to_string(lines) + " line power, " + std::to_string(batteries) +
                   " batteries" + (r.on_battery ? ", on battery" : ""));
  }
  g_object_unref(c);
  for (const std::string& s : said) r.detail += (r.detail.empty() ? "" : "; ") + s;
  return r;
}

std::unique_ptr<PowerSession> LogindPowerWatch::watch(PowerWatchWhat what,
                                                      std::function<void()> wake) {
  std::call_once(s_->started, [this] { s_->start(); });
  auto w = std::make_shared<Watch>();
  w->what = what;
  w->wake = std::move(wake);
  s_->add(w);
  return std::make_unique<LogindSession>(s_, w);
}

}  // namespace lidward
