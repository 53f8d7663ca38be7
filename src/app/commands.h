#pragma once
#include "guard/options.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// The core's single command handler: every page command.
shell::Reply handle_command(const shell::Invocation& inv, const Platform& platform,
                            const guard::Options& options);

}  // namespace lidward
