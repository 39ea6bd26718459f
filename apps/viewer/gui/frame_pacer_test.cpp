#include "viewer/gui/frame_pacer.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace quonvel::viewer::gui {
namespace {

using namespace std::chrono_literals;

TEST(RepaintScheduler, KeepsTheEarliestRequestUntilTaken) {
  RepaintScheduler r;
  EXPECT_FALSE(r.take());
  r.request_repaint_after(500ms);
  r.request_repaint_after(40ms);
  r.request_repaint_after(2s);
  r.request_repaint_after(-5ms);  // a deadline already passed: now
  EXPECT_EQ(r.take(), std::chrono::nanoseconds(0));
  EXPECT_FALSE(r.take());
}

// The caret blinks for ten seconds after the last input, a pass every half second and one
// when the blinking ends; then it stays on and asks for no pass.
TEST(CaretBlink, BlinksForAWhileAfterInputThenStaysOnWithoutPasses) {
  struct Case {
    std::chrono::milliseconds since_input;
    bool blinking;
    std::optional<std::chrono::milliseconds> repaint;
  };
  const Case cases[] = {{0ms, true, 500ms},
                        {4'000ms, true, 500ms},
                        {9'700ms, true, 300ms},
                        {10'000ms, false, std::nullopt},
                        {3'600'000ms, false, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_input.count());
    EXPECT_EQ(CaretBlink::blinking(c.since_input), c.blinking);
    EXPECT_EQ(CaretBlink::repaint_after(c.since_input),
              c.repaint ? std::optional<std::chrono::nanoseconds>(*c.repaint) : std::nullopt);
  }
}

TEST(FrameLimiter, HoldsTheRateWithoutBurstingAfterAStall) {
  base::testing::FakeClock clock;
  FrameLimiter limiter(clock, 50);  // 20 ms frames
  const auto t0 = clock.steady_now();
  limiter.wait_and_start();  // the first frame starts at once
  EXPECT_EQ(clock.steady_now(), t0);
  clock.advance(5ms);  // drawing took 5 ms
  EXPECT_EQ(limiter.time_to_next(), 15ms);
  limiter.wait_and_start();
  EXPECT_EQ(clock.steady_now() - t0, 20ms);
  // A frame that ran long: the next starts at once and the cadence restarts from now.
  clock.advance(70ms);
  EXPECT_EQ(limiter.time_to_next(), 0ms);
  limiter.wait_and_start();
  EXPECT_EQ(limiter.time_to_next(), 20ms);
}

}  // namespace
}  // namespace quonvel::viewer::gui
