#include "alarm/scripts.h"

#include "support/profile.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

std::string find_python() {
  for (const auto& candidate : profile::python_candidates()) {
    if (path_exists(to_path(candidate))) return candidate;
  }
  return profile::python_fallback();
}

std::string script_error_text(const RunResult& r) { return trim_ws(utf8_lossy(r.err)); }

}  // namespace lidward
