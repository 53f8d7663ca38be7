#include "alarm/readiness.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

Json photo_folder_item(const GuardConfig& config) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = photo_folder(config.photoSavePath);
  const auto unusable = [&](const std::string& why) {
    return item("photo_folder", "warning",
                "照片文件夹无法写入，报警时照片会改存到程序数据文件夹，请换一个文件夹",
                folder + ": " + why + "; fallback: " + fallback_photo_folder());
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
  return item("photo_folder", "ok", "照片文件夹可以写入", folder);
}

struct CameraAnswer {
  const void* runner = nullptr;
  std::string python;  // python_text of the interpreter asked
  std::chrono::steady_clock::time_point at;
  Json item;
};

std::mutex& camera_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::optional<CameraAnswer>& camera_kept() {
  static auto* kept = new std::optional<CameraAnswer>;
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

Json camera_item(ProcessRunner& runner) {
  const PythonCandidate python = find_python();
  const std::string key = python_text(python);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(camera_mu());
    const auto& kept = camera_kept();
    if (kept && kept->runner == &runner && kept->python == key && now - kept->at < kCameraKept) {
      return kept->item;
    }
  }
  Json answer = probe_camera(runner, python);
  std::lock_guard lock(camera_mu());
  camera_kept() = CameraAnswer{&runner, key, now, answer};
  return answer;
}

Json email_item(const GuardConfig& config) {
  if (!config.photoSendEmail) return item("email", "off", "未开启邮件通知");
  const SmtpConfig smtp = load_smtp_config().value_or(SmtpConfig::defaults());
  std::vector<std::string> missing;
  if (config.emailAddress.empty()) missing.push_back("收件邮箱");
  if (smtp.smtp_user.empty()) missing.push_back("发件邮箱");
  if (smtp.smtp_pass.empty()) missing.push_back("授权码");
  const bool script = path_exists(app_data_file("send_email.py"));
  if (!script) missing.push_back("send_email.py");
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : "、") + m;
    return item("email", "warning", "邮件设置不完整，请补上：" + list,
                script ? std::string() : app_data_file_text("send_email.py"));
  }
  return item("email", "ok", "邮件通知已设置",
              config.emailAddress + " (" + smtp.smtp_host + ":" + std::to_string(smtp.smtp_port) +
                  ")");
}

Json lock_item(const GuardConfig& config, Workstation& station) {
  if (!config.lockWindows) return item("lock", "off", "未开启锁屏");
  Result<std::string> method = station.lock_method();
  if (!method) return item("lock", "warning", "找不到锁屏方式，报警时无法锁屏", method.error());
  return item("lock", "ok", "可以锁屏", *method);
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

}  // namespace

Json check_readiness(const GuardConfig& config, const Platform& platform) {
  // The camera's Python is the slow one: it runs while the others are looked at.
  std::optional<std::future<Json>> camera;
  try {
    camera = std::async(std::launch::async,
                        [&runner = platform.processes] { return camera_item(runner); });
  } catch (const std::exception&) {
  }
  Json items = Json::array();
  items.push_back(photo_folder_item(config));
  Json email = email_item(config);
  Json lock = lock_item(config, platform.workstation);
  Json input = input_item(platform.input);
  items.push_back(camera ? camera->get() : camera_item(platform.processes));
  items.push_back(std::move(email));
  items.push_back(std::move(lock));
  items.push_back(std::move(input));
  if (std::optional<Result<std::string>> shots = platform.screen.outlook()) {
    items.push_back(*shots ? item("screenshot", "ok", "可以截屏（桌面门户）", **shots)
                           : item("screenshot", "warning", "无法截屏，报警时只拍摄像头照片",
                                  shots->error()));
  }
  bool ok = true;
  for (const auto& i : items) ok = ok && i["state"] != "warning";
  return Json{{"ok", ok}, {"items", std::move(items)}};
}

void forget_camera_probe() {
  std::lock_guard lock(camera_mu());
  camera_kept().reset();
}

}  // namespace lidward
