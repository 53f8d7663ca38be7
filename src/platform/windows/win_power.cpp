#include <windows.h>
// After windows.h, which it needs.
#include <powrprof.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/win_adapters.h"
#include "support/log.h"

namespace lidward::win {

namespace {

// Written out here rather than taken from the SDK's headers, which define them only with
// INITGUID in one place of a program.
constexpr GUID kLidSwitch = {
    0xBA3E0F4D, 0xB817, 0x4094, {0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3}};
constexpr GUID kPowerSource = {
    0x5D3E9A59, 0xE9D5, 0x4B00, {0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48}};
// GUID_LIDSWITCH_STATE_CHANGE: 0 with the lid shut. GUID_ACDC_POWER_SOURCE: 0 on AC.
constexpr DWORD kLidShut = 0;
constexpr DWORD kOnAc = 0;

// Windows gives a suspend's listeners about two seconds in all; the alarm gets most of that.
constexpr auto kHoldLimit = std::chrono::milliseconds(1500);

struct Watch {
  PowerWatchWhat what;
  std::function<void()> wake;
  PowerEvents latched;
  bool holding = false;
};

using Wakes = std::vector<std::function<void()>>;

bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

struct WinPowerWatch::State {
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  HWND hwnd = nullptr;
  bool started = false;
  std::vector<std::shared_ptr<Watch>> watches;
  std::optional<bool> lid_shut;
  std::optional<bool> on_ac;

  template <class F>
  void latch_locked(F apply, Wakes& wakes) {
    for (const auto& w : watches) {
      if (apply(*w) && w->wake) wakes.push_back(w->wake);
    }
  }

  bool any_holding_locked() const {
    return std::any_of(watches.begin(), watches.end(), [](const auto& w) { return w->holding; });
  }

  // On the window's thread: the suspend waits here for the alarm, kHoldLimit at most.
  void going_to_sleep() {
    Wakes wakes;
    std::unique_lock lock(mu);
    latch_locked(
        [](Watch& w) {
          if (!w.what.lid) return false;
          w.latched.sleeping = true;
          w.holding = true;
          return true;
        },
        wakes);
    if (!any_holding_locked()) return;
    lock.unlock();
    debug_log("power: the machine is about to sleep; holding it for the alarm");
    for (const auto& wake : wakes) wake();
    lock.lock();
    if (!cv.wait_for(lock, kHoldLimit, [&] { return !any_holding_locked(); })) {
      for (const auto& w : watches) w->holding = false;
      lock.unlock();
      debug_log("power: the alarm did not let the machine sleep in time; letting it sleep");
    }
  }

  void woke_up() {
    Wakes wakes;
    {
      std::lock_guard lock(mu);
      latch_locked(
          [](Watch& w) {
            w.holding = false;
            if (!w.what.lid) return false;
            w.latched.resumed = true;
            return true;
          },
          wakes);
    }
    if (!wakes.empty()) debug_log("power: the machine woke up");
    for (const auto& wake : wakes) wake();
  }

  // The first of each is the state at the registration: a change is one from a known state.
  void setting(const POWERBROADCAST_SETTING* s) {
    if (!s || s->DataLength < sizeof(DWORD)) return;
    DWORD value = 0;
    std::memcpy(&value, s->Data, sizeof value);
    Wakes wakes;
    {
      std::lock_guard lock(mu);
      if (same_guid(s->PowerSetting, kLidSwitch)) {
        const bool shut = value == kLidShut;
        const bool closing = lid_shut.has_value() && !*lid_shut && shut;
        lid_shut = shut;
        if (closing) {
          latch_locked(
              [](Watch& w) {
                if (!w.what.lid) return false;
                w.latched.lid_closed = true;
                return true;
              },
              wakes);
        }
      } else if (same_guid(s->PowerSetting, kPowerSource)) {
        const bool ac = value == kOnAc;
        const bool unplugging = on_ac.has_value() && *on_ac && !ac;
        on_ac = ac;
        if (unplugging) {
          latch_locked(
              [](Watch& w) {
                if (!w.what.power) return false;
                w.latched.unplugged = true;
                return true;
              },
              wakes);
        }
      }
    }
    for (const auto& wake : wakes) wake();
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        break;
      }
      case WM_POWERBROADCAST:
        if (!self) break;
        if (wp == PBT_APMSUSPEND) {
          self->going_to_sleep();
        } else if (wp == PBT_APMRESUMEAUTOMATIC) {
          self->woke_up();
        } else if (wp == PBT_POWERSETTINGCHANGE) {
          self->setting(reinterpret_cast<const POWERBROADCAST_SETTING*>(lp));
        }
        return TRUE;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The window's thread: broadcasts reach top-level windows only, so it is one, never shown.
  void listen() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &State::proc;
    wc.hInstance = inst;
    wc.lpszClassName = kPowerWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when a watch before this one registered it
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, kPowerWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, inst, this);
    HPOWERNOTIFY lid = nullptr;
    HPOWERNOTIFY source = nullptr;
    if (w) {
      lid = RegisterPowerSettingNotification(w, &kLidSwitch, DEVICE_NOTIFY_WINDOW_HANDLE);
      source = RegisterPowerSettingNotification(w, &kPowerSource, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    {
      std::lock_guard lock(mu);
      hwnd = w;
      started = true;
    }
    cv.notify_all();
    if (!w) {
      debug_log("power: no window for the power notifications");
      return;
    }
    if (!lid || !source) debug_log("power: the lid or the power source cannot be watched here");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (lid) UnregisterPowerSettingNotification(lid);
    if (source) UnregisterPowerSettingNotification(source);
  }
};

namespace {

class WinPowerSession final : public PowerSession {
 public:
  WinPowerSession(std::shared_ptr<WinPowerWatch::State> s, std::shared_ptr<Watch> w)
      : s_(std::move(s)), w_(std::move(w)) {}
  ~WinPowerSession() override {
    {
      std::lock_guard lock(s_->mu);
      std::erase(s_->watches, w_);
    }
    s_->cv.notify_all();
  }
  PowerEvents take() override {
    std::lock_guard lock(s_->mu);
    return std::exchange(w_->latched, PowerEvents{});
  }
  void let_sleep() override {
    {
      std::lock_guard lock(s_->mu);
      if (!std::exchange(w_->holding, false)) return;
    }
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<WinPowerWatch::State> s_;
  std::shared_ptr<Watch> w_;
};

}  // namespace

WinPowerWatch::WinPowerWatch() : s_(std::make_shared<State>()) {
  s_->thread = std::thread([s = s_.get()] { s->listen(); });
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->started; });
}

WinPowerWatch::~WinPowerWatch() {
  HWND hwnd = nullptr;
  {
    std::lock_guard lock(s_->mu);
    hwnd = s_->hwnd;
  }
  if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  if (s_->thread.joinable()) s_->thread.join();
}

PowerReport WinPowerWatch::report() {
  PowerReport r;
  r.sleep = true;  // every suspend is told to the windows first
  SYSTEM_POWER_CAPABILITIES caps{};
  const bool known = GetPwrCapabilities(&caps) != FALSE;
  r.lid = known && caps.LidPresent;
  SYSTEM_POWER_STATUS status{};
  if (GetSystemPowerStatus(&status)) {
    // 128: no battery; 255: not known. A machine without one stops when the plug comes out.
    const bool battery = status.BatteryFlag != 128 && status.BatteryFlag != 255;
    r.power = battery && status.ACLineStatus != 255;
    r.on_battery = r.power && status.ACLineStatus == 0;
    r.detail = std::string(known ? (r.lid ? "a lid" : "no lid") : "lid not known") + ", " +
               (battery ? "a battery" : "no battery") + ", " +
               (status.ACLineStatus == 1   ? "on AC"
                : status.ACLineStatus == 0 ? "on battery"
                                           : "AC not known");
  } else {
    r.detail = std::string(known ? (r.lid ? "a lid" : "no lid") : "lid not known") +
               ", the power status cannot be read";
  }
  return r;
}

std::unique_ptr<PowerSession> WinPowerWatch::watch(PowerWatchWhat what,
                                                   std::function<void()> wake) {
  auto w = std::make_shared<Watch>();
  w->what = what;
  w->wake = std::move(wake);
  bool window = false;
  {
    std::lock_guard lock(s_->mu);
    s_->watches.push_back(w);
    window = s_->hwnd != nullptr;
  }
  std::string line = "power: watching";
  if (what.lid) line += " the lid (and the suspends)";
  if (what.power) line += what.lid ? " and the power supply" : " the power supply";
  if (!window) line += "; no window hears them";
  debug_log(line);
  return std::make_unique<WinPowerSession>(s_, w);
}

}  // namespace lidward::win
