// lidward-headless: the real core on the headless shell, driven one JSON object per line on
// standard input; answers, events and effects one JSON object per line on standard output.
//
//   out {"ready": true}                       once run() has built the app and the setup hook ran
//   in  {"id": ID, "invoke": NAME, "args": {...}}   a page command ("args" may be left out)
//   out {"id": ID, "ok": VALUE} | {"id": ID, "error": TEXT}
//   in  {"id": ID, "close_request": true}     the main window's close button
//   in  {"id": ID, "<verb>": VALUE}           a verb from driver::registry()
//   out {"event": NAME, "payload": VALUE}     every emitted event, in emission order, any thread
//   out {"effect": KIND, ...}                 effects of the fake ports and the window
//   out {"error": TEXT}                       a line that is not a request; the driver goes on
//   out {"exit": CODE}                        always the last line; then the process ends
//
// LIDWARD_HEADLESS_TRAY=0 in the environment: the desktop has no tray host.
//
// Requests run one at a time on the main thread, as commands do on the desktop shell's UI
// thread. End of input ends the event loop (run() returns, exit code 0); so does a close request
// that the window hook does not prevent, after {"effect": "window", "op": "close"}.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app/run.h"
#include "driver/driver.h"
#include "driver/protocol.h"
#include "shell/headless/headless.h"
#include "support/env.h"

namespace {

using lidward::Json;

// The protocol's own stream. File descriptor 1 itself is pointed at standard error, so nothing
// else (a child process, a library) can slip a line into the protocol.
FILE* g_out = stdout;

void claim_stdout() {
#ifdef _WIN32
  const int fd = ::_dup(1);
  if (fd < 0) return;
  FILE* f = ::_fdopen(fd, "wb");
  if (!f) return;
  std::fflush(stdout);
  if (::_dup2(2, 1) < 0) {
    std::fclose(f);
    return;
  }
  g_out = f;
#else
  const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    return;
  }
  std::fflush(stdout);
  if (::dup2(2, 1) < 0) {
    std::fclose(f);
    return;
  }
  g_out = f;
#endif
}

std::mutex& out_mutex() {
  static auto* mu = new std::mutex;  // never destroyed: threads may print while the process ends
  return *mu;
}

std::string line_of(const Json& j) {
  std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  s.push_back('\n');
  return s;
}

void print(const Json& j) {
  const std::string s = line_of(j);
  std::lock_guard lock(out_mutex());
  std::fwrite(s.data(), 1, s.size(), g_out);
  std::fflush(g_out);
}

[[noreturn]] void exit_now(int code) {
  const std::string s = line_of(Json{{"exit", code}});
  // Holding the output lock to the end: no line can follow {"exit": N}.
  out_mutex().lock();
  std::fwrite(s.data(), 1, s.size(), g_out);
  lidward::exit_process(code);
}

}  // namespace

int main() {
  // A reader that went away must not kill us in the middle of a command.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  claim_stdout();
  std::ios::sync_with_stdio(false);

  namespace driver = lidward::driver;
  namespace headless = lidward::shell::headless;
  auto* ctx = new driver::Context;  // lives as long as the process, like the ports in it
  ctx->print = print;
  for (const driver::Setup& setup : driver::registry().setups()) setup(*ctx);
  // The one check of the ports: a driver built without one of its setups does not start.
  lidward::Result<lidward::Platform> platform = lidward::Platform::from(ctx->ports);
  if (!platform) {
    print(Json{{"error", "cannot start: " + platform.error()}});
    exit_now(1);
  }
  ctx->platform.emplace(*platform);

  headless::Sinks sinks;
  sinks.event = [](std::string_view event, const Json& payload) {
    print(Json{{"event", event}, {"payload", payload}});
  };
  sinks.effect = print;
  sinks.exit = [](int code) { exit_now(code); };

  headless::HeadlessBackend backend(sinks, [ctx](const headless::HeadlessAppPtr& app) {
    print(Json{{"ready", true}});
    std::string line;
    while (std::getline(std::cin, line)) {
      driver::handle_line(*ctx, *app, line);
      if (!app->running()) return 0;
    }
    return 0;
  });
  backend.on_built([ctx](const headless::HeadlessAppPtr& app) {
    // A desktop without a tray host, as the setup hook finds it.
    if (lidward::env::headless_without_tray()) app->set_tray_available(false);
    ctx->app = app;
    ctx->objects.manage<headless::HeadlessApp>(app);
  });

  // The driver's callers read the monitor's trace on standard error, at any level.
  lidward::guard::Options options;
  options.trace = lidward::guard::trace_to_stderr();
  exit_now(lidward::run(backend, *ctx->platform, options));
}
