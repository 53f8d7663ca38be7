#include "app/state.h"

namespace lidward {

std::atomic<bool> ARMED{false};

}  // namespace lidward
