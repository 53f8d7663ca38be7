#include "alarm/email.h"

#include "alarm/scripts.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/result.h"

namespace lidward {

namespace {
constexpr const char* kEmailScript = "send_email.py";

Result<void> run_email_script(const EmailJob& job, ProcessRunner& runner,
                              std::chrono::milliseconds limit) {
  if (!path_exists(app_data_file(kEmailScript))) return fail("send_email.py not found");
  const std::string script = app_data_file_text(kEmailScript);
  const RunResult r =
      runner.run(find_python(), {script, job.recipient, job.photo_path, job.alarm_time}, limit);
  if (!r.started) return fail("Failed to run python: " + r.start_error);
  if (r.exit_code != 0) return fail("Email send failed: " + script_error_text(r));
  return success();
}
}  // namespace

void send_alarm_email(const EmailJob& job, ProcessRunner& runner,
                      std::chrono::milliseconds limit) {
  debug_log("Sending email to " + job.recipient + "...");
  if (Result<void> sent = run_email_script(job, runner, limit); !sent) {
    debug_log("Email failed: " + sent.error());
  } else {
    debug_log("Email sent successfully");
  }
}

}  // namespace lidward
