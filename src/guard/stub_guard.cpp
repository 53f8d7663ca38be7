// Placeholder until the guard engine lands.
#include "guard/arming.h"

namespace lidward {
std::atomic<bool> ARMED{false};
Result<void> arm_guard(const shell::AppHandle&, SharedAppState&, const Platform&) { return fail("not implemented"); }
Result<void> disarm_guard(const shell::AppHandle&, const std::optional<std::string>&, const Platform&) { return fail("not implemented"); }
}  // namespace lidward
