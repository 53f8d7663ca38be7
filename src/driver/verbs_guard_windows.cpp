// The real input adapter behind {"input": "x11"} on Windows: the Win32 probe.
#include <memory>

#include "platform/input_probe.h"
#include "platform/windows/win_adapters.h"

namespace lidward::driver {

std::unique_ptr<InputProbe> make_desktop_input() { return std::make_unique<win::WinInputProbe>(); }

}  // namespace lidward::driver
