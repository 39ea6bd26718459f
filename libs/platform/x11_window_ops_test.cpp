// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "platform/testing/xvfb.h"
#include "platform/window_ops.h"

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

// The buttons the pointer has down, as the server has them now: a press the window never got an
// event of counts (XTest presses it on the server itself).
TEST(X11WindowOps, TellsWhichButtonsThePointerHasDown) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* app = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(app);
  const Window win = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(app, win);
  XSync(app, False);
  auto ops = make_x11_window_ops(app, win);
  struct Case {
    unsigned button;
    bool down;
    unsigned mask;
  } cases[] = {{1, true, 1},  {3, true, 5},  {2, true, 7},
               {1, false, 6}, {3, false, 2}, {2, false, 0}};
  for (const auto& c : cases) {
    XTestFakeButtonEvent(app, c.button, c.down ? True : False, CurrentTime);
    XSync(app, False);
    EXPECT_EQ(ops->pointer_buttons(), c.mask) << c.button << (c.down ? " down" : " up");
  }
  XDestroyWindow(app, win);
  XCloseDisplay(app);
}

// A drag is handed to a window manager only when one runs that carries drags out: its check
// window names itself, and its list of requests has the drag. A stale name left on the root
// window by a manager that ended, or a manager without the drag, gets none.
TEST(X11WindowOps, HandsDragsOnlyToAWindowManagerThatCarriesThemOut) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* app = XOpenDisplay(xvfb.display().c_str());
  Display* wm = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(app && wm);
  const Window root = DefaultRootWindow(wm);
  const Window win = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 200, 100, 0, 0, 0);
  XSync(app, False);
  auto ops = make_x11_window_ops(app, win);
  EXPECT_FALSE(ops->drags_carried_out()) << "no window manager";

  const Atom check = XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported = XInternAtom(wm, "_NET_SUPPORTED", False);
  const Atom state = XInternAtom(wm, "_NET_WM_STATE", False);
  const Atom moveresize = XInternAtom(wm, "_NET_WM_MOVERESIZE", False);
  const auto set_window = [&](Window on, Window value) {
    XChangeProperty(wm, on, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  };
  const auto set_supported = [&](std::vector<Atom> atoms) {
    XChangeProperty(wm, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
  };
  Window manager = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
  set_window(root, manager);
  set_window(manager, manager);
  set_supported({state});
  XSync(wm, False);
  EXPECT_FALSE(ops->drags_carried_out()) << "a manager without the drag";
  set_supported({state, moveresize});
  XSync(wm, False);
  EXPECT_TRUE(ops->drags_carried_out()) << "a manager with the drag";
  XDestroyWindow(wm, manager);
  XSync(wm, False);
  EXPECT_FALSE(ops->drags_carried_out()) << "the name a manager that ended left behind";
  // The connection still works: the window that was gone raised no error that ended it.
  EXPECT_TRUE(ops->pointer_buttons().has_value());
  XDestroyWindow(app, win);
  XCloseDisplay(app);
  XCloseDisplay(wm);
}

// The keyboard is taken back only once no other client holds it (a window manager finishing its
// drag): the answer tells, where the window library's own grab would not.
TEST(X11WindowOps, TakesTheKeyboardOnlyWhenNoOtherClientHoldsIt) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* app = XOpenDisplay(xvfb.display().c_str());
  Display* other = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(app && other);
  const Window win = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(app, win);
  XSync(app, False);
  auto ops = make_x11_window_ops(app, win);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(other, False);
  EXPECT_FALSE(ops->grab_keyboard()) << "taken while another client held it";
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  EXPECT_TRUE(ops->grab_keyboard());
  // Asking the window manager for a drag lets go of it again, so the manager can take it.
  ASSERT_TRUE(ops->begin_move(10, 10, 1));
  // The two connections' requests reach the server in no set order: the other client asks once
  // the server has done ours.
  XSync(app, False);
  EXPECT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XDestroyWindow(app, win);
  XCloseDisplay(app);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace quonvel::platform
