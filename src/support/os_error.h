#pragma once
// The operating system's own words for a failure, as UTF-8. One implementation per OS
// (platform/<os>/os_error.cpp), compiled into the core like the profile.
#include <string>
#include <system_error>

namespace lidward {

// An errno value, which every C runtime uses: "No such file or directory".
std::string errno_text(int e);

// Any error code, std::filesystem's included. A Windows system code (a GetLastError() value)
// reads as the system's message in its own language followed by " (os error N)"; every other
// code as the C runtime words it.
std::string os_error_text(const std::error_code& ec);

// The calling thread's last failure: errno on POSIX, GetLastError() on Windows.
std::string last_os_error_text();

}  // namespace lidward
