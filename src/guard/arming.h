#pragma once
#include <optional>
#include <string>

#include "settings/config.h"
#include "guard/armed.h"
#include "guard/options.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "support/result.h"

namespace lidward {

// Decoy screenshot, ARMED, "guard-armed", window hidden, monitor thread. The monitor keeps
// `settings` and `options` as they are now: later edits take effect at the next arming.
Result<void> arm_guard(const shell::AppHandle& app, const GuardConfig& settings,
                       const Platform& platform, const guard::Options& options);

// Checks the password against the one in force since the arming (config.json's when not armed);
// disarms (every monitor of earlier armings ends) and sends "guard-disarmed".
// Failure: "密码错误", or after wrong tries, until their wait is over, wait_before_trying().
Result<void> disarm_guard(const shell::AppHandle& app, const std::optional<std::string>& password,
                          const Platform& platform);

inline constexpr const char* kWrongPassword = "密码错误";
inline std::string wait_before_trying(long long seconds) {
  return "尝试次数过多，请 " + std::to_string(seconds) + " 秒后再试";
}
// Prefix of arming's failure when global input cannot be watched; the adapter's reason follows.
inline constexpr const char* kInputUnusable = "无法监视全局输入，未布防：";

}  // namespace lidward
