#include "guard/trace.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace lidward::guard {

namespace {
struct TraceState {
  std::mutex mu;
  TraceSink sink;
};
TraceState& state() {
  // Leaked on purpose: detached monitor threads may still trace while the process exits.
  static auto* s = new TraceState;
  return *s;
}
}  // namespace

void trace(std::string_view text) {
  std::string line;
  line.reserve(kTraceTag.size() + text.size() + 1);
  line.append(kTraceTag).append(text);
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.sink) {
    s.sink(line);
    return;
  }
  line.push_back('\n');
  // A line that cannot be written is dropped; the monitor goes on.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_trace_sink(TraceSink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace lidward::guard
