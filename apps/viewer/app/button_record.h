#pragma once
// Which mouse buttons the program holds down, kept to the pointer's own. The window library
// decides whether a press is new by its own record of the buttons, which only the window's events
// change: when a window manager's move or resize, a minimise or anything else kept a release from
// the window, the library still held the button down and dropped the next press of it as a
// repeat (the first click after a move of the window did nothing). This record tells the caller
// which releases to hand on itself, and which presses the library is about to drop. Main thread
// (the window library's event reading).

#include <cstdint>

namespace quonvel::viewer::app {

class ButtonRecord {
 public:
  // Left, middle, right, as the window library's button masks.
  static constexpr std::uint32_t kButtons = 0x7;

  // Whether to hand on a release before a press, and the press itself.
  struct PressRepair {
    bool release_first = false;
    bool press = false;
    bool operator==(const PressRepair&) const = default;
  };

  // How long the pointer must show a button up that the library holds down before its release
  // counts as kept from the window: a release on its way (read by the library at its next look at
  // the window's events, behind the moves before it) is not handed on ahead of those moves.
  static constexpr std::uint64_t kSettleMs = 60;

  // At `now_ms` the library holds `library` down and the pointer has `real` down: the buttons
  // whose release the window never got (the pointer has shown them up for kSettleMs) and that
  // nobody handed on yet. The caller hands a release of each on.
  std::uint32_t kept_releases(std::uint32_t library, std::uint32_t real, std::uint64_t now_ms) {
    handed_ &= library;
    const std::uint32_t up = library & ~real & ~handed_ & kButtons;
    if (up == 0 || (up & ~suspect_) != 0) {
      suspect_ = up;
      suspect_since_ = now_ms;
      return 0;
    }
    suspect_ = up;
    if (now_ms - suspect_since_ < kSettleMs) return 0;
    handed_ |= up;
    suspect_ = 0;
    return up;
  }

  // The window system reports a press of `button` (a mask), to be read by the library while it
  // holds `library` down: what the caller hands on for it, as the library drops a press of a
  // button it holds down.
  PressRepair press_seen(std::uint32_t button, std::uint32_t library) {
    handed_ &= library;
    if ((library & button & kButtons) == 0) return {};  // the library takes it itself
    const PressRepair repair{(handed_ & button) == 0, true};
    handed_ &= ~button;
    return repair;
  }

  // The library's own release of `button`: false when the release was handed on already (the
  // library's comes late, after the pointer's state showed it), so it is not given twice.
  bool library_release(std::uint32_t button) {
    const bool handed = (handed_ & button) != 0;
    handed_ &= ~button;
    return !handed;
  }

 private:
  // Releases handed on while the library still holds the button down.
  std::uint32_t handed_ = 0;
  // Buttons the pointer showed up and the library down, since `suspect_since_`.
  std::uint32_t suspect_ = 0;
  std::uint64_t suspect_since_ = 0;
};

}  // namespace quonvel::viewer::app
