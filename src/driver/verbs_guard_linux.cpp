// The real input adapter behind {"input": "x11"} on Linux.
#include <memory>

#include "platform/input_probe.h"
#include "platform/linux/input_x11.h"

namespace lidward::driver {

std::unique_ptr<InputProbe> make_desktop_input() { return std::make_unique<X11Input>(); }

}  // namespace lidward::driver
