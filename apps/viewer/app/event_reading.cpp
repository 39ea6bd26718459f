#include "viewer/app/event_reading.h"

#include <algorithm>
#include <cstdint>

#include "transport/kcp_trace.h"

namespace quonvel::viewer::app {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

class SdlEventSource final : public WindowEventSource {
 public:
  void pump() override { SDL_PumpEvents(); }
  bool poll(SDL_Event& event) override { return SDL_PollEvent(&event) == 1; }
  bool wait(SDL_Event& event, std::optional<milliseconds> limit) override {
    if (!limit) return SDL_WaitEvent(&event) == 1;
    return SDL_WaitEventTimeout(&event, static_cast<int>(limit->count())) == 1;
  }
};

// Until `span` has passed: the window's events are read every kReadWhileHeld and left queued.
void read_while_held(const TurnReading& turn, nanoseconds span) {
  const auto until = turn.clock.steady_now() + span;
  turn.source.pump();
  for (auto left = until - turn.clock.steady_now(); left > nanoseconds::zero();
       left = until - turn.clock.steady_now()) {
    turn.clock.sleep_for(std::min<nanoseconds>(left, kReadWhileHeld));
    turn.source.pump();
  }
}

// Waits at most `limit` for an event, for ever when none is given; with no time left it takes
// one only if one is there.
bool next_event(const TurnReading& turn, SDL_Event& event, std::optional<milliseconds> limit) {
  if (limit && limit->count() <= 0) return turn.source.poll(event);
  return turn.source.wait(event, limit);
}

// Each key event the pass takes, and how long it had waited in the window library's queue. Which
// key it was is not written: the trace must not record what the operator types.
bool route_traced(const TurnReading& turn, const SDL_Event& event) {
  if (transport::kcp_trace_on() && (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)) {
    transport::kcp_trace("window key {} read {} ms after it was queued",
                         event.type == SDL_KEYDOWN ? "down" : "up",
                         SDL_GetTicks() - event.key.timestamp);
  }
  return turn.route(event);
}

}  // namespace

void read_turn(TurnReading& turn, const WaitMode& mode) {
  // The work between two turns (the pass: drawing, the GUI) keeps the window's events waiting.
  static std::optional<std::chrono::steady_clock::time_point> last_turn_end;
  if (transport::kcp_trace_on() && last_turn_end) {
    const auto pass = std::chrono::steady_clock::now() - *last_turn_end;
    if (pass > std::chrono::milliseconds(100)) {
      transport::kcp_trace("the pass between two turns took {} ms",
                           std::chrono::duration_cast<milliseconds>(pass).count());
    }
  }
  struct TurnEnd {
    ~TurnEnd() {
      if (transport::kcp_trace_on()) last_turn_end = std::chrono::steady_clock::now();
    }
  } turn_end;
  SDL_Event event;
  bool got = false;
  // A click the GUI has not taken yet keeps the passes coming at the display's pace.
  const bool held = turn.click_waiting();
  const WaitMode::Kind kind = held ? WaitMode::Kind::Poll : mode.kind;
  switch (kind) {
    case WaitMode::Kind::Wait:
      got = next_event(turn, event, std::nullopt);
      break;
    case WaitMode::Kind::WaitUntil: {
      const auto left = std::chrono::ceil<milliseconds>(mode.until - turn.clock.steady_now());
      got =
          next_event(turn, event, milliseconds(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
      break;
    }
    case WaitMode::Kind::Poll: {
      const auto left = std::chrono::ceil<milliseconds>(turn.limiter.time_to_next());
      if (held) {
        read_while_held(turn, left);
      } else {
        got = next_event(turn, event, left);
      }
      if (turn.limiter.time_to_next() == nanoseconds::zero()) turn.limiter.start();
      break;
    }
  }
  bool routing = !got || route_traced(turn, event);
  while (routing && !turn.click_waiting() && turn.source.poll(event)) {
    routing = route_traced(turn, event);
  }
  // What came behind a click is read now, whatever the pass that takes the click costs.
  if (routing && turn.click_waiting()) turn.source.pump();
}

WindowEventSource& sdl_event_source() {
  static SdlEventSource source;
  return source;
}

}  // namespace quonvel::viewer::app
