#include "settings/config.h"

#include "support/profile.h"

namespace lidward {

GuardConfig GuardConfig::defaults() {
  GuardConfig c;
  c.photoSavePath = profile::default_photo_folder();
  return c;
}

SmtpConfig SmtpConfig::defaults() {
  SmtpConfig c;
  c.smtp_host = kDefaultSmtpHost;
  return c;
}

}  // namespace lidward
