#include "shell/win32/low_level_hook.h"

#include <windows.h>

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

}  // namespace

struct LowLevelHook::Thread {
  void run();
  void apply();
  static LRESULT CALLBACK proc(int code, WPARAM wp, LPARAM lp);
  // Low-level hooks have no context of their own: each is called on the thread that installed it.
  static thread_local Thread* current;

  int kind = WH_KEYBOARD_LL;
  std::string what;
  Procs procs;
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
};

thread_local LowLevelHook::Thread* LowLevelHook::Thread::current = nullptr;

// As little as possible: the system drops a hook that keeps input waiting.
LRESULT CALLBACK LowLevelHook::Thread::proc(int code, WPARAM wp, LPARAM lp) {
  Thread* t = current;
  if (code == HC_ACTION && t && t->holding &&
      t->procs.swallow(static_cast<uintptr_t>(wp), reinterpret_cast<const void*>(lp))) {
    return 1;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

void LowLevelHook::Thread::run() {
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

void LowLevelHook::Thread::apply() {
  bool on = false;
  uint64_t mine = 0;
  {
    std::lock_guard lock(mu);
    on = want;
    mine = asked;
  }
  Result<void> r = success();
  if (on) {
    // The new one first, so the device is never free between the two.
    HHOOK fresh = SetWindowsHookExW(kind, &Thread::proc, GetModuleHandleW(nullptr), 0);
    if (!fresh) {
      r = fail("the " + what + " hook could not be installed: " + last_os_error_text());
    } else {
      if (hook && !UnhookWindowsHookEx(hook) && GetLastError() == ERROR_INVALID_HOOK_HANDLE &&
          !said_removed) {
        said_removed = true;
        debug_log(what + " hold: the system had removed the hook; it is installed anew");
      }
      if (!holding && procs.taken) procs.taken();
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

LowLevelHook::LowLevelHook(Kind kind, const char* what, Procs procs)
    : t_(std::make_unique<Thread>()) {
  t_->kind = kind == Kind::Keyboard ? WH_KEYBOARD_LL : WH_MOUSE_LL;
  t_->what = what;
  t_->procs = std::move(procs);
}

LowLevelHook::~LowLevelHook() {
  if (!t_->thread.joinable()) return;
  PostThreadMessageW(t_->id, WM_QUIT, 0, 0);
  t_->thread.join();
}

Result<void> LowLevelHook::hold(bool hold) {
  Thread& t = *t_;
  std::unique_lock lock(t.mu);
  if (!t.thread.joinable()) {
    if (!hold) return success();
    t.thread = std::thread([&t] { t.run(); });
    t.cv.wait(lock, [&] { return t.id != 0; });
  }
  t.want = hold;
  const uint64_t mine = ++t.asked;
  if (!PostThreadMessageW(t.id, kApply, 0, 0)) {
    return fail("the " + t.what + " hook's thread cannot be reached: " + last_os_error_text());
  }
  if (!t.cv.wait_for(lock, kAnswerWait, [&] { return t.answered >= mine; })) {
    return fail("the " + t.what + " hook's thread did not answer");
  }
  return t.result;
}

}  // namespace lidward::shell::win32
