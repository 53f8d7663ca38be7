#pragma once
#include <string_view>

#include "driver/driver.h"
#include "shell/headless/headless.h"

namespace lidward::driver {

// Answers one request line: prints {"id", "ok"|"error"} or, for a line that is not a request,
// {"error": TEXT}. Runs on the loop thread.
void handle_line(Context& ctx, shell::headless::HeadlessApp& app, std::string_view line);

}  // namespace lidward::driver
