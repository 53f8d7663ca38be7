#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/win_adapters.h"
#include "support/os_error.h"

namespace lidward::win {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Inheritable handles exist only inside this lock, so a child started by another thread at the
// same moment cannot inherit our pipe ends and keep them open after our child has ended.
std::mutex g_spawn_mutex;

// Both output pipes, each read to its end on a thread of its own.
class Drains {
 public:
  Drains(HANDLE out, HANDLE err, std::string& out_bytes, std::string& err_bytes)
      : out_([this, out, &out_bytes] { drain(out, out_bytes); }),
        err_([this, err, &err_bytes] { drain(err, err_bytes); }) {}
  ~Drains() {
    out_.join();
    err_.join();
  }
  Drains(const Drains&) = delete;
  Drains& operator=(const Drains&) = delete;
  // False when the time ran out first.
  bool wait_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mu_);
    return done_.wait_for(lock, time, [this] { return open_ == 0; });
  }

 private:
  void drain(HANDLE pipe, std::string& into) {
    char buf[4096];
    DWORD got = 0;
    // Ends at ERROR_BROKEN_PIPE: every writer (the child and whatever it started) has gone.
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
    std::lock_guard lock(mu_);
    --open_;
    done_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable done_;
  int open_ = 2;
  std::thread out_, err_;  // last: they start once the rest is ready
};

DWORD wait_time(std::optional<std::chrono::milliseconds> left) {
  return left ? static_cast<DWORD>(std::min<long long>(left->count(), INFINITE - 1)) : INFINITE;
}

}  // namespace

RunResult WinProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                                std::optional<std::chrono::milliseconds> limit) {
  RunResult result;
  // A quote cannot be part of a Windows file name, and a NUL would cut the command line short:
  // either would start something other than what was asked for.
  bool bad = program.empty() || program.find('"') != std::string::npos ||
             program.find('\0') != std::string::npos;
  for (const std::string& a : args) bad = bad || a.find('\0') != std::string::npos;
  if (bad) {
    result.start_error = os_error_text({ERROR_INVALID_NAME, std::system_category()});
    return result;
  }
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& a : args) wide_args.push_back(widen(a));
  std::wstring command_line = build_command_line(widen(program), wide_args);
  if (command_line.size() >= 32767) {
    result.start_error = os_error_text({ERROR_FILENAME_EXCED_RANGE, std::system_category()});
    return result;
  }

  Handle out_read, out_write, err_read, err_write, null_in;
  Handle process, thread;
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    // Our handle is the job's only one: however this process ends, killed included, the child
    // and everything it started end with it rather than run on (a webcam script, a mail).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  {
    std::lock_guard lock(g_spawn_mutex);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inherit, 0)) {
      result.start_error = last_os_error_text();
      return result;
    }
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    null_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
    if (!null_in) {
      result.start_error = last_os_error_text();
      return result;
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.get();
    si.hStdOutput = out_write.get();
    si.hStdError = err_write.get();
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape a time limit. No console
    // window: an intruder must not see one flash up during the alarm.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    // No application name: CreateProcessW then searches the program's folder, the current folder,
    // the system folders and PATH for a bare name, adding ".exe".
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &si, &pi)) {
      result.start_error = last_os_error_text();
      return result;
    }
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    // Our copies of the child's ends must go, or the pipes never report their end.
    out_write.reset();
    err_write.reset();
    null_in.reset();
  }
  result.started = true;
  const bool in_job = job && AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  thread.reset();

  // The limit counts from here for everything, as on POSIX: the child's end and the end of both
  // pipes, which a grandchild may hold open after the child has gone.
  const RunDeadline deadline(limit);
  std::string err_bytes;
  {
    Drains drains(out_read.get(), err_read.get(), result.out, err_bytes);
    const DWORD wait = WaitForSingleObject(process.get(), wait_time(deadline.left()));
    result.timed_out = wait == WAIT_TIMEOUT || (limit && !drains.wait_for(*deadline.left()));
    if (result.timed_out) {
      // The whole job: the interpreter and anything it started, so no grandchild holds a pipe.
      if (!in_job || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
  }
  result.err = std::move(err_bytes);

  DWORD code = 0;
  result.exit_code = GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
  if (result.timed_out) {
    if (result.exit_code == 0) result.exit_code = 1;
    append_timeout_reason(result.err, *limit);
  }
  return result;
}

}  // namespace lidward::win
