#include "alarm/threads.h"

#include <string>

#include "support/log.h"

namespace lidward {

void log_escaped_exception(const char* what) noexcept {
  try {
    std::string reason = "an exception of unknown type";
    try {
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    debug_log(std::string(what) + " ended by an exception: " + reason);
  } catch (...) {
    // Out of memory even for the line: the work ends without it.
  }
}

}  // namespace lidward
