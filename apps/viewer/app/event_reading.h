#pragma once
// How the event loop reads the window's events in each turn: it waits as the idle step chose,
// then hands the events on for routing in their order, stopping at a click that a GUI pass has
// to take first (the keys after it are meant for the field it selects).
//
// Reading an event and routing it are two things here. X turns a key press into a character
// when the client reads the press, against the keyboard map of that moment, not the one the key
// was pressed under. xdotool types a character the map lacks by binding it to a spare key code,
// pressing the key and unbinding it again; layout switchers change the map too. A press read
// after such a change comes out as nothing, or as the character bound since: Hangul typed right
// before or after a click lost syllables or came out repeated while the loop left the window's
// events unread until the click's pass. So the window's events are read at once, always, and
// only their routing waits behind the click. Main thread only.

#include <SDL.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "viewer/app/app.h"
#include "viewer/gui/frame_pacer.h"

namespace quonvel::viewer::app {

// The window system's event queue as the loop sees it (SDL's in the program).
class WindowEventSource {
 public:
  virtual ~WindowEventSource() = default;
  // Reads what the window system has sent so far into the queue, taking none of it: key presses
  // become characters now.
  virtual void pump() = 0;
  // Takes the next queued event, reading the window system's first.
  virtual bool poll(SDL_Event& event) = 0;
  // Waits at most `limit` (none: for ever) for the next event and takes it.
  virtual bool wait(SDL_Event& event, std::optional<std::chrono::milliseconds> limit) = 0;
};

// How often the window's events are read while a click holds their routing: well inside the
// time a spare key code stays bound while xdotool types (its default delay is 12 ms).
inline constexpr std::chrono::milliseconds kReadWhileHeld{2};

// What the loop gives one turn's reading.
struct TurnReading {
  WindowEventSource& source;
  const base::Clock& clock;
  gui::FrameLimiter& limiter;
  // A click waits for its pass: the events behind it are read, not routed.
  std::function<bool()> click_waiting;
  // Routes one event; false ends the turn's routing (the loop is ending).
  std::function<bool(const SDL_Event&)> route;
};

// One turn: waits as `mode` says (while a click waits, at the display's pace), then routes what
// came in order up to the next click that must be taken by a pass first.
void read_turn(TurnReading& turn, const WaitMode& mode);

// The program's source: SDL's event queue.
WindowEventSource& sdl_event_source();

}  // namespace quonvel::viewer::app
