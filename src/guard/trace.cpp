#include "guard/trace.h"

#include <cstdio>
#include <string>

#include "support/env.h"

namespace lidward::guard {

namespace {

// One write per line: the stream's own lock keeps lines of several monitors apart. A line that
// cannot be written is dropped; the monitor goes on.
void write_line(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

TraceSink trace_to_stderr() { return write_line; }

void Tracer::operator()(std::string_view text) const {
  if (!sink_ && !env::debug()) return;
  std::string line;
  line.reserve(kTraceTag.size() + text.size());
  line.append(kTraceTag).append(text);
  if (sink_) {
    sink_(line);
  } else {
    write_line(line);
  }
}

}  // namespace lidward::guard
