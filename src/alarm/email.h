#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "support/result.h"

namespace lidward {

// What one e-mail thread sends: owned by that thread.
struct EmailJob {
  std::string recipient;   // emailAddress as stored
  std::string photo_path;  // never empty
  std::string alarm_time;  // local time, "%Y-%m-%d %H:%M:%S"
};

// The e-mail script that runs: the owner's send_email.py in the app data folder, else the copy
// the program ships (`shipped`).
struct EmailScript {
  std::string path;
  bool shipped = false;
};

// The first of the app data folder's send_email.py and then `shipped_candidates` that exists;
// fails with "send_email.py not found".
Result<EmailScript> find_email_script(const std::vector<std::string>& shipped_candidates);
// The same with the profile's places of the shipped copy (installed, or beside a build).
Result<EmailScript> find_email_script();

// What the owner reads of it: "程序自带的 send_email.py（PATH）" or "数据文件夹中的 …".
std::string email_script_described(const EmailScript& script);

// Runs the e-mail script once (killed after `limit`); fails with the reason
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
