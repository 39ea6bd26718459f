// Stand-ins for App operations that other parts of the program own (frame drawing, view
// geometry, end of control, recording, the keyboard helper and session supervision). Each does
// only the bookkeeping the idle step and the
// result drains rely on, and records the call in stand_in_calls. A part that lands defines
// its operation in its own file and removes the stand-in here.

#include <algorithm>

#include "viewer/app/app.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {

void App::end_remote_control(std::optional<std::chrono::system_clock::time_point> /*end*/) {
  ++stand_in_calls.end_remote_control;
  recorder.reset();
}

void App::start_recording() {
  ++stand_in_calls.start_recording;
  recorder.emplace();
}

// The end of control before the exit belongs to the end-of-control part.
void exit_app(App& app) { app.exit_requested = true; }

}  // namespace quonvel::viewer::app
