#include "support/log.h"

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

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
  std::ofstream f(dir / "debug.log", std::ios::binary | std::ios::app);
  if (!f) return;
  f.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace lidward
