#include "alarm/email.h"

#include <atomic>
#include <vector>

#include "alarm/bmp.h"
#include "alarm/scripts.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/text.h"

namespace lidward {

namespace {
constexpr const char* kEmailScript = "send_email.py";
// Where the test picture waits for the script: a folder of ours nobody else may enter.
constexpr const char* kMailScratchFolder = "mail_tmp";

// A small picture with something to see in it: a blue-to-red gradient.
Result<Bytes> test_picture() {
  constexpr uint32_t kSide = 16;
  std::vector<uint8_t> pixels(size_t{kSide} * kSide * 4);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      uint8_t* p = &pixels[(size_t{y} * kSide + x) * 4];
      p[0] = static_cast<uint8_t>(255 - x * 16);
      p[1] = static_cast<uint8_t>(y * 8);
      p[2] = static_cast<uint8_t>(x * 16);
    }
  }
  Frame frame(kSide, kSide, size_t{kSide} * 4, pixels.data());
  return encode_bmp(frame);
}
}  // namespace

Result<EmailScript> find_email_script(const std::vector<std::string>& shipped_candidates) {
  // The owner's own script, where there is one, is the one that runs: it may be a changed copy.
  if (path_exists(app_data_file(kEmailScript))) {
    return EmailScript{app_data_file_text(kEmailScript), false};
  }
  for (const std::string& candidate : shipped_candidates) {
    if (path_exists(to_path(candidate))) return EmailScript{candidate, true};
  }
  return fail("send_email.py not found");
}

Result<EmailScript> find_email_script() {
  return find_email_script(profile::shipped_files(kEmailScript));
}

std::string email_script_described(const EmailScript& script) {
  return std::string(script.shipped ? "程序自带的 send_email.py（" : "数据文件夹中的 send_email.py（") +
         script.path + "）";
}

Result<void> run_email_script(const EmailJob& job, ProcessRunner& runner,
                              std::chrono::milliseconds limit) {
  Result<EmailScript> found = find_email_script();
  if (!found) return fail(found.error());
  const RunResult r = run_python(runner, find_python(),
                                 {found->path, job.recipient, job.photo_path, job.alarm_time},
                                 limit);
  if (!r.started) return fail("Failed to run python: " + r.start_error);
  if (r.exit_code != 0) return fail("Email send failed: " + script_error_text(r));
  return success();
}

Result<void> send_alarm_email(const EmailJob& job, ProcessRunner& runner,
                              std::chrono::milliseconds limit) {
  debug_log("Sending email to " + job.recipient + "...");
  Result<void> sent = run_email_script(job, runner, limit);
  if (!sent) {
    debug_log("Email failed: " + sent.error());
  } else {
    debug_log("Email sent successfully");
  }
  return sent;
}

Result<void> send_test_email(const std::string& recipient, ProcessRunner& runner,
                             std::chrono::milliseconds limit) {
  static std::atomic<unsigned> counter{0};
  Result<EmailScript> found = find_email_script();
  if (!found) return fail(found.error());
  Result<Bytes> picture = test_picture();
  if (!picture) return fail(picture.error());
  const std::filesystem::path dir = app_data_file(kMailScratchFolder);
  if (Result<void> made = make_private_dir(dir); !made) return fail(made.error());
  const std::filesystem::path file =
      dir / to_path("lidward_test_" + std::to_string(counter.fetch_add(1)) + ".bmp");
  if (Result<void> w = write_private_file(file, picture->view()); !w) return fail(w.error());
  debug_log("Sending a test email to " + recipient + "...");
  Result<void> sent = run_email_script(
      {recipient, from_path(file), local_time_text("%Y-%m-%d %H:%M:%S")}, runner, limit);
  remove_path(file);
  debug_log(sent ? std::string("Test email sent") : "Test email failed: " + sent.error());
  return sent;
}

}  // namespace lidward
