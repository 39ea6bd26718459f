#include "viewer/app/event_reading.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "viewer/gui/testing/sdl_events.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window system as xdotool types at it: each character's key press is sent under a
// keyboard map that holds the character only for `bound` after the press (the spare key code is
// unbound again). As X does, the press becomes text only when the client reads it; read after
// its binding ended, it comes out as nothing.
class TypedAtSource final : public WindowEventSource {
 public:
  struct Sent {
    Clock::time_point at;
    SDL_Event event;
    std::chrono::nanoseconds bound = std::chrono::nanoseconds::max();
  };
  explicit TypedAtSource(const base::testing::FakeClock& clock) : clock_(clock) {}

  void send(Sent sent) { sent_.push_back(sent); }
  void pump() override {
    while (!sent_.empty() && sent_.front().at <= clock_.steady_now()) {
      const Sent s = sent_.front();
      sent_.pop_front();
      const bool still_bound = clock_.steady_now() - s.at <= s.bound;
      if (s.event.type != SDL_TEXTINPUT || still_bound) queued_.push_back(s.event);
    }
  }
  bool poll(SDL_Event& event) override {
    pump();
    if (queued_.empty()) return false;
    event = queued_.front();
    queued_.pop_front();
    return true;
  }
  bool wait(SDL_Event& event, std::optional<std::chrono::milliseconds> limit) override {
    // Wakes for the next event sent, or at the limit.
    const auto deadline = limit ? clock_.steady_now() + *limit : Clock::time_point::max();
    for (;;) {
      if (poll(event)) return true;
      const auto next =
          std::min(sent_.empty() ? Clock::time_point::max() : sent_.front().at, deadline);
      if (next == Clock::time_point::max() || next <= clock_.steady_now()) return false;
      clock_.advance(next - clock_.steady_now());
    }
  }

 private:
  const base::testing::FakeClock& clock_;
  std::deque<Sent> sent_;
  std::deque<SDL_Event> queued_;
};

SDL_Event button(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 10;
  e.button.y = 10;
  return e;
}

SDL_Event text(const char* utf8) { return gui::testing::text_event(utf8); }

std::string describe(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      return "down";
    case SDL_MOUSEBUTTONUP:
      return "up";
    case SDL_TEXTINPUT:
      return e.text.text;
    default:
      return "?";
  }
}

// The loop's turns with a GUI whose pass takes `pass` and takes a click's press and release
// `passes_per_click` passes after they were routed (the pointer queue's wait for still windows).
struct Loop {
  base::testing::FakeClock clock;
  TypedAtSource source{clock};
  gui::FrameLimiter limiter{clock, 60.0};
  std::vector<std::string> routed;
  int click_passes_left = 0;
  std::chrono::milliseconds pass{5};
  int passes_per_click = 3;
  bool text_before_pass = false;  // text routed before the click's passes were over

  void run_until(Clock::time_point end) {
    TurnReading turn{source, clock, limiter, [&] { return click_passes_left > 0; },
                     [&](const SDL_Event& e) {
                       routed.push_back(describe(e));
                       if (e.type == SDL_TEXTINPUT && click_passes_left > 0)
                         text_before_pass = true;
                       if (e.type == SDL_MOUSEBUTTONUP) click_passes_left = passes_per_click;
                       return true;
                     }};
    WaitMode mode{WaitMode::Kind::Wait, {}};
    while (clock.steady_now() < end) {
      read_turn(turn, mode);
      // The pass: nothing is read while it draws.
      clock.advance(pass);
      if (click_passes_left > 0) --click_passes_left;
      mode = click_passes_left > 0 ? WaitMode{WaitMode::Kind::Poll, {}}
                                   : WaitMode{WaitMode::Kind::WaitUntil, end};
    }
  }
};

// A click on a field and syllables typed at once after it, each bound for 8 ms (xdotool's
// pace when it types quickly): none is lost while the click waits for its passes, and they are
// routed in order once those passes are over (for the field the click selects).
TEST(EventReading, KeysTypedWhileAClickWaitsKeepTheirText) {
  Loop loop;
  const auto t0 = loop.clock.steady_now();
  loop.source.send({t0 + 1ms, button(SDL_MOUSEBUTTONDOWN)});
  loop.source.send({t0 + 1ms, button(SDL_MOUSEBUTTONUP)});
  const std::vector<std::string> syllables = {"가", "나", "다", "라", "마", "바"};
  for (std::size_t i = 0; i < syllables.size(); ++i) {
    loop.source.send(
        {t0 + 2ms + std::chrono::milliseconds(10 * i), text(syllables[i].c_str()), 8ms});
  }
  loop.run_until(t0 + 200ms);
  std::vector<std::string> expected = {"down", "up"};
  expected.insert(expected.end(), syllables.begin(), syllables.end());
  EXPECT_EQ(loop.routed, expected);
  EXPECT_FALSE(loop.text_before_pass);
}

}  // namespace
}  // namespace quonvel::viewer::app
