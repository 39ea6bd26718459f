// The local paste of session supervision through the real XTest injector, seen by a test X
// client on a private X server.

#include <stdlib.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/session_supervision.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;

TEST(LocalPaste, ClipboardAnswerTypesCtrlVIntoTheFocusedProgram) {
  platform::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(dpy, w);
  for (XEvent ev; XNextEvent(dpy, &ev), ev.type != MapNotify;) {
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);

  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  base::testing::FakeClock clock;
  App app(clock, AppConfig{});
  ConnectedSession session;
  session.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
  session.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
  auto clip = session.handle.clip_shared;
  app.session = std::move(session);
  clip->local_paste_count.store(1);
  app.supervise_session_late();  // the injector is made on first use

  const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(dpy, XK_v);
  const std::vector<std::pair<int, KeyCode>> want{
      {KeyPress, control}, {KeyPress, v}, {KeyRelease, v}, {KeyRelease, control}};
  std::vector<std::pair<int, KeyCode>> got;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want.size() && std::chrono::steady_clock::now() < until) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        got.emplace_back(ev.type, static_cast<KeyCode>(ev.xkey.keycode));
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(got, want);
  app.key_injector.reset();  // its connection closes before the server
  XCloseDisplay(dpy);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quonvel::viewer::app
