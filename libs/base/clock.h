#pragma once
// The clock seam: code that waits or stamps times asks a Clock, so tests can drive time
// without sleeping. `system_clock()` is the real one; testing/fake_clock.h has a manual one.

#include <chrono>
#include <cstdint>

namespace quonvel::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Sleeps on the real clock; a fake clock advances itself instead.
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
};

// The process-wide real clock.
const Clock& system_clock();

// Milliseconds since the Unix epoch by the given clock's wall time.
std::int64_t unix_millis(const Clock& clock);
std::int64_t unix_seconds(const Clock& clock);

}  // namespace quonvel::base
