#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/windows/win_adapters.h"
#include "support/log.h"
#include "support/os_error.h"

namespace lidward::win {

namespace {

class Owned {
 public:
  Owned() = default;
  explicit Owned(HANDLE h) : h_(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_ = nullptr;
};

class WinGuardWatch final : public GuardWatch {
 public:
  WinGuardWatch(HANDLE child, HANDLE quiet, HANDLE mapping, volatile LONG64* beats)
      : child_(child), quiet_(quiet), mapping_(mapping), beats_(beats) {}
  WinGuardWatch(const WinGuardWatch&) = delete;
  WinGuardWatch& operator=(const WinGuardWatch&) = delete;
  ~WinGuardWatch() override {
    SetEvent(quiet_.get());
    UnmapViewOfFile(const_cast<LONG64*>(beats_));
  }
  bool beat() override {
    InterlockedIncrement64(beats_);
    return WaitForSingleObject(child_.get(), 0) == WAIT_TIMEOUT;
  }
  void stand_down() override { SetEvent(quiet_.get()); }

 private:
  Owned child_, quiet_, mapping_;
  volatile LONG64* beats_;
};

}  // namespace

Result<std::unique_ptr<GuardWatch>> WinWorkstation::watch_guard() {
  if (watchdog_program_.empty()) return fail(std::string("no watchdog program"));
  return start_windows_watch(watchdog_program_);
}

Result<std::unique_ptr<GuardWatch>> start_windows_watch(const std::wstring& program) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned guard;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), guard.out(),
                       SYNCHRONIZE, TRUE, 0)) {
    return fail(last_os_error_text());
  }
  Owned quiet(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                   sizeof(LONG64), nullptr));
  if (!quiet.get() || !mapping.get()) return fail(last_os_error_text());
  auto* beats = static_cast<volatile LONG64*>(
      MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG64)));
  if (!beats) return fail(last_os_error_text());

  const auto number = [](HANDLE h) {
    return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  };
  std::wstring command_line = build_command_line(
      program, {kWatchdogOption, number(guard.get()), number(quiet.get()), number(mapping.get())});
  // Only these three handles go along: a pipe another thread is handing to a child of its own at
  // this moment must not stay open in the watchdog.
  HANDLE handed[] = {guard.get(), quiet.get(), mapping.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool listed =
      size > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                sizeof handed, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = listed ? attributes : nullptr;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      flags, nullptr, nullptr, &si.StartupInfo, &pi);
  const std::string why = started ? std::string() : last_os_error_text();
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (!started) {
    UnmapViewOfFile(const_cast<LONG64*>(beats));
    return fail(why);
  }
  CloseHandle(pi.hThread);
  // The watchdog has its own copies now: ours are inherited by no later child, and ours of this
  // process's handle goes with `guard`.
  SetHandleInformation(quiet.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(mapping.get(), HANDLE_FLAG_INHERIT, 0);
  auto watch =
      std::make_unique<WinGuardWatch>(pi.hProcess, quiet.release(), mapping.release(), beats);
  (void)watch->beat();
  return std::unique_ptr<GuardWatch>(std::move(watch));
}

int run_watchdog(uintptr_t guard_value, uintptr_t quiet_value, uintptr_t beats_value,
                 const std::function<Result<void>()>& lock) {
  using Clock = std::chrono::steady_clock;
  HANDLE guard = reinterpret_cast<HANDLE>(guard_value);
  HANDLE quiet = reinterpret_cast<HANDLE>(quiet_value);
  auto* beats = static_cast<volatile LONG64*>(MapViewOfFile(
      reinterpret_cast<HANDLE>(beats_value), FILE_MAP_READ, 0, 0, sizeof(LONG64)));
  const auto lock_because = [&](const std::string& why) {
    debug_log("watchdog: " + why + " while armed; locking the session");
    const Result<void> locked = lock();
    debug_log(locked ? std::string("watchdog: session locked")
                     : "watchdog: session lock failed: " + locked.error());
    return locked ? 0 : 1;
  };
  if (!beats) return lock_because("the watch could not be read (" + last_os_error_text() + ")");
  const auto limit = std::chrono::milliseconds(kWatchBeatLimitMs);
  LONG64 seen = *beats;
  auto last_beat = Clock::now();
  HANDLE waits[] = {quiet, guard};
  for (;;) {
    // The quiet event first: a guard that says so and then ends has ended quietly.
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, 100);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_OBJECT_0 + 1) return lock_because("the guard has gone");
    if (r == WAIT_FAILED) return lock_because("the watch failed (" + last_os_error_text() + ")");
    const LONG64 now_seen = *beats;
    if (now_seen != seen) {
      seen = now_seen;
      last_beat = Clock::now();
    } else if (Clock::now() - last_beat >= limit) {
      return lock_because("the guard has not beaten for " + std::to_string(kWatchBeatLimitMs) +
                          " ms");
    }
  }
}

}  // namespace lidward::win
