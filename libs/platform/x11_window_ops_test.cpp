// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "platform/testing/xvfb.h"
#include "platform/window_ops.h"

#include <X11/Xlib.h>

namespace quonvel::platform {
namespace {

// Plays the window manager: a second connection that redirects the root window's structure
// requests, which is where _NET_WM_MOVERESIZE messages are delivered.
TEST(X11WindowOps, AsksTheWindowManagerForTheDragWithTheRightDirection) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* app = XOpenDisplay(xvfb.display().c_str());
  Display* wm = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(app && wm);
  XSelectInput(wm, DefaultRootWindow(wm), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(wm, False);
  const Window win = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 200, 100, 0, 0, 0);
  XSync(app, False);
  const Atom moveresize = XInternAtom(wm, "_NET_WM_MOVERESIZE", False);
  auto ops = make_x11_window_ops(app, win);

  struct Case {
    bool move;
    ResizeDirection dir;
    long action;
  } cases[] = {{true, ResizeDirection::East, 8},   {false, ResizeDirection::NorthWest, 0},
               {false, ResizeDirection::North, 1}, {false, ResizeDirection::NorthEast, 2},
               {false, ResizeDirection::East, 3},  {false, ResizeDirection::SouthEast, 4},
               {false, ResizeDirection::South, 5}, {false, ResizeDirection::SouthWest, 6},
               {false, ResizeDirection::West, 7}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.move ? ops->begin_move(310, 220, 1) : ops->begin_resize(c.dir, 310, 220, 1));
    XEvent ev;
    do {
      XNextEvent(wm, &ev);
    } while (ev.type != ClientMessage);
    EXPECT_EQ(ev.xclient.message_type, moveresize);
    EXPECT_EQ(ev.xclient.window, win);
    EXPECT_EQ(ev.xclient.data.l[0], 310);
    EXPECT_EQ(ev.xclient.data.l[1], 220);
    EXPECT_EQ(ev.xclient.data.l[2], c.action) << static_cast<int>(c.dir);
    EXPECT_EQ(ev.xclient.data.l[3], 1);
    EXPECT_EQ(ev.xclient.data.l[4], 1);
  }
  auto none = make_x11_window_ops(nullptr, 0);
  EXPECT_FALSE(none->begin_move(0, 0, 1));
  XDestroyWindow(app, win);
  XCloseDisplay(app);
  XCloseDisplay(wm);
}

// The pointer's place in the window's own coordinates, inside it or not, as the server has it
// now (a warp that sent the window no event counts too).
TEST(X11WindowOps, TellsWhereThePointerIsInTheWindow) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* app = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(app);
  const Window win = XCreateSimpleWindow(app, DefaultRootWindow(app), 50, 40, 200, 100, 0, 0, 0);
  XMapWindow(app, win);
  XSync(app, False);
  auto ops = make_x11_window_ops(app, win);
  struct Case {
    int root_x, root_y;
    std::pair<int, int> in_window;
  } cases[] = {{300, 200, {250, 160}}, {60, 45, {10, 5}}, {10, 10, {-40, -30}}};
  for (const auto& c : cases) {
    XWarpPointer(app, 0, DefaultRootWindow(app), 0, 0, 0, 0, c.root_x, c.root_y);
    XSync(app, False);
    EXPECT_EQ(ops->pointer_in_window(), c.in_window) << c.root_x << "," << c.root_y;
  }
  XDestroyWindow(app, win);
  XCloseDisplay(app);
}

}  // namespace
}  // namespace quonvel::platform
