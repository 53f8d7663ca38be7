// lidward-headless: the real core on the headless shell, driven one JSON object per line on
// standard input; answers, events and effects one JSON object per line on standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app/run.h"
#include "driver/defaults.h"
#include "driver/driver.h"
#include "driver/protocol.h"
#include "shell/headless/headless.h"

namespace {

using lidward::driver::Json;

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
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void exit_now(int code) {
  const std::string s = line_of(Json{{"exit", code}});
  // Holding the output lock to the end: no line can follow {"exit": N}.
  out_mutex().lock();
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main() {
  // A reader that went away must not kill us in the middle of a command.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  namespace driver = lidward::driver;
  namespace headless = lidward::shell::headless;
  auto* ctx = new driver::Context;  // lives as long as the process, like the ports in it
  ctx->print = print;
  for (const driver::Setup& setup : driver::registry().setups()) setup(*ctx);
  driver::fill_missing_ports(*ctx);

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
    ctx->app = app;
    ctx->objects.manage<headless::HeadlessApp>(app);
  });

  exit_now(lidward::run(backend, ctx->platform));
}
