#pragma once
// The monitor trace: "[Corvix] " + text lines on standard error, each written whole even when
// several monitor threads trace at once. Never given a typed character or the password.
#include <functional>
#include <string_view>

namespace lidward::guard {

inline constexpr std::string_view kTraceTag = "[Corvix] ";

// Writes kTraceTag + text + line feed as one piece.
void trace(std::string_view text);

// Receives each whole line without its line feed. Tests install one to read the trace; an empty
// sink restores standard error.
using TraceSink = std::function<void(std::string_view line)>;
void set_trace_sink(TraceSink sink);

}  // namespace lidward::guard
