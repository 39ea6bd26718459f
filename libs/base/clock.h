#pragma once
// The clock seam: code that waits or stamps times asks a Clock, so tests can drive time
// without sleeping. `system_clock()` is the real one; testing/fake_clock.h has a manual one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quonvel::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Sleeps on the real clock; a fake clock advances itself instead.
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
  // With `lock` held, waits on `cv` until `ready()` holds or `timeout` has passed on this clock;
  // returns ready(). The real clock waits on the condition variable; a fake clock's time passes
  // only when it is moved.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds timeout, const std::function<bool()>& ready) const;
};

// The process-wide real clock.
const Clock& system_clock();

// Milliseconds since the Unix epoch by the given clock's wall time.
std::int64_t unix_millis(const Clock& clock);
std::int64_t unix_seconds(const Clock& clock);

}  // namespace quonvel::base
