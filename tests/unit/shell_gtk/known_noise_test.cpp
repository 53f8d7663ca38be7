// The toolkit messages held back from the terminal, and every other message let through.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/temp_home.h"
#include "shell/gtk/known_noise.h"

namespace lidward::shell {
namespace {

constexpr const char* kThaw =
    "gdk_window_thaw_toplevel_updates: assertion "
    "'window->update_and_descendants_freeze_count > 0' failed";
constexpr const char* kNoGl =
    "Disabled hardware acceleration because GTK failed to initialize GL: GL support disabled via "
    "GDK_DEBUG.";

struct Row {
  const char* domain;
  GLogLevelFlags level;
  const char* message;
  bool shown;
};

const std::vector<Row> kRows = {
    {"Gdk", G_LOG_LEVEL_CRITICAL, kThaw, false},
    {nullptr, G_LOG_LEVEL_WARNING, kNoGl, false},
    {"WebKit", G_LOG_LEVEL_WARNING, kNoGl, false},
    // Near misses: another domain, another level, another function.
    {"Gtk", G_LOG_LEVEL_CRITICAL, kThaw, true},
    {"Gdk", G_LOG_LEVEL_WARNING, kThaw, true},
    {"Gdk", G_LOG_LEVEL_CRITICAL, "gdk_window_freeze_toplevel_updates: assertion 'x' failed", true},
    {nullptr, G_LOG_LEVEL_CRITICAL, kNoGl, true},
    {"Gdk", G_LOG_LEVEL_MESSAGE, "anything else", true},
};

// What a process with the writer installed prints for each row, tagged "#<row>".
std::string stderr_of_rows() {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    drop_known_toolkit_noise();  // once per process: in a child of its own
    for (size_t i = 0; i < kRows.size(); ++i) {
      g_log(kRows[i].domain, kRows[i].level, "%s #%zu", kRows[i].message, i);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(KnownNoise, HeldBackToTheLogAndEveryOtherMessagePasses) {
  test::TempHome home;
  const std::string err = stderr_of_rows();
  const std::string log = home.log();
  for (size_t i = 0; i < kRows.size(); ++i) {
    SCOPED_TRACE(std::string(kRows[i].domain ? kRows[i].domain : "(none)") + " " +
                 kRows[i].message);
    const std::string tag = " #" + std::to_string(i) + "\n";
    EXPECT_EQ(err.find(tag) != std::string::npos, kRows[i].shown) << err;
    EXPECT_EQ(log.find(kRows[i].message + tag) != std::string::npos, !kRows[i].shown) << log;
  }
}

}  // namespace
}  // namespace lidward::shell
