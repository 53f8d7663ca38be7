#pragma once
#include <chrono>
#include <string>

#include "platform/process_runner.h"

namespace lidward {

// What one e-mail thread sends: owned by that thread.
struct EmailJob {
  std::string recipient;   // emailAddress as stored
  std::string photo_path;  // never empty
  std::string alarm_time;  // local time, "%Y-%m-%d %H:%M:%S"
};

// The body of one e-mail thread: runs send_email.py from the app data folder (killed after
// `limit`) and logs the outcome.
void send_alarm_email(const EmailJob& job, ProcessRunner& runner, std::chrono::milliseconds limit);

}  // namespace lidward
