#pragma once
#include <chrono>
#include <string>

#include "platform/process_runner.h"
#include "support/result.h"

namespace lidward {

// What one e-mail thread sends: owned by that thread.
struct EmailJob {
  std::string recipient;   // emailAddress as stored
  std::string photo_path;  // never empty
  std::string alarm_time;  // local time, "%Y-%m-%d %H:%M:%S"
};

// Runs send_email.py from the app data folder once (killed after `limit`); fails with the reason
// ("send_email.py not found", "Failed to run python: ...", "Email send failed: <stderr>").
Result<void> run_email_script(const EmailJob& job, ProcessRunner& runner,
                              std::chrono::milliseconds limit);

// The body of one e-mail thread: run_email_script with its outcome logged.
Result<void> send_alarm_email(const EmailJob& job, ProcessRunner& runner,
                              std::chrono::milliseconds limit);

// One message to `recipient` through the same script, with a small generated picture that is
// removed again; for the owner to see that the sender settings work.
Result<void> send_test_email(const std::string& recipient, ProcessRunner& runner,
                             std::chrono::milliseconds limit);

}  // namespace lidward
