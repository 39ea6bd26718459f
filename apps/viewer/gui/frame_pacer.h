#pragma once
// When the window must be drawn again. Widgets ask for a repaint (now, or after a delay, e.g.
// when a notice ends); the loop takes the earliest request after the pass. The frame limiter
// keeps a continuously drawn screen at the display rate, which nothing else does under Xvfb
// (no vertical blank to wait on). Main thread only.

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace quonvel::viewer::gui {

class RepaintScheduler {
 public:
  void request_repaint() { request_repaint_after(std::chrono::nanoseconds::zero()); }
  void request_repaint_after(std::chrono::nanoseconds delay);
  // The earliest delay asked for since the last take (nothing: no repaint wanted).
  std::optional<std::chrono::nanoseconds> take();
  std::optional<std::chrono::nanoseconds> peek() const { return earliest_; }

 private:
  std::optional<std::chrono::nanoseconds> earliest_;
};

class FrameLimiter {
 public:
  FrameLimiter(const base::Clock& clock, double frames_per_second);
  void set_rate(double frames_per_second);
  // How long to wait before the next frame may start (zero when it is already due).
  std::chrono::nanoseconds time_to_next() const;
  // Waits (on the clock) until the next frame is due, then marks it started.
  void wait_and_start();
  // Marks a frame as started now without waiting.
  void start();

 private:
  const base::Clock& clock_;
  std::chrono::nanoseconds period_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

}  // namespace quonvel::viewer::gui
