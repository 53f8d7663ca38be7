#include "support/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "support/native_file.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {
std::mutex& log_mutex() {
  // Leaked on purpose: detached threads may log while the process exits.
  static auto* mu = new std::mutex;
  return *mu;
}
}  // namespace

void debug_log(std::string_view message) {
  std::string line = "[" + local_time_text("%H:%M:%S") + "] ";
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(log_mutex());
  const auto dir = app_data_dir();
  (void)make_app_data_dir();  // the first line usually makes the folder: for the owner alone
  // Only into a regular file of ours: a pipe planted there would hold every thread that logs
  // (the alarm's among them), a link would carry our lines into someone else's file.
  if (Result<void> r = native::append_to_own_file(dir / "debug.log", line); !r) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      std::fprintf(stderr, "lidward: not writing debug.log: %s\n", r.error().c_str());
    }
  }
}

}  // namespace lidward
