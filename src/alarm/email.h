#pragma once
#include <string>

#include "platform/process_runner.h"

namespace lidward {

// What one e-mail thread sends: owned by that thread.
struct EmailJob {
  std::string recipient;   // emailAddress as stored
  std::string photo_path;  // never empty
  std::string alarm_time;  // local time, "%Y-%m-%d %H:%M:%S"
};

// The whole body of one e-mail thread: runs send_email.py from the app data folder and logs the
// outcome. Never throws.
void send_alarm_email(const EmailJob& job, ProcessRunner& runner);

}  // namespace lidward
