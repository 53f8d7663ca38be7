#include "alarm/email.h"

#include "alarm/scripts.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace lidward {

namespace {
constexpr const char* kEmailScript = "send_email.py";

// The failure reason, or nothing on success.
std::optional<std::string> run_email_script(const EmailJob& job, ProcessRunner& runner) {
  if (!path_exists(app_data_file(kEmailScript))) return std::string("send_email.py not found");
  const std::string script = app_data_file_text(kEmailScript);
  const std::string python = find_python();
  const RunResult r = run_script(runner, python, {script, job.recipient, job.photo_path, job.alarm_time},
                                 script_limits().email);
  if (!r.started) return "Failed to run python: " + r.start_error;
  if (r.exit_code != 0) return "Email send failed: " + script_error_text(r);
  return std::nullopt;
}
}  // namespace

void send_alarm_email(const EmailJob& job, ProcessRunner& runner) {
  try {
    debug_log("Sending email to " + job.recipient + "...");
    if (auto reason = run_email_script(job, runner)) {
      debug_log("Email failed: " + *reason);
    } else {
      debug_log("Email sent successfully");
    }
  } catch (const std::exception& e) {
    // Out of memory and the like: the thread ends quietly rather than ending the process.
    debug_log(std::string("Email failed: ") + e.what());
  }
}

}  // namespace lidward
