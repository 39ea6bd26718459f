// The X error trap against a real X server: a request on a window that no longer exists is an
// error that Xlib's default handler answers by ending the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/xvfb.h"

// Xlib's macros (Bool, None) clash with GoogleTest's names: after it.
#include "platform/x11_error_trap.h"

#include <X11/Xatom.h>

namespace quonvel::platform {
namespace {

// In a child process: opens its own connection (trapped or not), makes a window, destroys it,
// then changes a property of the dead window and waits for the server's answer. The child
// exits 0 when it is still running afterwards and its connection still works.
int child_status(bool trapped) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) ::_exit(3);
    if (trapped) trap_x11_errors(dpy);
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, win);
    const unsigned char byte = 1;
    XChangeProperty(dpy, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace, &byte, 1);
    XSync(dpy, False);
    // The connection goes on: a new window can be made and asked about.
    const Window next = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XWindowAttributes attrs{};
    const bool alive = XGetWindowAttributes(dpy, next, &attrs) != 0 && attrs.width == 10;
    ::_exit(alive ? 0 : 2);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(X11ErrorTrap, ARequestOnADestroyedWindowDoesNotEndATrappedConnection) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  // Without the trap the error is real and ends the process (Xlib's handler exits with 1) ...
  EXPECT_EQ(child_status(false), 1);
  // ... with it the process and its connection go on.
  EXPECT_EQ(child_status(true), 0);
}

}  // namespace
}  // namespace quonvel::platform
