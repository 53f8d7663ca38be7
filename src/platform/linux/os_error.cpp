#include "support/os_error.h"

#include <cerrno>

namespace lidward {

std::string errno_text(int e) { return std::generic_category().message(e); }

std::string os_error_text(const std::error_code& ec) { return ec.message(); }

std::string last_os_error_text() { return errno_text(errno); }

}  // namespace lidward
