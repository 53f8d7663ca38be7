#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "child_path.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;
using namespace std::chrono_literals;

namespace {

RunResult run_child(const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(60)) {
  WinProcessRunner runner;
  return runner.run(test_child_path(), args, limit);
}

TEST(ProcessRunner, ExitCodesArriveUnchanged) {
  for (int code : {0, 1, 2, 42, 255}) {
    RunResult r = run_child({"exit", std::to_string(code)});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, code);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(ProcessRunner, StandardErrorBytesAreKept) {
  RunResult r = run_child({"stderr", "ERROR: Cannot open webcam 摄像头"});
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "ERROR: Cannot open webcam 摄像头");
  EXPECT_EQ(r.out, "");
}

TEST(ProcessRunner, StandardInputIsEmpty) {
  RunResult r = run_child({"stdin"}, 20s);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.substr(0, 1), "0");
}

TEST(ProcessRunner, BothPipesAreDrainedTogether) {
  // Far beyond a pipe's buffer on each stream: reading one after the other would deadlock.
  const size_t n = 3 * 1024 * 1024;
  RunResult r = run_child({"flood", std::to_string(n)});
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.size(), n);
  EXPECT_EQ(r.err.size(), n);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessRunner, MissingProgramGivesTheSystemText) {
  WinProcessRunner runner;
  RunResult r = runner.run("C:\\no\\such\\folder\\python.exe", {"x.py"}, std::nullopt);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.start_error.empty());
  EXPECT_NE(r.start_error.find("(os error "), std::string::npos) << r.start_error;
  EXPECT_EQ(r.err, "");
}

TEST(ProcessRunner, NamesThatWouldStartSomethingElseAreRefused) {
  WinProcessRunner runner;
  const std::string child = test_child_path();
  for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {}},
           {child + "\" x", {"exit", "0"}},
           {child, {"exit", std::string("0\0 ignored", 10)}},
       }) {
    RunResult r = runner.run(program, args, 60s);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.start_error.empty());
  }
}

TEST(ProcessRunner, BareNameIsSearchedFor) {
  // The program's own folder comes first in the search; ".exe" is added.
  WinProcessRunner runner;
  RunResult r = runner.run("lidward_test_child", {"exit", "7"}, 60s);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 7);
  RunResult missing = runner.run("lidward-no-such-program-here", {}, 60s);
  EXPECT_FALSE(missing.started);
}

TEST(ProcessRunner, LimitEndsTheChildAndSaysSo) {
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run_child({"no-such-mode"}, 15s);
  // Unknown mode exits at once with 100: a limit must not touch a child that ends in time.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 100);

  r = run_child({"sleep", "30000"}, 300ms);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, "timed out after 0.3 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(ProcessRunner, LimitAlsoEndsGrandchildrenHoldingThePipes) {
  // Whether the child itself still runs at the limit or has long gone, leaving the grandchild.
  for (const char* mode : {"spawn-sleep", "spawn-exit"}) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = run_child({mode, "30000"}, 1s);
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.timed_out) << mode;
    EXPECT_NE(r.exit_code, 0) << mode;
    EXPECT_EQ(r.err, "timed out after 1 s") << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << mode;
  }
}

// The test child's own child, looked for while the run is on: the child is ours, the grandchild
// the child's. A handle to it, so its pid cannot pass to someone else before the test looks.
HANDLE find_grandchild(const std::atomic<bool>& stop) {
  const DWORD self = GetCurrentProcessId();
  DWORD child = 0;
  while (!stop.load()) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      if (_wcsicmp(e.szExeFile, L"lidward_test_child.exe") != 0) continue;
      if (!child && e.th32ParentProcessID == self) child = e.th32ProcessID;
      if (child && e.th32ParentProcessID == child) {
        CloseHandle(snap);
        return OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID);
      }
    }
    CloseHandle(snap);
    Sleep(5);
  }
  return nullptr;
}

TEST(ProcessRunner, LimitEndsTheGrandchildItself) {
  std::atomic<bool> done{false};
  HANDLE grandchild = nullptr;
  std::thread finder([&] { grandchild = find_grandchild(done); });
  RunResult r = run_child({"spawn-sleep", "30000"}, 2s);
  done.store(true);
  finder.join();
  EXPECT_TRUE(r.timed_out);
  ASSERT_NE(grandchild, nullptr) << "the grandchild was never seen";
  // A hang guard: the job is ended before run() returns.
  EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0) << "the grandchild survived";
  CloseHandle(grandchild);
}

// The test child that `parent` started, looked for until `limit`; a handle to it, as above.
HANDLE wait_for_child_of(DWORD parent, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      if (e.th32ParentProcessID == parent &&
          _wcsicmp(e.szExeFile, L"lidward_test_child.exe") == 0) {
        CloseHandle(snap);
        return OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID);
      }
    }
    CloseHandle(snap);
    Sleep(5);
  }
  return nullptr;
}

// A runner killed outright (taskkill /f, a crash) while its child runs: the child, a webcam
// script for instance, ends with it instead of running on with nobody to wait for it.
TEST(ProcessRunner, AKilledRunnerTakesItsChildWithIt) {
  std::wstring host = widen(test_child_path());
  host.resize(host.find_last_of(L"\\/") + 1);
  std::wstring line = L"\"" + host + L"lidward_test_runner_host.exe\" \"" +
                      widen(test_child_path()) + L"\" sleep 60000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  HANDLE child = wait_for_child_of(pi.dwProcessId, 20s);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  ASSERT_NE(child, nullptr) << "the runner's child was never seen";
  EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the child outlived its runner";
  CloseHandle(child);
}

// lidward.exe answers these on the standard handles its starter gave it, with no window and no
// web view: the runner's pipes are such handles.
TEST(ProgramCommandLine, HelpVersionAndRefusals) {
  std::string exe = test_child_path();
  exe.resize(exe.find_last_of("\\/") + 1);
  exe += "lidward.exe";
  if (GetFileAttributesW(widen(exe).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no lidward.exe beside the tests";
  }
  // In the language Windows is shown in: the Chinese pass of these tests gets Chinese.
  const bool chinese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
  WinProcessRunner runner;
  RunResult r = runner.run(exe, {"--version"}, 60s);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("Corvelle ") + (chinese ? "版本 " : "") + LIDWARD_PROJECT_VERSION +
                       "\n");
  EXPECT_EQ(r.err, "");

  const std::string usage = chinese ? "用法：lidward" : "Usage: lidward";
  r = runner.run(exe, {"--help"}, 60s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");

  r = runner.run(exe, {"--bogus"}, 60s);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  const std::string refused = chinese ? "lidward：未知的选项 '--bogus'\n" : "lidward: unknown option '--bogus'\n";
  EXPECT_EQ(r.err.rfind(refused + usage, 0), 0u) << r.err;

  // The start with Windows: asking changes nothing (the installer's tests switch it).
  r = runner.run(exe, {"--autostart", "status"}, 60s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("lidward: autostart o", 0), 0u) << r.out;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--autostart"}, {"--autostart", "on"}, {"--autostart", "status", "now"}}) {
    r = runner.run(exe, args, 60s);
    EXPECT_EQ(r.exit_code, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("lidward: --autostart takes one of enable, disable, status\n" + usage, 0),
              0u)
        << r.err;
  }
}

}  // namespace
