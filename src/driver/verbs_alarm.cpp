// Driver verbs of the alarm pipeline: the screen the alarm captures, and the alarm itself.
#include <memory>
#include <mutex>
#include <thread>

#include "alarm/alarm.h"
#include "alarm/outbox.h"
#include "driver/desktop.h"
#include "driver/driver.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_workstation.h"

namespace lidward::driver {

namespace {

// The screen the core sees: the fake one, or the real X server in $DISPLAY. Switched by a verb
// while another thread may be capturing.
class SwitchableScreen final : public ScreenCapture {
 public:
  explicit SwitchableScreen(ScreenCapture* initial) : current_(initial) {}
  void use(ScreenCapture* s) {
    std::lock_guard lock(mu_);
    current_ = s;
  }
  Result<void> lend_frames(const std::function<void(Frame&)>& take) override {
    std::lock_guard lock(mu_);
    return current_->lend_frames(take);
  }
  std::string failure_text() const override {
    std::lock_guard lock(mu_);
    return current_->failure_text();
  }
  void release() override {
    std::lock_guard lock(mu_);
    current_->release();
  }

 private:
  mutable std::mutex mu_;
  ScreenCapture* current_;
};

struct AlarmObjects {
  std::shared_ptr<FakeScreen> fake_screen;
  std::shared_ptr<ScreenCapture> x11_screen;
  std::shared_ptr<SwitchableScreen> screen;
  std::shared_ptr<FakeWorkstation> workstation;
  std::shared_ptr<ProcessRunner> processes;
};

constexpr uint32_t kMaxSide = 16384;

Result<uint32_t> side(const Json& v, const char* key) {
  if (!v.contains(key) || !v[key].is_number_integer()) {
    return fail(std::string("screen: \"") + key + "\" must be an integer");
  }
  const auto n = v[key].get<int64_t>();
  if (n < 0 || n > kMaxSide) {
    return fail(std::string("screen: \"") + key + "\" must be between 0 and " +
                std::to_string(kMaxSide));
  }
  return static_cast<uint32_t>(n);
}

Result<Json> screen_verb(Context& ctx, const Json& value) {
  auto& o = ctx.objects.get<AlarmObjects>();
  if (value.is_string() && value.get<std::string>() == "x11") {
    o.screen->use(o.x11_screen.get());
    return Json(nullptr);
  }
  if (!value.is_object()) {
    return fail("screen: expected \"x11\" or an object with width, height and pixel, or fail");
  }
  if (value.contains("fail")) {
    if (!value["fail"].is_boolean()) return fail("screen: \"fail\" must be true or false");
    o.fake_screen->set_failing(value["fail"].get<bool>());
    o.screen->use(o.fake_screen.get());
    return Json(nullptr);
  }
  auto width = side(value, "width");
  if (!width) return fail(width.error());
  auto height = side(value, "height");
  if (!height) return fail(height.error());
  const Json& pixel = value.contains("pixel") ? value["pixel"] : Json();
  if (!pixel.is_array() || pixel.size() != 3) {
    return fail("screen: \"pixel\" must be [blue, green, red]");
  }
  uint8_t bgr[3];
  for (size_t i = 0; i < 3; ++i) {
    if (!pixel[i].is_number_integer() || pixel[i].get<int64_t>() < 0 ||
        pixel[i].get<int64_t>() > 255) {
      return fail("screen: each \"pixel\" value must be an integer from 0 to 255");
    }
    bgr[i] = static_cast<uint8_t>(pixel[i].get<int64_t>());
  }
  o.fake_screen->set_uniform(*width, *height, bgr[0], bgr[1], bgr[2]);
  o.screen->use(o.fake_screen.get());
  return Json(nullptr);
}

Result<Json> trigger_alarm_verb(Context& ctx, const Json&) {
  if (!ctx.app) return fail("trigger_alarm: the application is not running yet");
  // On a thread of its own, as the monitor runs it; the answer comes when it returns.
  std::thread worker([&ctx] {
    // With the outbox run() made, as an armed guard's alarm has it.
    ScriptLimits limits;
    limits.outbox = ctx.app->state().get<Outbox>().shared_from_this();
    trigger_alarm(ctx.app, *ctx.platform, limits);
  });
  worker.join();
  return Json(nullptr);
}

Registrar reg([](Registry& r) {
  r.setup([](Context& ctx) {
    auto o = std::make_shared<AlarmObjects>();
    o->fake_screen = std::make_shared<FakeScreen>("XGetImage failed");
    o->fake_screen->set_uniform(64, 48, 128, 128, 128);  // small, so tests stay quick
    o->x11_screen = make_desktop_screen();
    o->screen = std::make_shared<SwitchableScreen>(o->fake_screen.get());
    o->workstation = std::make_shared<FakeWorkstation>(
        [&ctx](const nlohmann::ordered_json& effect) { ctx.print(effect); });
    o->processes = make_process_runner();
    ctx.ports.screen = o->screen.get();
    ctx.ports.workstation = o->workstation.get();
    ctx.ports.processes = o->processes.get();
    ctx.objects.manage(o);
  });
  r.verb("screen", screen_verb);
  r.verb("trigger_alarm", trigger_alarm_verb);
});

}  // namespace

}  // namespace lidward::driver
