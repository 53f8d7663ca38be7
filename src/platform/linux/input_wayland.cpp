#include "platform/linux/input_wayland.h"

#include <algorithm>
#include <utility>

namespace lidward {

namespace {

// The trace's words, as the monitor's own lines.
constexpr const char* kActivityElsewhere = "合成器报告了输入，而布防界面没有键盘焦点";
constexpr const char* kSessionInactive = "登录会话不再活动（切换到了别的终端或会话）";

}  // namespace

WaylandInput::WaylandInput(bool watch_desktop) {
  if (!watch_desktop) return;
  signals_ = start_desktop_signals({[this] { activity(); }, [this] { session_inactive(); }});
}

// The signals' thread calls into this object: it ends before anything here goes.
WaylandInput::~WaylandInput() { signals_.reset(); }

Result<void> WaylandInput::check_usable() {
  const DesktopSignals::Found found = signals_ ? signals_->found() : DesktopSignals::Found{};
  std::lock_guard lock(mu_);
  if (surface_.value_or(false) || !found.activity.empty()) return success();
  return fail("no armed surface (" + (surface_ ? surface_detail_ : "the shell shows none") +
              ") and no activity signal (" +
              (signals_ ? found.activity_missing : std::string("not watched")) + ")");
}

std::vector<InputSensor> WaylandInput::sensors() {
  const DesktopSignals::Found found = signals_ ? signals_->found() : DesktopSignals::Found{};
  std::lock_guard lock(mu_);
  const bool surface = surface_.value_or(false);
  return {
      {"surface", surface, surface_ ? surface_detail_ : "the shell shows none"},
      {"activity", !found.activity.empty(),
       found.activity.empty() ? (signals_ ? found.activity_missing : "not watched")
                              : found.activity},
      {"session", !found.session.empty(),
       found.session.empty() ? (signals_ ? found.session_missing : "not watched") : found.session},
  };
}

InputSample WaylandInput::sample(std::span<const uint8_t> codes) {
  KeySnapshot asked;
  for (uint8_t c : codes) asked[c] = true;
  std::lock_guard lock(mu_);
  InputSample out;
  // Where the pointer was last seen on our surface; (0, 0) before it ever was.
  out.cursor = pointer_.value_or(Point{0, 0});
  out.keys = (down_ | pressed_) & asked;
  out.pressed = pressed_ & asked;
  out.other_key = other_key_ || (pressed_ & ~asked).any();
  out.motion = static_cast<uint32_t>(std::min<uint64_t>(motion_, 4'000'000'000u));
  out.button = button_;
  out.intrusion = std::exchange(intrusion_, std::string());
  pressed_.reset();
  other_key_ = false;
  button_ = false;
  motion_ = 0;
  return out;
}

void WaylandInput::surface_available(bool available, std::string detail) {
  std::lock_guard lock(mu_);
  surface_ = available;
  surface_detail_ = std::move(detail);
}

void WaylandInput::surface_focus(bool focused) {
  std::lock_guard lock(mu_);
  focused_ = focused;
  // Keys still down when the focus went are never released to us.
  if (!focused) down_.reset();
}

void WaylandInput::surface_key(uint8_t code, bool down) {
  {
    std::lock_guard lock(mu_);
    if (code == 0) {
      if (!down) return;
      other_key_ = true;
    } else {
      if (down && !down_[code]) pressed_[code] = true;
      down_[code] = down;
    }
  }
  watchers_.notify();
}

void WaylandInput::surface_pointer(Point at) {
  {
    std::lock_guard lock(mu_);
    if (pointer_) {
      const auto dx = static_cast<int64_t>(at.x) - pointer_->x;
      const auto dy = static_cast<int64_t>(at.y) - pointer_->y;
      motion_ += static_cast<uint64_t>((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
    }
    pointer_ = at;
  }
  watchers_.notify();
}

void WaylandInput::surface_button() {
  {
    std::lock_guard lock(mu_);
    button_ = true;
  }
  watchers_.notify();
}

void WaylandInput::surface_intrusion(std::string what) {
  {
    std::lock_guard lock(mu_);
    intrusion(std::move(what));
  }
  watchers_.notify();
}

void WaylandInput::activity() {
  {
    std::lock_guard lock(mu_);
    // Input on our focused surface reaches it as keys and pointer; any other went elsewhere.
    if (focused_) return;
    intrusion(kActivityElsewhere);
  }
  watchers_.notify();
}

void WaylandInput::session_inactive() {
  {
    std::lock_guard lock(mu_);
    intrusion(kSessionInactive);
  }
  watchers_.notify();
}

std::unique_ptr<Subscription> WaylandInput::watch(std::function<void()> wake) {
  return watchers_.add(std::move(wake));
}

void WaylandInput::intrusion(std::string what) {
  // The first since the last sample tells the trace what happened.
  if (intrusion_.empty()) intrusion_ = std::move(what);
}

}  // namespace lidward
