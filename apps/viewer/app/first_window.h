#pragma once
// Where the main window first shows. The window is made at this size, so its first pass is laid
// out as it will show.

#include <cstdint>

#include "viewer/app/app_window.h"

namespace quonvel::viewer::app {

// On a screen of the given size: 0.8 of it, centred.
WindowRect first_window_rect(std::int32_t screen_w, std::int32_t screen_h);

}  // namespace quonvel::viewer::app
