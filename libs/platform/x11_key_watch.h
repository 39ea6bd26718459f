#pragma once
// The keyboard helper's view of the X server, on a connection of its own. It reports presses of
// the Hangul and Hanja keys (XInput2 raw events on the root, which only observe), tells whether
// the focused window belongs to a given process, and, while paste watch is on, holds a
// synchronous passive grab of Control+V on the root: a press typed by XTest (the viewer's own
// replay) is replayed to the focused window, any other is withheld after the caller was told.
// Used by the helper's one thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quonvel::platform {

// Windows-style key codes of the two IME keys.
inline constexpr std::uint16_t kVkHangul = 0x15;
inline constexpr std::uint16_t kVkHanja = 0x19;

class X11KeyWatch {
 public:
  struct Handlers {
    // An IME key was pressed; `server_ms` is the X server's time of the press.
    std::function<void(std::uint16_t vk, std::uint32_t server_ms)> ime_key;
    // A Control+V that is about to be withheld from the focused window.
    std::function<void()> paste_caught;
  };

  virtual ~X11KeyWatch() = default;
  // The connection's descriptor, for poll.
  virtual int fd() const = 0;
  // Handles every event that has arrived. A grabbed press is released (replayed or withheld)
  // before this returns.
  virtual void dispatch(const Handlers& handlers) = 0;
  // Takes or drops the Control+V grab (with the Lock and NumLock variants) and returns once the
  // X server has done it: true when the grab is held now (every variant of it). Another client's
  // grab of the same keys makes taking it fail.
  virtual bool set_paste_watch(bool on) = 0;
  // The focused window, or one of its ancestors below the root, carries _NET_WM_PID == pid.
  virtual bool focus_owned_by(std::uint32_t pid) = 0;
};

struct X11KeyWatchOptions {
  // Treat presses from the XTest device like physical ones (tests only: Xvfb has no keyboard).
  bool xtest_is_physical = false;
};

// Opens $DISPLAY; the error text when the display or XInput 2.2 is missing.
struct X11KeyWatchResult {
  std::unique_ptr<X11KeyWatch> watch;
  std::string error;
};
X11KeyWatchResult open_x11_key_watch(X11KeyWatchOptions options = {});

}  // namespace quonvel::platform
