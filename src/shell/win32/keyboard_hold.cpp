#include "shell/win32/keyboard_hold.h"

#include <windows.h>

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/log.h"
#include "support/os_error.h"

namespace lidward::shell::win32 {

namespace {

constexpr UINT kApply = WM_APP + 1;  // the hook's thread takes up the wanted state
constexpr auto kAnswerWait = std::chrono::seconds(1);

bool ours_in_front() {
  DWORD pid = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &pid);
  return pid == GetCurrentProcessId();
}

}  // namespace

struct KeyboardHold::Thread {
  void run();
  void apply();
  bool swallow(const KBDLLHOOKSTRUCT& k);
  static LRESULT CALLBACK proc(int code, WPARAM wp, LPARAM lp);
  // Low-level hooks have no context of their own: each is called on the thread that installed it.
  static thread_local Thread* current;

  std::function<void(const win::KeyStroke&)> sink;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  DWORD id = 0;  // the hook's thread, once its message queue exists
  bool want = false;
  uint64_t asked = 0;
  uint64_t answered = 0;
  Result<void> result = success();

  // The hook's thread only; the hook procedure runs there, between its messages.
  HHOOK hook = nullptr;
  bool holding = false;
  bool said_removed = false;
  std::bitset<256> passed;  // keys whose press went to our window: their release goes there too
};

thread_local KeyboardHold::Thread* KeyboardHold::Thread::current = nullptr;

// As little as possible: the system drops a hook that keeps input waiting.
LRESULT CALLBACK KeyboardHold::Thread::proc(int code, WPARAM wp, LPARAM lp) {
  Thread* t = current;
  if (code == HC_ACTION && t && t->holding &&
      t->swallow(*reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp))) {
    return 1;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

bool KeyboardHold::Thread::swallow(const KBDLLHOOKSTRUCT& k) {
  const bool up = (k.flags & LLKHF_UP) != 0;
  const auto vk = static_cast<uint8_t>(k.vkCode);
  if (up) {
    if (passed[vk]) {
      passed[vk] = false;
      return false;
    }
  } else if (ours_in_front()) {
    passed[vk] = true;
    return false;
  }
  sink(win::KeyStroke{static_cast<uint16_t>(k.scanCode), (k.flags & LLKHF_EXTENDED) != 0, up, vk,
                      static_cast<uint32_t>(k.time)});
  return true;
}

void KeyboardHold::Thread::run() {
  current = this;
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the message queue
  {
    std::lock_guard lock(mu);
    id = GetCurrentThreadId();
  }
  cv.notify_all();
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == kApply) apply();
  }
  if (hook) UnhookWindowsHookEx(hook);
  hook = nullptr;
  holding = false;
}

void KeyboardHold::Thread::apply() {
  bool on = false;
  uint64_t mine = 0;
  {
    std::lock_guard lock(mu);
    on = want;
    mine = asked;
  }
  Result<void> r = success();
  if (on) {
    // The new one first, so the keyboard is never free between the two.
    HHOOK fresh = SetWindowsHookExW(WH_KEYBOARD_LL, &Thread::proc, GetModuleHandleW(nullptr), 0);
    if (!fresh) {
      r = fail("the keyboard hook could not be installed: " + last_os_error_text());
    } else {
      if (hook && !UnhookWindowsHookEx(hook) && GetLastError() == ERROR_INVALID_HOOK_HANDLE &&
          !said_removed) {
        said_removed = true;
        debug_log("keyboard hold: the system had removed the hook; it is installed anew");
      }
      if (!holding) {
        // Keys down before the hold get their release through, so that no program is left with
        // a key that never came up.
        passed.reset();
        for (int v = 1; v < 256; ++v) {
          if (static_cast<uint16_t>(GetAsyncKeyState(v)) & 0x8000u)
            passed[static_cast<size_t>(v)] = true;
        }
      }
      hook = fresh;
      holding = true;
    }
  } else {
    if (hook) UnhookWindowsHookEx(hook);
    hook = nullptr;
    holding = false;
    said_removed = false;
  }
  std::lock_guard lock(mu);
  answered = mine;
  result = std::move(r);
  cv.notify_all();
}

KeyboardHold::KeyboardHold(std::function<void(const win::KeyStroke&)> sink)
    : t_(std::make_unique<Thread>()) {
  t_->sink = std::move(sink);
}

KeyboardHold::~KeyboardHold() {
  if (!t_->thread.joinable()) return;
  PostThreadMessageW(t_->id, WM_QUIT, 0, 0);
  t_->thread.join();
}

Result<void> KeyboardHold::hold(bool hold) {
  Thread& t = *t_;
  if (!t.sink) {
    if (hold) return fail("the keyboard is not held: nothing would judge the keys it keeps");
    return success();
  }
  std::unique_lock lock(t.mu);
  if (!t.thread.joinable()) {
    if (!hold) return success();
    t.thread = std::thread([&t] { t.run(); });
    t.cv.wait(lock, [&] { return t.id != 0; });
  }
  t.want = hold;
  const uint64_t mine = ++t.asked;
  if (!PostThreadMessageW(t.id, kApply, 0, 0)) {
    return fail("the keyboard hook's thread cannot be reached: " + last_os_error_text());
  }
  if (!t.cv.wait_for(lock, kAnswerWait, [&] { return t.answered >= mine; })) {
    return fail("the keyboard hook's thread did not answer");
  }
  return t.result;
}

}  // namespace lidward::shell::win32
