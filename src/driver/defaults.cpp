#include "driver/defaults.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/fake/fake_opener.h"
#include "driver/desktop.h"

namespace lidward::driver {

namespace {

class SteadyTicket : public ClockTicket {
 public:
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

class SteadyClock : public Clock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  std::unique_ptr<ClockTicket> enroll() override { return std::make_unique<SteadyTicket>(); }
};

class NoInput : public InputProbe {
 public:
  Result<void> check_usable() override { return fail("no input source in this driver"); }
  bool cursor_pos(Point&) override { return false; }
  KeySnapshot keys_down(std::span<const uint8_t>) override { return {}; }
};

class NoScreen : public ScreenCapture {
 public:
  Result<void> capture_primary(const std::function<void(const ImageView&)>&) override {
    return fail(failure_text());
  }
  std::string failure_text() const override { return "XGetImage failed"; }
};

class EffectWorkstation : public Workstation {
 public:
  explicit EffectWorkstation(EffectSink sink) : sink_(std::move(sink)) {}
  void beep() override { sink_(Json{{"effect", "beep"}}); }
  void lock() override { sink_(Json{{"effect", "lock"}}); }

 private:
  EffectSink sink_;
};

class NoProcesses : public ProcessRunner {
 public:
  RunResult run(const std::string&, const std::vector<std::string>&,
                std::optional<std::chrono::milliseconds>) override {
    RunResult r;
    r.start_error = "running programs is not available in this driver";
    return r;
  }
};

// The stand-ins live as long as the process (threads may use them while it exits).
template <class T, class... A>
T* keep(Context& ctx, A&&... a) {
  auto p = std::make_shared<T>(std::forward<A>(a)...);
  ctx.objects.manage<T>(p);
  return p.get();
}

SecretStore* make_secrets(Context& ctx) {
  std::shared_ptr<SecretStore> store = make_secret_store();
  ctx.objects.manage<SecretStore>(store);
  return store.get();
}

}  // namespace

void fill_missing_ports(Context& ctx) {
  Platform& p = ctx.platform;
  if (!p.opener) p.opener = keep<FakeOpener>(ctx, ctx.print);
  if (!p.secrets) p.secrets = make_secrets(ctx);
  if (!p.clock) p.clock = keep<SteadyClock>(ctx);
  if (!p.input) p.input = keep<NoInput>(ctx);
  if (!p.screen) p.screen = keep<NoScreen>(ctx);
  if (!p.workstation) p.workstation = keep<EffectWorkstation>(ctx, ctx.print);
  if (!p.processes) p.processes = keep<NoProcesses>(ctx);
}

}  // namespace lidward::driver
