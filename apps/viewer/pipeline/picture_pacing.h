#pragma once
// When the window draws a changed view state. Decoding and drawing share the machine's cores;
// when pictures come faster than both together can go, drawing each one would take the time
// the decoder needs, the receive thread would fall behind and the picture with it, seconds
// after a while. So a picture with more messages waiting behind it (the view state's
// catching_up) is not drawn at once: the next one follows soon, and the newest picture is
// drawn once the thread has nothing waiting. While the thread stays behind, a changed view is
// still drawn now and then, a few times a second, the drawing taking at most a quarter of the
// time. Decoding skips nothing (every later picture depends on the ones before); only drawing
// does.

#include <chrono>
#include <optional>

namespace quonvel::viewer::pipeline {

using PaceClock = std::chrono::steady_clock;

// While the receive thread is behind, the time from one drawn change to the next: at least
// three drawings long, within these bounds.
inline constexpr std::chrono::milliseconds kShortestWaitWhileBehind{100};
inline constexpr std::chrono::milliseconds kLongestWaitWhileBehind{200};

// Whether a changed view state is drawn now. `last_drawn`: when the last changed view state was
// drawn (none yet: now); `drawing_took`: how long the window's last drawing took.
bool draw_changed_view(bool catching_up, std::optional<PaceClock::time_point> last_drawn,
                       PaceClock::duration drawing_took, PaceClock::time_point now);

}  // namespace quonvel::viewer::pipeline
