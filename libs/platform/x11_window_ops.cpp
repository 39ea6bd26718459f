#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "platform/window_ops.h"

namespace quonvel::platform {

long net_wm_direction(ResizeDirection dir) {
  // _NET_WM_MOVERESIZE_SIZE_TOPLEFT = 0, clockwise to SIZE_LEFT = 7.
  switch (dir) {
    case ResizeDirection::NorthWest:
      return 0;
    case ResizeDirection::North:
      return 1;
    case ResizeDirection::NorthEast:
      return 2;
    case ResizeDirection::East:
      return 3;
    case ResizeDirection::SouthEast:
      return 4;
    case ResizeDirection::South:
      return 5;
    case ResizeDirection::SouthWest:
      return 6;
    case ResizeDirection::West:
      return 7;
  }
  return 3;
}

namespace {

// Whether a request failed, for the one guarded below: the window library's handler would end the
// process on a window that went away between two requests.
thread_local bool g_request_failed = false;
int note_failure(Display*, XErrorEvent*) {
  g_request_failed = true;
  return 0;
}

// The values of a 32-bit property of `atom_type` on `window`; empty when it has none, and none
// when the window is gone.
std::optional<std::vector<unsigned long>> property_values(Display* d, Window window, Atom property,
                                                          Atom atom_type) {
  g_request_failed = false;
  XErrorHandler previous = XSetErrorHandler(note_failure);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(d, window, property, 0, 1024, False, atom_type, &type, &format,
                                    &count, &after, &data);
  XSync(d, False);
  XSetErrorHandler(previous);
  if (rc != Success || g_request_failed) {
    if (data) XFree(data);
    return std::nullopt;
  }
  std::vector<unsigned long> values;
  if (data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

class X11WindowOps final : public WindowOps {
 public:
  X11WindowOps(Display* d, Window w) : display_(d), window_(w) {}

  std::expected<void, std::string> begin_move(int x, int y, int button) override {
    return send(kNetWmMove, x, y, button);
  }
  std::expected<void, std::string> begin_resize(ResizeDirection dir, int x, int y,
                                                int button) override {
    return send(net_wm_direction(dir), x, y, button);
  }

 private:
  std::expected<void, std::string> send(long action, int x, int y, int button) {
    if (!display_ || !window_) return std::unexpected("no X11 window");
    const Atom moveresize = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
    // The window manager takes the pointer and the keyboard over for the drag: a grab of ours on
    // either (the pointer's from the press, the keyboard's while keys go to the remote PC) makes
    // it give the drag up.
    XUngrabPointer(display_, CurrentTime);
    XUngrabKeyboard(display_, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = moveresize;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = x;
    ev.xclient.data.l[1] = y;
    ev.xclient.data.l[2] = action;
    ev.xclient.data.l[3] = button;
    ev.xclient.data.l[4] = 1;  // source: a normal application
    const Status ok = XSendEvent(display_, DefaultRootWindow(display_), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display_);
    if (!ok) return std::unexpected("XSendEvent failed");
    return {};
  }

  std::optional<std::pair<int, int>> pointer_in_window() override {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, window_, &root, &child, &root_x, &root_y, &x, &y, &mask)) {
      return std::nullopt;
    }
    return std::pair{x, y};
  }

  std::optional<unsigned> pointer_buttons() override {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!display_ || !window_) return std::nullopt;
    // The mask is the pointer's whatever screen it is on.
    XQueryPointer(display_, window_, &root, &child, &root_x, &root_y, &x, &y, &mask);
    return ((mask & Button1Mask) ? 1u : 0u) | ((mask & Button2Mask) ? 2u : 0u) |
           ((mask & Button3Mask) ? 4u : 0u);
  }

  // A window manager that follows the desktop conventions names a window of its own on the root
  // window and names it again on that window (a manager that ended leaves a stale name behind),
  // and lists the requests it carries out.
  bool drags_carried_out() override {
    if (!display_ || !window_) return false;
    const Window root = DefaultRootWindow(display_);
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto named = property_values(display_, root, check, XA_WINDOW);
    if (!named || named->empty()) return false;
    const auto again = property_values(display_, (*named)[0], check, XA_WINDOW);
    if (!again || again->empty() || (*again)[0] != (*named)[0]) return false;
    const Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
    const Atom moveresize = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
    const auto listed = property_values(display_, root, supported, XA_ATOM);
    if (!listed) return false;
    for (unsigned long atom : *listed) {
      if (atom == moveresize) return true;
    }
    return false;
  }

  bool grab_keyboard() override {
    if (!display_ || !window_) return false;
    return XGrabKeyboard(display_, window_, True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
           GrabSuccess;
  }

  Display* display_;
  Window window_;
};

}  // namespace

std::unique_ptr<WindowOps> make_x11_window_ops(void* display, unsigned long window) {
  return std::make_unique<X11WindowOps>(static_cast<Display*>(display), window);
}

}  // namespace quonvel::platform
