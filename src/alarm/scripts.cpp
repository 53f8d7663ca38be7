#include "alarm/scripts.h"

#include <utility>

#include "support/profile.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

PythonCandidate find_python() {
  for (auto& candidate : profile::python_candidates()) {
    if (path_exists(to_path(candidate.program))) return std::move(candidate);
  }
  return profile::python_fallback();
}

std::string python_text(const PythonCandidate& python) {
  std::string text = python.program;
  for (const std::string& a : python.args) text += " " + a;
  return text;
}

std::string python_described(const PythonCandidate& python) {
  if (python.origin.empty()) return python_text(python);
  return python_text(python) + " (" + python.origin + ")";
}

RunResult run_python(ProcessRunner& runner, const PythonCandidate& python,
                     const std::vector<std::string>& script_args,
                     std::optional<std::chrono::milliseconds> limit) {
  std::vector<std::string> args = python.args;
  args.insert(args.end(), script_args.begin(), script_args.end());
  return runner.run(python.program, args, limit);
}

std::string script_error_text(const RunResult& r) { return trim_ws(utf8_lossy(r.err)); }

}  // namespace lidward
