#pragma once
// Whether an X display can be reached, asked apart from SDL: when SDL starts no video driver,
// the program tells a missing display from another failure by this.

namespace quonvel::platform {

// Opens and closes a connection to `name` (null: the display DISPLAY names); true when it opened.
bool x11_display_opens(const char* name);

}  // namespace quonvel::platform
