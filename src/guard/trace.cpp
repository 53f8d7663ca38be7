#include "guard/trace.h"

#include <cstdio>
#include <string>

namespace lidward::guard {

void Tracer::operator()(std::string_view text) const {
  std::string line;
  line.reserve(kTraceTag.size() + text.size() + 1);
  line.append(kTraceTag).append(text);
  if (sink_) {
    sink_(line);
    return;
  }
  line.push_back('\n');
  // One write per line: the stream's own lock keeps lines of several monitors apart. A line that
  // cannot be written is dropped; the monitor goes on.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lidward::guard
