#include "guard/password_window.h"

#include <algorithm>
#include <string>

#include "guard/armed.h"
#include "guard/tray_view.h"
#include "support/log.h"

namespace lidward::guard {

namespace {

// Code points of UTF-8 text; a byte that does not start a valid sequence stands for itself as
// U+FFFD, which no typed key produces.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : b & (0x7Fu >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

PasswordWindow::PasswordWindow(std::string password, DisarmMode mode, uint8_t window_secs,
                               Tracer trace)
    : password_(std::move(password)),
      password_chars_(decode_utf8(password_)),
      mode_(mode),
      window_secs_(window_secs),
      trace_(std::move(trace)) {}

bool PasswordWindow::tail_can_grow_into_password() const {
  // The buffer holds only ASCII (typed keys), so its characters are its bytes.
  const size_t n = buffer_.size();
  const size_t m = password_chars_.size();
  for (size_t k = 1; k <= std::min(n, m); ++k) {
    bool equal = true;
    for (size_t j = 0; j < k && equal; ++j) {
      equal = static_cast<char32_t>(static_cast<unsigned char>(buffer_[n - k + j])) ==
              password_chars_[j];
    }
    if (equal) return true;
  }
  return false;
}

bool PasswordWindow::quiet(std::chrono::nanoseconds now) const {
  return quiet_until_ && now < *quiet_until_;
}

void PasswordWindow::end_window(std::chrono::nanoseconds now) {
  buffer_.clear();
  window_start_.reset();
  wrong_entry_ = false;
  typed_in_window_ = 0;
  ++wrong_entries_;
  if (blind_disarm_off()) {
    quiet_until_.reset();
    trace_("盲打撤防已关闭，只能在主界面撤防");
    debug_log("blind disarm off for this arming after " + std::to_string(kBlindEntries) +
              " wrong entries; only the password dialog disarms");
    return;
  }
  quiet_until_ = now + kFirstQuiet * (1 << (wrong_entries_ - 1));
}

PasswordWindow::Verdict PasswordWindow::alarm(std::string line) {
  alarm_line_ = std::move(line);
  return Verdict::Alarm;
}

PasswordWindow::Verdict PasswordWindow::ran_out() {
  if (mode_ != DisarmMode::Lenient) return alarm("严守模式，密码窗口超时，触发警报！");
  if (reset_used_) return alarm("宽防模式，密码窗口第2次超时，触发警报！");
  trace_("宽防模式，密码窗口超时，第1次重置待命");
  reset_used_ = true;
  return Verdict::None;
}

PasswordWindow::Verdict PasswordWindow::step(const Poll& poll) {
  const bool input = !poll.typed.empty() || poll.backspace;
  // What would open or judge a window cannot disarm now: it is an intruder's, or a guess too soon.
  if ((input || (strict() && poll.any_key)) && (blind_disarm_off() || quiet(poll.now))) {
    return alarm(blind_disarm_off() ? "盲打撤防已关闭，按键触发警报！"
                                    : "密码输入冷却中，按键触发警报！");
  }
  if (!input) {
    if (strict() && poll.any_key) {
      trace_("严守模式：功能键触发，判定输错");
      wrong_entry_ = true;
      if (!window_start_) window_start_ = poll.now;
    }
  } else {
    if (!window_start_) {
      window_start_ = poll.now;
      trace_("密码输入窗口开始，模式" + std::to_string(static_cast<unsigned>(mode_)) + "，" +
             std::to_string(window_secs_) + "秒");
    }
    if (poll.backspace && !buffer_.empty()) buffer_.pop_back();
    buffer_.append(poll.typed);
    typed_in_window_ += poll.typed.size();
    const size_t bound = password_.size() + 2;
    if (buffer_.size() > bound) buffer_.erase(0, buffer_.size() - bound);
    if (buffer_.size() >= password_.size() &&
        std::string_view(buffer_).substr(buffer_.size() - password_.size()) == password_) {
      return Verdict::SilentDisarm;
    }
    if (strict() && !buffer_.empty() && !tail_can_grow_into_password()) {
      trace_("严守模式：缓冲区不是密码前缀，判定输错");
      wrong_entry_ = true;
    }
  }

  if (!window_start_) return Verdict::None;
  if (strict() && wrong_entry_) {
    end_window(poll.now);
    return alarm("严守模式，输入错误，触发警报！");
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(poll.now - *window_start_);
  if (elapsed.count() >= window_secs_) {
    end_window(poll.now);
    return ran_out();
  }
  // The owner's slips are a few characters; a longer run without the password is guessing.
  if (typed_in_window_ >= password_.size() + kStrayCharacters) {
    trace_("密码输入窗口已满，视同超时");
    end_window(poll.now);
    return ran_out();
  }
  return Verdict::None;
}

void silent_disarm(const shell::AppHandle& app, const Tracer& trace) {
  trace("密码匹配！静默撤防");
  set_disarmed();
  if (!app) return;
  app->emit("guard-disarmed", Json(""));
  show_guard_state(app, GuardShown::Disarmed);
  if (auto w = app->window("main")) {
    // restore() false: no native window, so the whole step is skipped.
    if (w->restore()) {
      w->show();
      w->set_focus();
    }
  }
}

}  // namespace lidward::guard
