// Power verbs: the lid and the power supply of the fake machine ({"power": "sleep" | "resume" |
// "lid" | "unplug"}), what it reports ({"power": {"report": {...}}}), how its watches stand
// ({"power": "counts"}), and the switch to the machine's own adapter ({"power": "system"}).
#include <atomic>
#include <memory>

#include "driver/desktop.h"
#include "driver/driver.h"
#include "platform/fake/fake_power.h"

namespace lidward::driver {

namespace {

// Lets a verb swap the adapter; a watch stays with the adapter that started it.
class SwitchablePower final : public PowerWatch {
 public:
  explicit SwitchablePower(PowerWatch* initial) : current_(initial) {}
  void use(PowerWatch* p) { current_.store(p); }
  PowerReport report() override { return current_.load()->report(); }
  std::unique_ptr<PowerSession> watch(PowerWatchWhat what, std::function<void()> wake) override {
    return current_.load()->watch(what, std::move(wake));
  }

 private:
  std::atomic<PowerWatch*> current_;
};

struct PowerPorts {
  explicit PowerPorts(EffectSink sink) : fake(std::move(sink)) {}
  FakePowerWatch fake;
  SwitchablePower power{&fake};
  std::unique_ptr<PowerWatch> system;  // opened on the first {"power": "system"}, then kept
};

Json counts_of(FakePowerWatch& fake) {
  const FakePowerWatch::Counts c = fake.counts();
  return Json{
      {"started", c.started}, {"live", c.live}, {"holding", c.holding}, {"let_go", c.let_go}};
}

}  // namespace

static Registrar reg([](Registry& r) {
  r.setup([](Context& ctx) {
    auto p = std::make_shared<PowerPorts>([&ctx](const Json& e) { ctx.print(e); });
    ctx.ports.power = &p->power;
    ctx.objects.manage(std::move(p));
  });

  r.verb("power", [](Context& ctx, const Json& v) -> Result<Json> {
    PowerPorts& p = ctx.objects.get<PowerPorts>();
    if (v.is_object() && v.contains("report") && v["report"].is_object()) {
      const Json& said = v["report"];
      p.fake.set_report(PowerReport{said.value("sleep", true), said.value("lid", true),
                                    said.value("power", true), said.value("on_battery", false),
                                    said.value("detail", std::string("fake power"))});
      return Json(nullptr);
    }
    if (v == Json("system")) {
      if (!p.system) p.system = make_desktop_power();
      p.power.use(p.system.get());
      return Json(nullptr);
    }
    if (v == Json("counts")) return counts_of(p.fake);
    PowerEvents e;
    if (v == Json("sleep")) {
      e.sleeping = true;
    } else if (v == Json("resume")) {
      e.resumed = true;
    } else if (v == Json("lid")) {
      e.lid_closed = true;
    } else if (v == Json("unplug")) {
      e.unplugged = true;
    } else {
      return fail(
          "power: expected \"sleep\", \"resume\", \"lid\", \"unplug\", \"counts\", \"system\" or "
          "{\"report\": {...}}");
    }
    p.fake.fire(e);
    return counts_of(p.fake);
  });
});

}  // namespace lidward::driver
