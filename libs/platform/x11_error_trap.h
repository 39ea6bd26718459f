#pragma once
// X errors on our own connections (a requestor window that vanished mid-transfer, a property
// too large) must not end the process, which Xlib's default handler does. Connections registered
// here have their errors swallowed; errors on other connections (SDL's) go to the handler that
// was installed before ours. Internal to libs/platform.

#include <X11/Xlib.h>

namespace quonvel::platform {

void trap_x11_errors(Display* display);
void untrap_x11_errors(Display* display);

}  // namespace quonvel::platform
