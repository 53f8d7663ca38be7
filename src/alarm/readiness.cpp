#include "alarm/readiness.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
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

// Typed blind, a short password is soon found by guessing, bounded as guessing is.
Json password_item(const GuardConfig& config) {
  size_t characters = 0;
  for (const char ch : config.disarmPassword) {
    characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }
  if (characters < kShortPassword) {
    return item("password", "warning",
                "撤防密码少于 " + std::to_string(kShortPassword) + " 个字符，容易被猜中",
                std::to_string(characters) + " 个字符");
  }
  return item("password", "ok", "撤防密码长度足够");
}

Json input_item(InputProbe& input) {
  Result<void> usable = input.check_usable();
  if (!usable) {
    return item("input", "warning", "无法监视键盘和鼠标（需要 X11 会话，不支持 Wayland）",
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
  const PowerReport power =
      config.alarmOnLidClose || config.alarmOnUnplug ? platform.power.report() : PowerReport{};
  items.push_back(camera ? camera->get() : camera_item(platform.processes));
  items.push_back(std::move(email));
  items.push_back(std::move(lock));
  items.push_back(std::move(input));
  items.push_back(lid_item(config, power));
  items.push_back(power_item(config, power));
  if (!config.disarmPassword.empty()) items.push_back(password_item(config));
  bool ok = true;
  for (const auto& i : items) ok = ok && i["state"] != "warning";
  return Json{{"ok", ok}, {"items", std::move(items)}};
}

void forget_camera_probe() {
  std::lock_guard lock(camera_mu());
  camera_kept().reset();
}

}  // namespace lidward
