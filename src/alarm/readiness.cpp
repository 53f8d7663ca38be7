#include "alarm/readiness.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alarm/away_record.h"
#include "alarm/email.h"
#include "alarm/failure_text.h"
#include "alarm/photo.h"
#include "alarm/scripts.h"
#include "alarm/webcam_script.h"
#include "settings/store.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {

using namespace std::chrono_literals;

constexpr auto kCameraLimit = 1500ms;
constexpr auto kCameraKept = 60s;

Json item(const char* id, const char* state, std::string text, std::string detail = {}) {
  Json j{{"id", id}, {"state", state}, {"text", std::move(text)}};
  if (!detail.empty()) j["detail"] = std::move(detail);
  return j;
}

// The folder as the photos will really go there ("~" expanded), or why they cannot.
Json photo_folder_item(const GuardConfig& config) {
  static std::atomic<unsigned> counter{0};
  const Result<std::string> resolved = photo_folder(config.photoSavePath);
  if (!resolved) {
    return item("photo_folder", "warning", resolved.error(),
                "报警时照片会改存到 " + fallback_photo_folder());
  }
  const std::string& folder = *resolved;
  const auto unusable = [&](const std::string& why) {
    const ExplainedFailure said = explain_failure(FailureOf::PhotoFolder, why);
    return item("photo_folder", "warning",
                said.text + "；报警时照片会改存到 " + fallback_photo_folder(),
                folder + ": " + said.detail);
  };
  // A folder still to be made is tried in the nearest one that is there: the page asks after
  // every keystroke of a path, which must not leave a trail of folders behind.
  std::filesystem::path where = to_path(folder);
  std::error_code ec;
  while (!std::filesystem::is_directory(where, ec) && where.has_relative_path()) {
    if (std::filesystem::exists(std::filesystem::symlink_status(where, ec))) {
      return unusable(from_path(where) + " is not a folder");
    }
    where = where.parent_path();
  }
  const std::filesystem::path probe =
      where / to_path(".lidward_probe_" + std::to_string(counter.fetch_add(1)));
  Result<bool> placed = place_new_file(probe, "probe");
  if (!placed) return unusable(placed.error());
  if (*placed) remove_path(probe);
  return item("photo_folder", "ok", "照片将保存到 " + folder);
}

struct KeptCamera {
  const void* runner = nullptr;
  std::string python;  // python_text of the interpreter asked
  std::chrono::steady_clock::time_point at;
  Json item;
};

std::mutex& camera_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::optional<KeptCamera>& camera_kept() {
  static auto* kept = new std::optional<KeptCamera>;
  return *kept;
}

Json probe_camera(ProcessRunner& runner, const PythonCandidate& python) {
  const RunResult r = run_python(runner, python, {"-c", kCameraProbe}, kCameraLimit);
  const std::string out = trim_ws(utf8_lossy(r.out));
  const std::string which = python_described(python);
  if (!r.started) {
    return item("camera", "warning", "未找到 Python，报警时只能拍屏幕截图",
                which + ": " + r.start_error);
  }
  if (r.timed_out) {
    return item("camera", "warning", "检查摄像头超时，报警时可能只有屏幕截图", which);
  }
  switch (r.exit_code) {
    case 0:
      return item("camera", "ok", "摄像头可用", which + ", OpenCV " + out);
    case 2:
      return item("camera", "warning", "未安装 OpenCV (opencv-python)，报警时只能拍屏幕截图",
                  which + (out.empty() ? std::string() : ": " + out));
    case 3:
      return item("camera", "warning", "未找到摄像头，报警时只能拍屏幕截图", which);
    default:
      return item("camera", "warning", "无法检查摄像头，报警时可能只有屏幕截图",
                  which + ": " + script_error_text(r));
  }
}

Json camera_item(ProcessRunner& runner, CameraAnswer wanted) {
  const PythonCandidate python = find_python();
  const std::string key = python_text(python);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(camera_mu());
    const auto& kept = camera_kept();
    if (kept && kept->runner == &runner && kept->python == key &&
        (wanted == CameraAnswer::Last || now - kept->at < kCameraKept)) {
      return kept->item;
    }
  }
  Json answer = probe_camera(runner, python);
  std::lock_guard lock(camera_mu());
  camera_kept() = KeptCamera{&runner, key, now, answer};
  return answer;
}

// The time of a recorded outcome, for the owner: "2026-05-02 10:11" of "2026-05-02 10:11:12".
std::string outcome_time(const Json& outcome) {
  const std::string t = outcome.value("time", "");
  return t.size() > 16 ? t.substr(0, 16) : t;
}

// Set up is not the same as working: the last send with these settings is what counts.
Json email_item(const GuardConfig& config, const Json& last) {
  if (!config.photoSendEmail) return item("email", "off", "未开启邮件通知");
  const SmtpConfig smtp = load_smtp_config().value_or(SmtpConfig::defaults());
  std::vector<std::string> missing;
  if (config.emailAddress.empty()) missing.push_back("收件邮箱");
  if (smtp.smtp_user.empty()) missing.push_back("发件邮箱");
  if (smtp.smtp_pass.empty()) missing.push_back("授权码");
  const Result<EmailScript> script = find_email_script();
  if (!script) missing.push_back("send_email.py");
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : "、") + m;
    return item("email", "warning", "邮件设置不完整，请补上：" + list,
                script ? std::string() : "send_email.py: " + app_data_file_text("send_email.py"));
  }
  const std::string server = smtp.smtp_host + ":" + std::to_string(smtp.smtp_port);
  const std::string used = "，使用" + email_script_described(*script);
  const Json* outcome = last.contains("email") ? &last["email"] : nullptr;
  if (outcome && outcome->value("settings", "") == away::email_settings_key(config.emailAddress)) {
    if (outcome->value("state", "") == "ok") {
      return item("email", "ok", "邮件通知可用：" + outcome_time(*outcome) + " 发送成功",
                  config.emailAddress + " (" + server + ")" + used);
    }
    return item("email", "failed",
                "上次发送失败（" + outcome_time(*outcome) + "）：" + outcome->value("text", ""),
                outcome->value("detail", "") + used);
  }
  return item("email", "ok", "邮件通知已设置，还没有发送过，可以点击“发送测试邮件”试一下",
              config.emailAddress + " (" + server + ")" + used);
}

// A locker on the PATH may still fail to lock: the last real lock is the better word.
Json lock_item(const GuardConfig& config, Workstation& station, const Json& last) {
  if (!config.lockWindows) return item("lock", "off", "未开启锁屏");
  const Json* outcome = last.contains("lock") ? &last["lock"] : nullptr;
  if (outcome && outcome->value("state", "") == "failed") {
    return item("lock", "failed",
                "上次报警时未能锁屏（" + outcome_time(*outcome) + "）：" +
                    outcome->value("text", ""),
                outcome->value("detail", ""));
  }
  Result<std::string> method = station.lock_method();
  if (!method) {
    const ExplainedFailure why = explain_failure(FailureOf::Lock, method.error());
    return item("lock", "warning", "找不到锁屏方式，报警时无法锁屏：" + why.text, why.detail);
  }
  if (outcome) {
    return item("lock", "ok", "可以锁屏：上次报警时已锁定（" + outcome_time(*outcome) + "）",
                *method);
  }
  return item("lock", "ok", "可以锁屏（尚未实际锁过）", *method);
}

// Where input is watched by several sensors (Wayland): which of them this desktop gives.
Json sensors_item(const std::vector<InputSensor>& sensors, const Result<void>& usable) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"surface", "布防界面（键盘焦点）"}, {"activity", "合成器的活动信号"}, {"session", "登录会话"}};
  std::string present;
  std::string detail;
  bool surface = false;
  bool activity = false;
  for (const InputSensor& s : sensors) {
    detail += (detail.empty() ? "" : "; ") + s.id + ": " + (s.present ? "" : "none, ") + s.detail;
    if (!s.present) continue;
    surface = surface || s.id == "surface";
    activity = activity || s.id == "activity";
    for (const auto& [id, name] : kNames) {
      if (id == s.id) present += (present.empty() ? "" : "、") + std::string(name);
    }
  }
  if (!usable) return item("input", "warning", "无法监视键盘和鼠标：这个桌面没有可用的传感器", usable.error());
  if (!surface) {
    return item("input", "warning", "无法显示布防界面，只能靠" + present + "发现入侵，盲打的密码无法撤防",
                detail);
  }
  if (!activity) {
    return item("input", "warning",
                "合成器没有活动信号：只在布防界面上的输入和离开布防界面会报警（" + present + "）",
                detail);
  }
  return item("input", "ok", "可以监视：" + present, detail);
}

// Without a password every touch is an alarm, the owner's own too: the tray's 撤防 is reached
// by moving the pointer, which raises it. Typed blind, a short one is soon found by guessing,
// bounded as guessing is.
Json password_item(const GuardConfig& config) {
  if (config.disarmPassword.empty()) {
    return item("password", "warning",
                "未设置撤防密码：布防后任何触碰（包括你自己移动鼠标去点托盘）都会触发警报，"
                "没有悄悄撤防的办法");
  }
  size_t characters = 0;
  for (const char ch : config.disarmPassword) {
    characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }
  if (characters < kShortPassword) {
    return item("password", "warning",
                "撤防密码少于 " + std::to_string(kShortPassword) + " 个字符，容易被猜中",
                std::to_string(characters) + " 个字符");
  }
  return item("password", "ok", "已设置撤防密码");
}

Json input_item(InputProbe& input) {
  Result<void> usable = input.check_usable();
  if (std::vector<InputSensor> sensors = input.sensors(); !sensors.empty()) {
    return sensors_item(sensors, usable);
  }
  if (!usable) {
    return item("input", "warning", "无法监视键盘和鼠标",
                usable.error());
  }
  return item("input", "ok", "可以监视键盘和鼠标");
}

// Closing the lid suspends most laptops: a suspend heard beforehand is as good as the lid.
Json lid_item(const GuardConfig& config, const PowerReport& power) {
  if (!config.alarmOnLidClose) return item("lid", "off", "未开启合盖报警");
  if (power.sleep && power.lid) return item("lid", "ok", "合盖或休眠时会报警", power.detail);
  if (power.sleep) {
    return item("lid", "ok", "休眠时会报警（本机没有报告笔记本盖子）", power.detail);
  }
  if (power.lid) {
    return item("lid", "warning", "合盖时会报警，但无法在休眠前报警", power.detail);
  }
  return item("lid", "warning", "本机没有报告笔记本盖子，合盖时无法报警", power.detail);
}

Json power_item(const GuardConfig& config, const PowerReport& power) {
  if (!config.alarmOnUnplug) return item("power", "off", "未开启拔电源报警");
  if (!power.power) {
    return item("power", "warning", "本机没有报告外接电源，拔掉电源时无法报警", power.detail);
  }
  if (power.on_battery) {
    return item("power", "ok", "正在使用电池：接上电源后，拔掉电源时会报警", power.detail);
  }
  return item("power", "ok", "拔掉电源时会报警", power.detail);
}

}  // namespace

Json check_readiness(const GuardConfig& config, const Platform& platform, CameraAnswer wanted) {
  // The camera's Python is the slow one: it runs while the others are looked at.
  std::optional<std::future<Json>> camera;
  try {
    camera = std::async(std::launch::async, [&runner = platform.processes, wanted] {
      return camera_item(runner, wanted);
    });
  } catch (const std::exception&) {
  }
  const Json last = away::last_outcomes();
  Json items = Json::array();
  items.push_back(photo_folder_item(config));
  Json email = email_item(config, last);
  Json lock = lock_item(config, platform.workstation, last);
  Json input = input_item(platform.input);
  const PowerReport power =
      config.alarmOnLidClose || config.alarmOnUnplug ? platform.power.report() : PowerReport{};
  items.push_back(camera ? camera->get() : camera_item(platform.processes, wanted));
  items.push_back(std::move(email));
  items.push_back(std::move(lock));
  items.push_back(std::move(input));
  items.push_back(lid_item(config, power));
  items.push_back(power_item(config, power));
  items.push_back(password_item(config));
  if (std::optional<Result<std::string>> shots = platform.screen.outlook()) {
    items.push_back(*shots ? item("screenshot", "ok", "可以截屏（桌面门户）", **shots)
                           : item("screenshot", "warning", "无法截屏，报警时只拍摄像头照片",
                                  shots->error()));
  }
  bool ok = true;
  for (const auto& i : items) ok = ok && i["state"] != "warning" && i["state"] != "failed";
  return Json{{"ok", ok}, {"items", std::move(items)}};
}

void forget_camera_probe() {
  std::lock_guard lock(camera_mu());
  camera_kept().reset();
}

void age_camera_probe(std::chrono::seconds by) {
  std::lock_guard lock(camera_mu());
  if (auto& kept = camera_kept()) kept->at -= by;
}

}  // namespace lidward
