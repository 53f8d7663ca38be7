#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/process_runner.h"

namespace lidward {

void append_timeout_reason(std::string& err, std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  std::string seconds;
  if (ms % 1000 == 0) {
    seconds = std::to_string(ms / 1000);
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(ms) / 1000.0);
    seconds = buf;
  }
  if (!err.empty() && err.back() != '\n') err += '\n';
  err += "timed out after " + seconds + " s";
}

RunDeadline::RunDeadline(std::optional<std::chrono::milliseconds> limit) {
  if (limit) at_ = std::chrono::steady_clock::now() + *limit;
}

std::optional<std::chrono::milliseconds> RunDeadline::left() const {
  if (!at_) return std::nullopt;
  using std::chrono::milliseconds;
  const auto left = std::chrono::ceil<milliseconds>(*at_ - std::chrono::steady_clock::now());
  return std::max(left, milliseconds(0));
}

}  // namespace lidward
