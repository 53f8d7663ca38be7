#include "settings/config.h"

#include <string>

#include "support/profile.h"

namespace lidward {

GuardConfig GuardConfig::defaults() {
  GuardConfig c;
  c.photoSavePath = profile::default_photo_folder();
  return c;
}

namespace {

template <class T>
void keep_in(const char* key, T& value, T lo, T hi, T fallback, std::vector<OutOfRange>& out) {
  if (value >= lo && value <= hi) return;
  out.push_back({std::string(key) + " " + std::to_string(value) + " is outside " +
                     std::to_string(lo) + "-" + std::to_string(hi),
                 std::to_string(fallback)});
  value = fallback;
}

}  // namespace

std::vector<OutOfRange> keep_page_ranges(GuardConfig& c) {
  const GuardConfig d;
  std::vector<OutOfRange> out;
  keep_in("sensitivity", c.sensitivity, kMinSensitivity, kMaxSensitivity, d.sensitivity, out);
  keep_in("pwWindowSecs", c.pwWindowSecs, kMinPwWindowSecs, kMaxPwWindowSecs, d.pwWindowSecs, out);
  keep_in("disarmMode", c.disarmMode, kMinDisarmMode, kMaxDisarmMode, d.disarmMode, out);
  return out;
}

SmtpConfig SmtpConfig::defaults() {
  SmtpConfig c;
  c.smtp_host = kDefaultSmtpHost;
  return c;
}

}  // namespace lidward
