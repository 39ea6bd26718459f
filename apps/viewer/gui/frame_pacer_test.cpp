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
