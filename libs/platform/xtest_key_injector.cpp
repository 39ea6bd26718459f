/*
 * Types Control+V into the window that has the keyboard focus by faking key events through XTest,
 * on a display connection of its own. The factory hands that connection to the injector only after
 * the extension is confirmed and the error trap is installed; the destructor removes the trap and
 * then closes the connection.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/key_injector.h"
#include "platform/x11_error_trap.h"

namespace quonvel::platform {
namespace {

class XTestKeyInjector final : public KeyInjector {
 public:
  explicit XTestKeyInjector(Display* dpy) : dpy_(dpy) {}
  ~XTestKeyInjector() override {
    untrap_x11_errors(dpy_);
    XCloseDisplay(dpy_);
  }

  bool ctrl_v() override {
    // Keycodes come from the keymap as it is now: take in any mapping change first.
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    }
    const KeyCode control = XKeysymToKeycode(dpy_, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(dpy_, XK_v);
    // With no keycode for Left Control or for v in the current keymap, nothing is sent and the
    // call reports failure.
    if (control == 0 || v == 0) return false;
    // Control goes down before v and comes up after it, so the v press carries the Control
    // modifier.
    XTestFakeKeyEvent(dpy_, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, control, False, CurrentTime);
    XFlush(dpy_);
    return true;
  }

 private:
  Display* dpy_;
};

}  // namespace

std::unique_ptr<KeyInjector> make_xtest_key_injector() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  trap_x11_errors(dpy);
  return std::make_unique<XTestKeyInjector>(dpy);
}

}  // namespace quonvel::platform
