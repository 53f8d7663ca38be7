#pragma once
#include <atomic>

namespace lidward {

// True while armed; never persisted. Writers exchange, readers load.
extern std::atomic<bool> ARMED;

}  // namespace lidward
