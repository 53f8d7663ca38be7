#pragma once
// Fakes report the platform effects they would have had (open, beep, lock, window operations)
// to a sink; the driver prints them as {"effect": KIND, ...} lines.
#include <functional>

#include <nlohmann/json.hpp>

namespace lidward {

using EffectSink = std::function<void(const nlohmann::ordered_json&)>;

}  // namespace lidward
