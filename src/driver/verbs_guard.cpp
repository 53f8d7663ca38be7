// Guard verbs: scripted cursor and keys, virtual time, the main window's state, and the switch to
// the real X11 input adapter (and to real time, for measuring the idle cost).
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "driver/desktop.h"
#include "driver/driver.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/virtual_clock.h"
#include "platform/real_clock.h"
#include "shell/headless/headless.h"

namespace lidward::driver {

namespace {

// Lets a verb swap the input adapter while monitor threads poll through it.
class SwitchableInput final : public InputProbe {
 public:
  explicit SwitchableInput(InputProbe* initial) : current_(initial) {}
  void use(InputProbe* p) { current_.store(p); }
  Result<void> check_usable() override { return current_.load()->check_usable(); }
  InputSample sample(std::span<const uint8_t> codes) override {
    return current_.load()->sample(codes);
  }
  // The adapter in use when the watch began; the verbs switch adapters before an arming.
  std::unique_ptr<Subscription> watch(std::function<void()> wake) override {
    return current_.load()->watch(std::move(wake));
  }
  InputProbe* current() const { return current_.load(); }

 private:
  std::atomic<InputProbe*> current_;
};

// Virtual time by default; real time on request, only while no monitor is enrolled, since a
// running monitor must keep the clock it started with.
class SwitchableClock final : public Clock {
 public:
  explicit SwitchableClock(Clock* initial) : current_(initial) {}
  std::chrono::nanoseconds now() override { return current_.load()->now(); }
  std::unique_ptr<ClockTicket> enroll() override {
    std::lock_guard lock(mu_);
    ++live_;
    return std::make_unique<Ticket>(*this, current_.load()->enroll());
  }
  Result<void> use(Clock* c) {
    std::lock_guard lock(mu_);
    if (live_ > 0 && c != current_.load())
      return fail("cannot switch the clock while a monitor runs");
    current_.store(c);
    return success();
  }
  Clock* current() const { return current_.load(); }

 private:
  class Ticket final : public ClockTicket {
   public:
    Ticket(SwitchableClock& owner, std::unique_ptr<ClockTicket> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    // Counted out before the virtual clock lets go of the thread: advance() returns once it has,
    // and a clock switch right after must already see the monitor gone.
    ~Ticket() override {
      {
        std::lock_guard lock(owner_.mu_);
        --owner_.live_;
      }
      inner_.reset();
    }
    void sleep_for(std::chrono::nanoseconds d) override { inner_->sleep_for(d); }
    bool wait_for(std::chrono::nanoseconds d) override { return inner_->wait_for(d); }
    std::function<void()> waker() override { return inner_->waker(); }

   private:
    SwitchableClock& owner_;
    std::unique_ptr<ClockTicket> inner_;
  };

  std::mutex mu_;
  int live_ = 0;
  std::atomic<Clock*> current_;
};

struct GuardPorts {
  FakeInput fake;
  SwitchableInput input{&fake};
  VirtualClock virtual_clock;
  RealClock real_clock;
  SwitchableClock clock{&virtual_clock};
  // The machine's own adapter (desktop_<os>.cpp), opened on the first {"input": "x11"}.
  std::unique_ptr<InputProbe> x11;
};

// The longest single step: an hour of virtual time is 72 000 polls per monitor.
constexpr int64_t kMaxAdvanceMs = 3'600'000;

Result<int32_t> int32_of(const Json& v) {
  if (!v.is_number_integer()) return fail("not an integer");
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max()))
      return fail("out of range");
    return static_cast<int32_t>(v.get<uint64_t>());
  }
  const auto i = v.get<int64_t>();
  if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
    return fail("out of range");
  }
  return static_cast<int32_t>(i);
}

GuardPorts& ports(Context& ctx) { return ctx.objects.get<GuardPorts>(); }

}  // namespace

static Registrar reg([](Registry& r) {
  r.setup([](Context& ctx) {
    auto p = std::make_shared<GuardPorts>();
    ctx.ports.input = &p->input;
    ctx.ports.clock = &p->clock;
    ctx.objects.manage(std::move(p));
  });

  r.verb("cursor", [](Context& ctx, const Json& v) -> Result<Json> {
    if (!v.is_array() || v.size() != 2) return fail("cursor: expected [X, Y]");
    auto x = int32_of(v[0]);
    auto y = int32_of(v[1]);
    if (!x || !y) return fail("cursor: X and Y must be 32-bit integers");
    ports(ctx).fake.set_cursor(Point{*x, *y});
    return Json(nullptr);
  });

  r.verb("cursor_fails", [](Context& ctx, const Json& v) -> Result<Json> {
    if (!v.is_boolean()) return fail("cursor_fails: expected true or false");
    ports(ctx).fake.set_cursor_fails(v.get<bool>());
    return Json(nullptr);
  });

  r.verb("keys", [](Context& ctx, const Json& v) -> Result<Json> {
    if (!v.is_array()) return fail("keys: expected a list of virtual-key codes");
    KeySnapshot down;
    for (const auto& k : v) {
      if (!k.is_number_unsigned() || k.get<uint64_t>() > 255) {
        return fail("keys: each code must be an integer from 0 to 255");
      }
      down[static_cast<size_t>(k.get<uint64_t>())] = true;
    }
    ports(ctx).fake.set_keys(down);
    return Json(nullptr);
  });

  // What an adapter that hears input events latches until the next poll.
  r.verb("tap", [](Context& ctx, const Json& v) -> Result<Json> {
    if (!v.is_array()) return fail("tap: expected a list of virtual-key codes");
    for (const auto& k : v) {
      if (!k.is_number_unsigned() || k.get<uint64_t>() > 255) {
        return fail("tap: each code must be an integer from 0 to 255");
      }
    }
    for (const auto& k : v) ports(ctx).fake.tap(static_cast<uint8_t>(k.get<uint64_t>()));
    return Json(nullptr);
  });

  r.verb("motion", [](Context& ctx, const Json& v) -> Result<Json> {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
      return fail("motion: expected a path length in pixels");
    }
    ports(ctx).fake.add_motion(static_cast<uint32_t>(v.get<uint64_t>()));
    return Json(nullptr);
  });

  r.verb("press", [](Context& ctx, const Json& v) -> Result<Json> {
    if (v == Json("button")) {
      ports(ctx).fake.press_button();
    } else if (v == Json("other_key")) {
      ports(ctx).fake.press_other_key();
    } else {
      return fail("press: expected \"button\" or \"other_key\"");
    }
    return Json(nullptr);
  });

  r.verb("advance_ms", [](Context& ctx, const Json& v) -> Result<Json> {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > uint64_t(kMaxAdvanceMs)) {
      return fail("advance_ms: expected an integer from 0 to " + std::to_string(kMaxAdvanceMs));
    }
    GuardPorts& p = ports(ctx);
    if (p.clock.current() != &p.virtual_clock) return fail("advance_ms: the clock is real time");
    const auto ms = std::chrono::milliseconds(static_cast<int64_t>(v.get<uint64_t>()));
    // The desktop's input that came before this step arrives with it, as the fake's does.
    if (p.x11 && p.input.current() == p.x11.get()) settle_desktop_input(*p.x11);
    if (!p.virtual_clock.advance(ms)) {
      return fail("advance_ms: a monitor thread stayed busy for two minutes");
    }
    return Json(nullptr);
  });

  r.verb("window", [](Context& ctx, const Json& v) -> Result<Json> {
    if (v != Json(true)) return fail("window: expected true");
    auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
    auto w = app ? app->main_window() : nullptr;
    if (!w) return fail("window: there is no main window");
    const shell::headless::WindowState s = w->state();
    return Json{{"visible", s.visible}, {"focused", s.focused}, {"minimized", s.minimized}};
  });

  r.verb("input", [](Context& ctx, const Json& v) -> Result<Json> {
    GuardPorts& p = ports(ctx);
    if (v == Json("fake")) {
      p.input.use(&p.fake);
      return Json(nullptr);
    }
    if (v != Json("x11")) return fail("input: expected \"x11\" or \"fake\"");
    if (!p.x11) {
      std::unique_ptr<InputProbe> x11 = make_desktop_input();
      if (Result<void> u = x11->check_usable(); !u) return fail("input: " + u.error());
      p.x11 = std::move(x11);  // kept for the rest of the run: monitors may be polling it
    }
    p.input.use(p.x11.get());
    return Json(nullptr);
  });

  r.verb("clock", [](Context& ctx, const Json& v) -> Result<Json> {
    GuardPorts& p = ports(ctx);
    Clock* c = v == Json("real")      ? static_cast<Clock*>(&p.real_clock)
               : v == Json("virtual") ? static_cast<Clock*>(&p.virtual_clock)
                                      : nullptr;
    if (!c) return fail("clock: expected \"real\" or \"virtual\"");
    if (Result<void> u = p.clock.use(c); !u) return fail("clock: " + u.error());
    return Json(nullptr);
  });
});

}  // namespace lidward::driver
