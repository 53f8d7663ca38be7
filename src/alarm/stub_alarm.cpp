// Placeholder until the alarm pipeline lands.
#include "alarm/alarm.h"
#include "alarm/photo.h"

namespace lidward {
void trigger_alarm(const shell::AppHandle&, const Platform&) {}
Result<std::string> capture_screen(ScreenCapture& s) { return fail(s.failure_text()); }
}  // namespace lidward
