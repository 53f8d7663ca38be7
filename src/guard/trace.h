#pragma once
// The monitor trace: "[Corvix] " + text lines, each written whole even when several monitor
// threads trace at once. Never given a typed character or the password.
#include <functional>
#include <string_view>
#include <utility>

namespace lidward::guard {

inline constexpr std::string_view kTraceTag = "[Corvix] ";

// Receives each whole line without its line feed, from any monitor thread that holds a copy.
using TraceSink = std::function<void(std::string_view line)>;

// Each line to standard error, whatever the environment says (the headless driver's).
TraceSink trace_to_stderr();

// One monitor's trace writer: to the sink when there is one, else to standard error at debug
// level (LIDWARD_DEBUG=1) and nowhere otherwise: what is typed, and when, is the session log's
// business only when someone asked for it.
class Tracer {
 public:
  explicit Tracer(TraceSink sink = {}) : sink_(std::move(sink)) {}
  // Writes kTraceTag + text (+ line feed on standard error) as one piece.
  void operator()(std::string_view text) const;

 private:
  TraceSink sink_;
};

}  // namespace lidward::guard
