#include "shell/gtk/known_noise.h"

#include <glib.h>

#include <cstring>
#include <string>
#include <string_view>

#include "support/log.h"

namespace lidward::shell {

namespace {

struct Known {
  GLogLevelFlags level;
  const char* domain;  // null: any
  std::string_view start;
};

constexpr Known kKnown[] = {
    // GTK's XEmbed tray icon thaws a window it never froze, once, as the tray host embeds it.
    {G_LOG_LEVEL_CRITICAL, "Gdk",
     "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count"},
    // Without a session bus the tray icon falls back to XEmbed by itself; that the bus is
    // missing is in debug.log, and a terminal has nothing to do about it.
    {G_LOG_LEVEL_WARNING, "libayatana-appindicator", "Unable to get the session bus"},
    {G_LOG_LEVEL_WARNING, "LIBDBUSMENU-GLIB", "Unable to get session bus"},
    // The page's web view without GL, which the resident chose (GDK_GL=disable) on purpose.
    {G_LOG_LEVEL_WARNING, nullptr,
     "Disabled hardware acceleration because GTK failed to initialize GL: GL support disabled"},
};

std::string_view field_text(const GLogField& f) {
  if (!f.value) return {};
  const char* s = static_cast<const char*>(f.value);
  return f.length < 0 ? std::string_view(s) : std::string_view(s, static_cast<size_t>(f.length));
}

bool known(GLogLevelFlags level, std::string_view domain, std::string_view message) {
  for (const Known& k : kKnown) {
    if ((level & G_LOG_LEVEL_MASK) != k.level) continue;
    if (k.domain && domain != k.domain) continue;
    if (message.starts_with(k.start)) return true;
  }
  return false;
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  if (known(level, domain, message)) {
    debug_log("toolkit (not shown): " + std::string(message));
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, data);
}

}  // namespace

void drop_known_toolkit_noise() { g_log_set_writer_func(write_log, nullptr, nullptr); }

}  // namespace lidward::shell
