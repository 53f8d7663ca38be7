/*
 * Runs the Windows adapters against the real system and checks the outcomes a user or the log
 * would see: a refused lock, a target that cannot be opened, the wording of system errors, and the
 * watchdog's decision to lock. Registry policy is set up in a fresh PrivateRegistry per case, and
 * the lock's own answer is compared with the readiness report built from it. The watchdog is
 * tested from both sides: first run_watchdog is called here with a child process, an event and
 * shared memory, then the built program is started and beaten. TempHome supplies the log that both
 * watchdog tests read afterwards.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "alarm/readiness.h"
#include "child_path.h"
#include "harness/temp_home.h"
#include "harness/windows_env.h"
#include "platform/fake/inert_ports.h"
#include "platform/windows/win_adapters.h"
#include "settings/config.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/text.h"

using namespace lidward;
using namespace lidward::win;

namespace {

TEST(WinWorkstation, ALockThatFailsSaysWhyInTheSystemsWords) {
  // Wine has no working LockWorkStation: the failure comes back as a text for the log.
  WinWorkstation ws;
  ws.beep();
  Result<void> r = ws.lock();
  if (r.ok()) return;  // a real desktop locked
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this prefix.
  EXPECT_EQ(r.error().rfind("LockWorkStation failed: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

// An administrator's policy can take locking away; the readiness check then says so, before
// the owner walks away.
TEST(WinWorkstation, ThePolicyThatTurnsLockingOffIsSeen) {
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  // The same path as key, but with a leading backslash: key is opened relative to a hive, while
  // this is appended to the hive's name, giving "HKCU\Software\..." in the message.
  const std::string where = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  struct Case {
    const char* name;
    bool user;
    bool machine;
    DWORD value;
    const char* refused_in;  // nullptr: locking is there
  };
  // The last case writes the value 0 in both hives, so a policy value that exists but is zero must
  // leave locking available.
  const Case cases[] = {
      {"no policy", false, false, 0, nullptr},
      {"per user", true, false, 1, "HKCU"},
      {"per machine", false, true, 1, "HKLM"},
      {"turned back on", true, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateRegistry registry;
    using R = test::PrivateRegistry;
    if (c.user) {
      ASSERT_TRUE(R::set_dword(registry.user(), key, L"DisableLockWorkstation", c.value));
    }
    if (c.machine) {
      ASSERT_TRUE(R::set_dword(registry.machine(), key, L"DisableLockWorkstation", c.value));
    }
    WinWorkstation ws;
    InertPorts inert;
    test::TempDir photos;
    GuardConfig config = GuardConfig::defaults();
    config.photoSavePath = from_path(photos.path());
    // Starts as a failure, so a scope that never ran its function could not pass for an available
    // lock.
    Result<std::string> method = fail("");
    Json readiness;
    // Both answers are taken inside one scope, so the adapter and the readiness check see the same
    // per-machine policy. The ports hold a pointer to ws, which has to outlive the call.
    registry.machine_scope([&] {
      method = ws.lock_method();
      readiness = check_readiness(config, inert.complete({.workstation = &ws}));
    });
    Json lock;
    for (const Json& item : readiness.at("items")) {
      if (item.at("id") == "lock") lock = item;
    }
    if (!c.refused_in) {
      ASSERT_TRUE(method) << method.error();
      EXPECT_EQ(*method, "LockWorkStation");
      EXPECT_EQ(lock.at("state"), "ok") << lock.dump();
      continue;
    }
    ASSERT_FALSE(method);
    const std::string why =
        std::string("locking is turned off by policy: DisableLockWorkstation in ") + c.refused_in +
        where;
    EXPECT_EQ(method.error(), why);
    // A policy that forbids locking is reported as a warning that carries the adapter's text
    // unchanged, so the two wordings cannot drift apart.
    EXPECT_EQ(lock.at("state"), "warning") << lock.dump();
    EXPECT_EQ(lock.at("detail"), why);
  }
}

TEST(ShellOpener, MissingTargetGivesTheSystemText) {
  ShellOpener opener;
  Result<void> r = opener.open("C:\\no\\such\\folder\\intruder_20250101_000000.jpg");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  Result<void> empty = opener.open("");
  EXPECT_FALSE(empty.ok());
}

// The first text must be longer than its suffix, which proves that a message precedes the code,
// and must hold no line break, since Windows ends its messages with one. The unknown code is given
// in hexadecimal and expected in decimal: 0x2345678 is 36984440.
TEST(OsErrorText, SystemMessagesAreUtf8WithTheCode) {
  const std::string t = os_error_text({ERROR_FILE_NOT_FOUND, std::system_category()});
  EXPECT_GT(t.size(), std::string(" (os error 2)").size()) << t;
  EXPECT_TRUE(t.ends_with(" (os error 2)")) << t;
  EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << t;
  EXPECT_TRUE(utf8_valid(t)) << t;
  // The last error belongs to the thread and other calls may overwrite it, so it is set directly
  // before it is read.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(last_os_error_text().ends_with(" (os error 5)"));
  // A code without a message still names itself.
  EXPECT_TRUE(os_error_text({0x2345678, std::system_category()}).ends_with(" (os error 36984440)"));
  // errno values keep the C runtime's words.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory");
}

// The watchdog's side: the guard's process handle, the quiet event and the beat counter decide
// whether it locks. A test child stands in for the guard.
TEST(Watchdog, LocksWhenTheGuardGoesOrFallsSilentAndNotWhenTold) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    // Plays the guard's part on a second thread, while run_watchdog occupies the test's own
    // thread.
    std::function<void(HANDLE guard, HANDLE quiet, volatile LONG64* beats)> guard;
    bool locks;
    const char* line;  // the log's reason, "" when nothing is said
  } cases[] = {
      {"told to end quietly", [](HANDLE, HANDLE quiet, volatile LONG64*) { SetEvent(quiet); },
       false, ""},
      {"the guard died", [](HANDLE guard, HANDLE, volatile LONG64*) { TerminateProcess(guard, 9); },
       true, "watchdog: the guard has gone while armed; locking the session"},
      {"the guard stopped beating", [](HANDLE, HANDLE, volatile LONG64*) {}, true,
       "watchdog: the guard has not beaten for 2000 ms while armed; locking the session"},
      {"beats keep it waiting",
       [](HANDLE, HANDLE quiet, volatile LONG64* beats) {
         // Fifteen beats 200 ms apart last about 3000 ms, longer than the 2000 ms of silence that
         // leads to a lock. The case therefore passes only if new beats restart the wait.
         for (int i = 0; i < 15; ++i) {
           InterlockedIncrement64(beats);
           std::this_thread::sleep_for(200ms);
         }
         SetEvent(quiet);
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    // The child sleeps for 30 s, far longer than a case takes, so within a case it ends only when
    // it is terminated. The string is not const because CreateProcessW may write to the command
    // line it is given.
    std::wstring command = L"\"" + widen(test_child_path()) + L"\" sleep 30000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // Manual reset and initially unset: once signalled it stays so, even if the guard thread sets
    // it before the watchdog begins to wait.
    HANDLE quiet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Shared memory backed by the paging file, which starts at zero. The watchdog receives the
    // mapping's handle, while the guard thread counts through the view made below.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(LONG64), nullptr);
    auto* beats = static_cast<volatile LONG64*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG64)));
    ASSERT_NE(beats, nullptr);
    std::atomic<int> locks{0};
    std::thread guard([&] { c.guard(pi.hProcess, quiet, beats); });
    const auto start = std::chrono::steady_clock::now();
    // Blocks until the watchdog has decided. The callback counts the locks instead of locking the
    // session that runs the tests.
    const int code = run_watchdog(reinterpret_cast<uintptr_t>(pi.hProcess),
                                  reinterpret_cast<uintptr_t>(quiet),
                                  reinterpret_cast<uintptr_t>(mapping), [&] {
                                    ++locks;
                                    return success();
                                  });
    const auto took = std::chrono::steady_clock::now() - start;
    // The guard thread uses the view, the event and the process handle, so it must have finished
    // before any of them is released.
    guard.join();
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    UnmapViewOfFile(const_cast<LONG64*>(beats));
    CloseHandle(mapping);
    CloseHandle(quiet);
    EXPECT_EQ(code, 0);
    // Exactly one lock is expected where one is due; a repeated lock fails as well. The exit code
    // is 0 whether or not it locked.
    EXPECT_EQ(locks.load(), c.locks ? 1 : 0);
    if (*c.line) {
      EXPECT_NE(home.log().find(c.line), std::string::npos) << home.log();
    } else {
      EXPECT_EQ(home.log(), "");
    }
    // Only silence has a time to keep: no lock before the full 2000 ms, with room up to 5000 ms
    // for a slow machine.
    if (std::string(c.name) == "the guard stopped beating") {
      EXPECT_GE(took, 2000ms);
      EXPECT_LT(took, 5000ms);
    }
  }
}

// The guard's side: the program started as the watchdog lives while beaten and ends quietly when
// the watch ends (a disarm), without a word in the log.
TEST(Watchdog, TheProgramWatchesUntilTheWatchEnds) {
  test::TempHome home;
  std::string dir = test_child_path();
  // Cuts after the last separator and keeps it, so the program's name can be appended directly.
  dir.resize(dir.find_last_of("\\/") + 1);
  Result<std::unique_ptr<GuardWatch>> watch =
      start_windows_watch(widen(dir + "lidward.exe"));
  ASSERT_TRUE(watch.ok()) << watch.error();
  // Ten beats 100 ms apart take about a second, and each must report success.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE((*watch)->beat()) << i;
    Sleep(100);
  }
  // The arrow reaches the unique_ptr inside the Result, so this destroys the GuardWatch and
  // thereby ends the watch.
  watch->reset();
  // The watchdog is a separate process, so it gets half a second to write a line before the log is
  // searched for one.
  Sleep(500);
  EXPECT_EQ(home.log().find("watchdog:"), std::string::npos) << home.log();
}

}  // namespace
