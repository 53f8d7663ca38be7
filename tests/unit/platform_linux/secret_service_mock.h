/*
 * Runs a small D-Bus service on a thread of its own, so that a test and the libsecret client it
 * exercises can share one process. The constructor starts serve() and waits until it has
 * connected, registered its objects and claimed the bus name, or failed; running() then tells
 * which. From there GDBus passes requests through on_call() to call(), which reads and changes
 * items_ under mu_, while the test thread takes copies through items(). The destructor quits the
 * main loop and joins the thread.
 */
#pragma once
// A minimal Secret Service on a given bus: one always-unlocked "login" collection, plain
// sessions only, items kept in memory. Enough for libsecret's password store and lookup.
#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lidward::test {

class MockSecretService {
 public:
  struct Item {
    std::map<std::string, std::string> attributes;
    std::string secret;
  };

  explicit MockSecretService(std::string address) : address_(std::move(address)) {
    // Started in the body, not the initializer list: thread_ is declared before mu_, cv_ and
    // state_, which serve() uses.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock<std::mutex> l(mu_);
    // Once this returns, a client may look for the service at once, because the name has been
    // requested and answered.
    cv_.wait(l, [this] { return state_ != State::starting; });
  }
  ~MockSecretService() {
    {
      // Through the loop's own context, so a quit cannot be lost before the loop runs.
      std::lock_guard<std::mutex> l(mu_);
      // Null when serve() failed before making a loop; its thread then ends by itself and only the
      // join is left.
      if (loop_) {
        g_main_context_invoke(
            ctx_,
            [](gpointer loop) -> gboolean {
              g_main_loop_quit(static_cast<GMainLoop*>(loop));
              return G_SOURCE_REMOVE;
            },
            loop_);
      }
    }
    thread_.join();
  }
  // The thread and the registered callbacks hold this, so the object must stay at its address.
  MockSecretService(const MockSecretService&) = delete;
  MockSecretService& operator=(const MockSecretService&) = delete;

  // Reads without the lock because state_ leaves starting once, before the constructor returns,
  // and does not change again.
  bool running() const { return state_ == State::running; }
  std::vector<Item> items() {
    std::lock_guard<std::mutex> l(mu_);
    return items_;
  }

 private:
  enum class State { starting, running, failed };
  static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

  // serve() picks the interfaces by position, 0 for the service and 1 for the collection, so their
  // order here matters.
  static constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Label" type="s" access="read"/>
  </interface>
</node>)xml";

  void set_state(State s) {
    std::lock_guard<std::mutex> l(mu_);
    state_ = s;
    cv_.notify_all();
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    ctx_ = ctx;
    // GDBus delivers calls in the context that is thread-default at registration, so this must
    // come before the objects are registered.
    g_main_context_push_thread_default(ctx);
    GError* error = nullptr;
    // The message bus flag makes GLib send the Hello that a bus expects before any other call,
    // such as RequestName below.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = conn ? g_dbus_node_info_new_for_xml(kXml, &error) : nullptr;
    bool ok = conn && info;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {
          &MockSecretService::on_call, &MockSecretService::on_get_property, nullptr, {}};
      // The chain stops at the first failure, so error is still null for each call that gets to
      // run.
      ok = g_dbus_connection_register_object(conn, "/org/freedesktop/secrets", info->interfaces[0],
                                             &vtable, this, nullptr, &error) != 0 &&
           g_dbus_connection_register_object(conn, kCollection, info->interfaces[1], &vtable, this,
                                             nullptr, &error) != 0 &&
           // libsecret addresses the default collection through its alias path.
           g_dbus_connection_register_object(conn, "/org/freedesktop/secrets/aliases/default",
                                             info->interfaces[1], &vtable, this, nullptr,
                                             &error) != 0;
    }
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      // Stays 0 if the call itself fails. If another connection already owns the name, the bus
      // answers 3, and the state becomes failed.
      guint32 reply = 0;
      if (r) {
        g_variant_get(r, "(u)", &reply);
        g_variant_unref(r);
      }
      ok = reply == 1;  // primary owner
    }
    if (error) g_error_free(error);
    if (ok) {
      std::lock_guard<std::mutex> l(mu_);
      loop_ = g_main_loop_new(ctx, FALSE);
    }
    // Announced before the loop runs, so the destructor can get here first; its quit then waits in
    // the context until g_main_loop_run() dispatches it.
    set_state(ok ? State::running : State::failed);
    if (ok) g_main_loop_run(loop_);
    {
      // Under the lock, so that the destructor sees either a live loop or null.
      std::lock_guard<std::mutex> l(mu_);
      if (loop_) g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    // Dispatches what is still queued after the close, without blocking, before the context is let
    // go.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Serves both interfaces. Names other than the first two get the label, the one remaining
  // property in kXml.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer) {
    const std::string n = name;
    if (n == "Collections") {
      const gchar* paths[] = {kCollection, nullptr};
      return g_variant_new_objv(paths, -1);
    }
    if (n == "Locked") return g_variant_new_boolean(FALSE);
    return g_variant_new_string("Login");
  }

  // self is the pointer given at registration. Path and interface are dropped, so method names
  // must stay distinct across both interfaces.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self) {
    static_cast<MockSecretService*>(self)->call(method, params, inv);
  }

  // Extra attributes on the item do not matter, and an empty search matches every item.
  static bool matches(const Item& item, const std::map<std::string, std::string>& want) {
    for (const auto& [k, v] : want) {
      auto it = item.attributes.find(k);
      if (it == item.attributes.end() || it->second != v) return false;
    }
    return true;
  }

  // Counts from 1, so index 0 becomes ".../login/1". Items are replaced in place and never
  // removed, which keeps a path valid once handed out.
  static std::string item_path(size_t i) {
    return std::string(kCollection) + "/" + std::to_string(i + 1);
  }

  // Holds the lock throughout, as items() may be called from the test thread meanwhile. Each
  // branch must answer inv exactly once. GDBus has already checked params against the signatures
  // in kXml, so they are unpacked without further checks.
  void call(const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
    std::lock_guard<std::mutex> l(mu_);
    if (method == "OpenSession") {
      const gchar* algorithm = nullptr;
      GVariant* input = nullptr;
      // The & borrows the string from params, while v yields a new reference that has to be
      // released.
      g_variant_get(params, "(&sv)", &algorithm, &input);
      g_variant_unref(input);
      // libsecret asks for an encrypted session first and turns to a plain one when it gets this
      // error.
      if (std::string(algorithm) != "plain") {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported",
                                                   "plain sessions only");
        return;
      }
      g_dbus_method_invocation_return_value(
          inv,
          g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
    } else if (method == "ReadAlias") {
      // Any alias name leads to the one collection.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kCollection));
    } else if (method == "SearchItems" || method == "Unlock") {
      GVariantBuilder unlocked;
      g_variant_builder_init(&unlocked, G_VARIANT_TYPE("ao"));
      if (method == "SearchItems") {
        std::map<std::string, std::string> want;
        GVariantIter* it = nullptr;
        g_variant_get(params, "(a{ss})", &it);
        const gchar *k, *v;
        while (g_variant_iter_next(it, "{&s&s}", &k, &v)) want[k] = v;
        g_variant_iter_free(it);
        for (size_t i = 0; i < items_.size(); ++i) {
          if (matches(items_[i], want)) g_variant_builder_add(&unlocked, "o", item_path(i).c_str());
        }
        // The null stands for an empty list of locked items.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(aoao)", &unlocked, nullptr));
      } else {
        // The list stays empty here, and the path "/" means that no prompt is needed.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(aoo)", &unlocked, "/"));
      }
    } else if (method == "GetSecrets") {
      GVariantIter* it = nullptr;
      const gchar* session = nullptr;
      g_variant_get(params, "(ao&o)", &it, &session);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a{o(oayays)}"));
      const gchar* path;
      // Paths that belong to no item are skipped, so the reply can hold fewer entries than were
      // asked for.
      while (g_variant_iter_next(it, "&o", &path)) {
        for (size_t i = 0; i < items_.size(); ++i) {
          if (item_path(i) != path) continue;
          const std::string& s = items_[i].secret;
          // The secret goes out as a byte array with its length, so zero bytes survive. The empty
          // array before it is the cipher parameters, which a plain session has none of.
          g_variant_builder_add(
              &out, "{o(o@ay@ays)}", path, session,
              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1), "text/plain");
        }
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{o(oayays)})", &out));
    } else if (method == "CreateItem") {
      GVariant* props = nullptr;
      GVariant* secret = nullptr;
      gboolean replace = FALSE;
      g_variant_get(params, "(@a{sv}@(oayays)b)", &props, &secret, &replace);
      Item item;
      // Null if the property is absent or of another type; the item is then stored without
      // attributes.
      GVariant* attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes",
                                               G_VARIANT_TYPE("a{ss}"));
      if (attrs) {
        GVariantIter ai;
        g_variant_iter_init(&ai, attrs);
        const gchar *k, *v;
        while (g_variant_iter_next(&ai, "{&s&s}", &k, &v)) item.attributes[k] = v;
        g_variant_unref(attrs);
      }
      // In (oayays) the value is child 2, after the session path and the parameters.
      GVariant* value = g_variant_get_child_value(secret, 2);
      gsize n = 0;
      const void* bytes = g_variant_get_fixed_array(value, &n, 1);
      // Copied now because bytes points into value, which is released next.
      item.secret.assign(static_cast<const char*>(bytes), n);
      g_variant_unref(value);
      g_variant_unref(secret);
      g_variant_unref(props);
      // One past the end means append. Replacing needs equal attributes, not the subset that
      // matches() accepts. With two items, a replace that equals the first sets at to 0 and
      // returns ".../login/1"; without a match at stays 2 and the new item becomes ".../login/3".
      size_t at = items_.size();
      for (size_t i = 0; i < items_.size(); ++i) {
        if (replace && items_[i].attributes == item.attributes) at = i;
      }
      if (at == items_.size()) {
        items_.push_back(item);
      } else {
        items_[at] = item;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", item_path(at).c_str(), "/"));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method.c_str());
    }
  }

  std::string address_;
  std::thread thread_;
  // Guards items_ and loop_, and the change of state_ that the constructor waits for.
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::starting;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<Item> items_;
};

}  // namespace lidward::test
