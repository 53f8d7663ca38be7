#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lidward {

// The guard settings of config.json, in written order: the eleven of the first version, then the
// two alarms of a laptop taken away (a file or a page without them means them on).
struct GuardConfig {
  bool autoActivate = false;
  bool photoSaveLocal = true;
  std::string photoSavePath;  // default: the profile's default photo folder
  bool photoSendEmail = false;
  std::string emailAddress;
  uint32_t sensitivity = 3;
  bool alarmSound = true;
  bool lockWindows = true;
  std::string disarmPassword;  // plain text everywhere but in the file
  uint8_t disarmMode = 1;
  uint8_t pwWindowSecs = 3;
  bool alarmOnLidClose = true;  // "合盖时报警": the lid closes, or the machine is put to sleep
  bool alarmOnUnplug = true;    // "拔掉电源时报警": external power goes away

  static GuardConfig defaults();
  bool operator==(const GuardConfig&) const = default;
};

// The ranges the page offers. A file may hold any number; one outside these would make a threshold
// that never or always fires, or a mode or window nobody chose.
inline constexpr uint32_t kMinSensitivity = 1, kMaxSensitivity = 5;
inline constexpr uint8_t kMinPwWindowSecs = 1, kMaxPwWindowSecs = 5;
inline constexpr uint8_t kMinDisarmMode = 1, kMaxDisarmMode = 2;

// Puts each of sensitivity, pwWindowSecs and disarmMode that lies outside the page's range back to
// its default; one entry per change.
struct OutOfRange {
  std::string text;      // the key, the value that was there and the range
  std::string fallback;  // the default put in its place
};
std::vector<OutOfRange> keep_page_ranges(GuardConfig& c);

// The sender mailbox settings of smtp_config.json, in written order.
struct SmtpConfig {
  std::string smtp_user;
  std::string smtp_pass;
  std::string smtp_host;  // default: kDefaultSmtpHost
  uint16_t smtp_port = 465;

  static SmtpConfig defaults();
  bool operator==(const SmtpConfig&) const = default;
};

inline constexpr const char* kDefaultSmtpHost = "smtp.163.com";

}  // namespace lidward
