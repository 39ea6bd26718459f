/*
 * RepaintScheduler keeps only the smallest delay asked for since the last take, with negative
 * delays counted as zero. FrameLimiter holds the time the next frame is due and sleeps on the
 * given clock until then; each start moves that time one period on.
 */
#include "viewer/gui/frame_pacer.h"

#include <algorithm>
#include <utility>

namespace quonvel::viewer::gui {

void RepaintScheduler::request_repaint_after(std::chrono::nanoseconds delay) {
  delay = std::max(delay, std::chrono::nanoseconds::zero());
  // The smallest delay wins: 500 ms then 40 ms leaves 40 ms.
  if (!earliest_ || delay < *earliest_) earliest_ = delay;
}

std::optional<std::chrono::nanoseconds> RepaintScheduler::take() {
  return std::exchange(earliest_, std::nullopt);
}

FrameLimiter::FrameLimiter(const base::Clock& clock, double frames_per_second) : clock_(clock) {
  set_rate(frames_per_second);
}

void FrameLimiter::set_rate(double frames_per_second) {
  frames_per_second = std::clamp(frames_per_second, 1.0, 1000.0);
  // The clamp keeps the division finite; 50 fps gives a 20 ms period.
  period_ = std::chrono::nanoseconds(static_cast<long long>(1e9 / frames_per_second));
}

std::chrono::nanoseconds FrameLimiter::time_to_next() const {
  // Before the first start no frame is due, so it runs at once.
  if (!next_) return std::chrono::nanoseconds::zero();
  return std::max(
      std::chrono::nanoseconds::zero(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(*next_ - clock_.steady_now()));
}

void FrameLimiter::wait_and_start() {
  const auto wait = time_to_next();
  if (wait.count() > 0) clock_.sleep_for(wait);
  start();
}

void FrameLimiter::start() {
  const auto now = clock_.steady_now();
  // Keep the cadence when on time; after a stall, start counting from now (no burst).
  if (next_ && now - *next_ < period_) {
    // With 20 ms frames and a start 5 ms late, 5 < 20, so the next frame is due 20 ms after the
    // old deadline rather than after now.
    next_ = *next_ + period_;
  } else {
    next_ = now + period_;
  }
}

}  // namespace quonvel::viewer::gui
