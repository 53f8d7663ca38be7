#include "alarm/scripts.h"

#include <atomic>

#include "support/profile.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {
std::atomic<long long> g_webcam_ms{ScriptLimits{}.webcam.count()};
std::atomic<long long> g_email_ms{ScriptLimits{}.email.count()};
}  // namespace

std::string find_python() {
  for (const auto& candidate : profile::python_candidates()) {
    if (path_exists(to_path(candidate))) return candidate;
  }
  return profile::python_fallback();
}

RunResult run_script(ProcessRunner& runner, const std::string& interpreter,
                     const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> limit) {
  return runner.run(interpreter, args, limit);
}

std::string script_error_text(const RunResult& r) { return trim_ws(utf8_lossy(r.err)); }

ScriptLimits script_limits() {
  return ScriptLimits{std::chrono::milliseconds(g_webcam_ms.load()),
                      std::chrono::milliseconds(g_email_ms.load())};
}

void set_script_limits(const ScriptLimits& limits) {
  g_webcam_ms.store(limits.webcam.count());
  g_email_ms.store(limits.email.count());
}

}  // namespace lidward
