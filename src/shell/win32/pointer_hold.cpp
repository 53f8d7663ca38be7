#include "shell/win32/pointer_hold.h"

#include <windows.h>

#include <array>
#include <mutex>

#include "shell/win32/low_level_hook.h"

namespace lidward::shell::win32 {

namespace {

enum Button : size_t { kLeft, kRight, kMiddle, kX1, kX2, kButtons };

struct ButtonEvent {
  size_t button = kButtons;  // kButtons: a wheel step
  bool up = false;
};

// What the hook's message is about; nothing for a move.
std::optional<ButtonEvent> button_event(uintptr_t message, const MSLLHOOKSTRUCT& m) {
  const size_t x = HIWORD(m.mouseData) == XBUTTON2 ? kX2 : kX1;
  switch (message) {
    case WM_LBUTTONDOWN: return ButtonEvent{kLeft, false};
    case WM_LBUTTONUP: return ButtonEvent{kLeft, true};
    case WM_RBUTTONDOWN: return ButtonEvent{kRight, false};
    case WM_RBUTTONUP: return ButtonEvent{kRight, true};
    case WM_MBUTTONDOWN: return ButtonEvent{kMiddle, false};
    case WM_MBUTTONUP: return ButtonEvent{kMiddle, true};
    case WM_XBUTTONDOWN: return ButtonEvent{x, false};
    case WM_XBUTTONUP: return ButtonEvent{x, true};
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: return ButtonEvent{};
    default: return std::nullopt;
  }
}

// The window under the point is one of ours. Its top-level window counts: the web view's windows
// inside ours belong to the browser's processes.
bool our_window_at(POINT pt) {
  HWND w = WindowFromPoint(pt);
  if (!w) return false;
  HWND top = GetAncestor(w, GA_ROOT);
  DWORD pid = 0;
  GetWindowThreadProcessId(top ? top : w, &pid);
  return pid == GetCurrentProcessId();
}

bool ours_in_front() {
  DWORD pid = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &pid);
  return pid == GetCurrentProcessId();
}

}  // namespace

struct PointerHold::Thread {
  explicit Thread(std::function<void()> s)
      : sink(std::move(s)),
        hook(LowLevelHook::Kind::Mouse, "pointer",
             {[this] { taken(); },
              [this](uintptr_t message, const void* event) {
                return swallow(message, *static_cast<const MSLLHOOKSTRUCT*>(event));
              }}) {}

  // Buttons down before the hold get their release through, so that no program is left with a
  // button that never came up (a drag in progress).
  void taken() {
    constexpr int kKeys[kButtons] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
    for (size_t b = 0; b < kButtons; ++b) {
      passed[b] = (static_cast<uint16_t>(GetAsyncKeyState(kKeys[b])) & 0x8000u) != 0;
    }
  }

  bool on_icon(POINT pt) {
    std::lock_guard lock(mu);
    return icon && pt.x >= icon->left && pt.x < icon->right && pt.y >= icon->top &&
           pt.y < icon->bottom;
  }

  bool swallow(uintptr_t message, const MSLLHOOKSTRUCT& m) {
    const std::optional<ButtonEvent> e = button_event(message, m);
    if (!e) return false;
    if (e->button == kButtons) {
      // Where the system sends the wheel to the window with the focus, not the one under the
      // pointer, ours must be both.
      if (on_icon(m.pt) || (our_window_at(m.pt) && ours_in_front())) return false;
      sink();
      return true;
    }
    if (e->up) {
      // A release goes where its press went.
      const bool through = passed[e->button];
      passed[e->button] = false;
      return !through;
    }
    if (on_icon(m.pt) || our_window_at(m.pt)) {
      passed[e->button] = true;
      return false;
    }
    sink();
    return true;
  }

  std::function<void()> sink;
  std::array<bool, kButtons> passed{};  // the hook's thread: presses that went through
  std::mutex mu;
  std::optional<ScreenRect> icon;  // under mu
  LowLevelHook hook;               // last: its thread ends before the rest goes
};

PointerHold::PointerHold(std::function<void()> sink)
    : t_(std::make_unique<Thread>(std::move(sink))) {}

PointerHold::~PointerHold() = default;

Result<void> PointerHold::hold(bool hold, std::optional<ScreenRect> icon) {
  if (!t_->sink) {
    if (hold) return fail("the pointer is not held: nothing would judge the clicks it keeps");
    return success();
  }
  {
    std::lock_guard lock(t_->mu);
    t_->icon = hold ? icon : std::nullopt;
  }
  return t_->hook.hold(hold);
}

}  // namespace lidward::shell::win32
