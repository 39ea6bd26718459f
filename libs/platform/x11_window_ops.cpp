#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    // The window manager takes the pointer over; our own grab would block it.
    XUngrabPointer(display_, CurrentTime);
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

  Display* display_;
  Window window_;
};

}  // namespace

std::unique_ptr<WindowOps> make_x11_window_ops(void* display, unsigned long window) {
  return std::make_unique<X11WindowOps>(static_cast<Display*>(display), window);
}

}  // namespace quonvel::platform
