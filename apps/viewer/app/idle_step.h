#pragma once
// One turn of the event loop's idle step: everything that is not a window event happens here
// (edge auto-pan, window requests, request starts, console timers, worker results, session
// supervision) and the turn ends by choosing how the loop waits. Main thread; never blocks.

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// The auto-pan factor for a pointer at `p` in [lo, hi) with an edge band `margin` wide:
// towards −1 at the low edge, +1 at the high edge, 0 in between.
float edge_pan_factor(float margin, float p, float lo, float hi);

// How long the pointer stays the interface's after the operator closed a window over the
// picture: the ten frames of a 60 Hz display, time for the closing click's hand to come off.
inline constexpr std::chrono::milliseconds kUiBlockAfterClose{170};
// The loop turns it lasts at the least: the one whose events were read while the closed window
// was still on screen, and the next, read while the frame without it was being drawn.
inline constexpr std::uint32_t kUiBlockTurns = 2;

// Runs the turn and returns the wait mode (also kept in app.wait_mode). When the peer ended
// the session the turn stops early and the previous wait mode stays.
WaitMode run_idle_step(App& app);

}  // namespace quonvel::viewer::app
