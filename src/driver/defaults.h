#pragma once
#include "driver/driver.h"

namespace lidward::driver {

// Fills every port the setup functions left empty with a stand-in that does no harm: the fake
// opener (reports "open" effects), a secret store, a steady clock, and inert input, screen,
// workstation and process ports that fail with a clear text.
void fill_missing_ports(Context& ctx);

}  // namespace lidward::driver
