#include "platform/linux/screen_portal.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/log.h"

namespace lidward {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
constexpr int kProbeLimitMs = 2000;
// The request itself only hands back its object: the owner's answer, when the portal asks, comes
// later in the Response signal, which gets the whole limit. A portal that holds the request
// longer than this is not going to answer, and arming waits for it on the UI thread.
constexpr int kRequestLimitMs = 5000;

std::string text_of(GError*& error, const char* fallback = "failed") {
  std::string t = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return t;
}

// A connection of our own to the session bus there is: asking GIO for one would start a bus.
GDBusConnection* session_bus(std::string& why_not) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    why_not = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) why_not = text_of(error);
  return bus;
}

void close_bus(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// The portal's answer to one request.
struct Response {
  bool done = false;
  guint32 code = 2;
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
  auto* r = static_cast<Response*>(data);
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &r->code, &results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri)) r->uri = uri;
  g_variant_unref(results);
  r->done = true;
}

// The screenshot's file as BGRA rows; the file is the portal's and goes once read.
Result<void> lend_file(const std::string& uri, const std::function<void(Frame&)>& take) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) return fail("the portal answered with " + uri + ", which is no local file");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  // The intruder's photo is kept as our own file; the portal's copy would linger where the
  // portal put it (the owner's pictures, the temporary folder).
  (void)g_remove(path);
  g_free(path);
  if (!pixbuf) return fail("cannot read the portal's screenshot: " + text_of(error));
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  if (width <= 0 || height <= 0 || channels < 3 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(pixbuf);
    return fail("the portal's screenshot is no 8-bit RGB image");
  }
  const auto w = static_cast<size_t>(width);
  std::vector<uint8_t> bgra(w * static_cast<size_t>(height) * 4);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const guchar* in = pixels + y * static_cast<size_t>(stride);
    uint8_t* out = bgra.data() + y * w * 4;
    for (size_t x = 0; x < w; ++x, in += channels, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0xFF;
    }
  }
  g_object_unref(pixbuf);
  Frame frame(static_cast<uint32_t>(width), static_cast<uint32_t>(height), w * 4, bgra.data());
  take(frame);
  return success();
}

Result<void> portal_screenshot(std::chrono::milliseconds limit,
                               const std::function<void(Frame&)>& take) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  Result<void> outcome = fail("not asked");
  std::string why_not;
  if (GDBusConnection* bus = session_bus(why_not)) {
    static std::atomic<unsigned> counter{0};
    const std::string token =
        "lidward" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    // The request's object path is known before the call, so the answer cannot come unheard.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    Response response;
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, kPortal, "org.freedesktop.portal.Request", "Response", request.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        on_response, &response, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    GError* error = nullptr;
    GVariant* handle = g_dbus_connection_call_sync(
        bus, kPortal, kPortalPath, kScreenshot, "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), kRequestLimitMs)),
        nullptr, &error);
    if (!handle) {
      outcome = fail(std::string(kScreenshot) + ": " + text_of(error));
    } else {
      g_variant_unref(handle);
      const gint64 end = g_get_monotonic_time() + limit.count() * 1000;
      while (!response.done && g_get_monotonic_time() < end) {
        GSource* tick = g_timeout_source_new(100);
        g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, ctx);
        g_main_context_iteration(ctx, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
      }
      if (!response.done) {
        outcome = fail("the screenshot portal did not answer within " +
                       std::to_string(limit.count()) + " ms");
      } else if (response.code != 0 || response.uri.empty()) {
        outcome = fail(response.code == 1 ? "the screenshot was refused"
                                          : "the screenshot portal could not take one (answer " +
                                                std::to_string(response.code) + ")");
      } else {
        outcome = lend_file(response.uri, take);
      }
    }
    g_dbus_connection_signal_unsubscribe(bus, sub);
    close_bus(bus);
  } else {
    outcome = fail(why_not);
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return outcome;
}

}  // namespace

PortalScreenCapture::PortalScreenCapture(std::chrono::milliseconds limit) : limit_(limit) {}

Result<void> PortalScreenCapture::lend_frames(const std::function<void(Frame&)>& take) {
  Result<void> r = portal_screenshot(limit_, take);
  if (!r) debug_log("portal screenshot failed: " + r.error());
  std::lock_guard lock(mu_);
  last_ = r ? Result<std::string>(std::string(kScreenshot) + ": the last screenshot came")
            : Result<std::string>(fail(r.error()));
  return r ? r : fail(failure_text() + ": " + r.error());
}

std::optional<Result<std::string>> PortalScreenCapture::outlook() {
  {
    std::lock_guard lock(mu_);
    if (last_) return last_;
  }
  std::string why_not;
  GDBusConnection* bus = session_bus(why_not);
  if (!bus) return Result<std::string>(fail(why_not));
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kScreenshot, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeLimitMs, nullptr, &error);
  close_bus(bus);
  if (!r) return Result<std::string>(fail(std::string(kScreenshot) + ": " + text_of(error)));
  GVariant* version = nullptr;
  g_variant_get(r, "(v)", &version);
  const guint32 v = g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32)
                        ? g_variant_get_uint32(version)
                        : 0;
  g_variant_unref(version);
  g_variant_unref(r);
  return Result<std::string>(std::string(kScreenshot) + " version " + std::to_string(v));
}

}  // namespace lidward
