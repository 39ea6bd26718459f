// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "platform/key_injector.h"
#include "platform/testing/xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quonvel::platform {
namespace {

TEST(XTestKeyInjector, CtrlVArrivesInAFocusedWindowAsFourKeyEventsInOrder) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(dpy);
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(dpy, win);
  XEvent ev;
  // Waits for MapNotify so the window is viewable before focus is set on it; Xlib refuses focus on
  // a window that is not viewable.
  do {
    XNextEvent(dpy, &ev);
  } while (ev.type != MapNotify);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);

  // The injector types from a connection of its own, so this connection sees its keys only as
  // events delivered to the focused window.
  auto injector = make_xtest_key_injector();
  ASSERT_TRUE(injector);
  ASSERT_TRUE(injector->ctrl_v());

  struct Seen {
    int type;
    KeySym sym;
    bool control_held;
  };
  std::vector<Seen> seen;
  // Any other event (StructureNotifyMask also selects configure and map events) is skipped; the
  // four key events are kept in their arrival order.
  while (seen.size() < 4) {
    XNextEvent(dpy, &ev);
    if (ev.type != KeyPress && ev.type != KeyRelease) continue;
    // Index 0 of the keysym list gives the unshifted symbol, so the v reads as XK_v; the state's
    // Control bit shows the modifier held at the moment of the event.
    seen.push_back({ev.type, XLookupKeysym(&ev.xkey, 0), (ev.xkey.state & ControlMask) != 0});
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, KeyPress);
  EXPECT_EQ(seen[0].sym, static_cast<KeySym>(XK_Control_L));
  EXPECT_EQ(seen[1].type, KeyPress);
  EXPECT_EQ(seen[1].sym, static_cast<KeySym>(XK_v));
  EXPECT_TRUE(seen[1].control_held) << "the V must arrive with Control down";
  EXPECT_EQ(seen[2].type, KeyRelease);
  EXPECT_EQ(seen[2].sym, static_cast<KeySym>(XK_v));
  EXPECT_EQ(seen[3].type, KeyRelease);
  EXPECT_EQ(seen[3].sym, static_cast<KeySym>(XK_Control_L));
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

TEST(XTestKeyInjector, NoDisplayGivesNoInjector) {
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_value = saved ? saved : "";
  ::setenv("DISPLAY", ":987654", 1);
  EXPECT_FALSE(make_xtest_key_injector());
  // Puts DISPLAY back as it was, unsetting it when it was absent, so later tests in the process
  // see the same environment.
  if (saved) {
    ::setenv("DISPLAY", saved_value.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace quonvel::platform
