#include "guard/armed.h"

namespace lidward {

std::atomic<bool> ARMED{false};

}  // namespace lidward
