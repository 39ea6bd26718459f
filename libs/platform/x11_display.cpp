#include "platform/x11_display.h"

#include <X11/Xlib.h>

namespace quonvel::platform {

bool x11_display_opens(const char* name) {
  Display* dpy = XOpenDisplay(name);
  if (dpy == nullptr) return false;
  XCloseDisplay(dpy);
  return true;
}

}  // namespace quonvel::platform
