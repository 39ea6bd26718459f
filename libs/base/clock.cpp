/*
 * Supplies the real Clock, backed by the standard steady and system clocks, along with the default
 * condition-variable wait and the Unix-epoch helpers that read a clock's wall time.
 */
#include "base/clock.h"

#include <thread>

namespace quonvel::base {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace

const Clock& system_clock() {
  // Never destroyed: detached worker threads may still read the clock while the process exits.
  static const SystemClock* clock = new SystemClock;
  return *clock;
}

// The default waits on real time. The predicate overload rechecks `ready` after spurious wakeups,
// so the result is `ready()` at the moment it returns.
bool Clock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                     std::chrono::nanoseconds timeout, const std::function<bool()>& ready) const {
  return cv.wait_for(lock, timeout, ready);
}

std::int64_t unix_millis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
      .count();
}

// Integer division truncates toward zero, so 1999 ms gives 1 and -1500 ms gives -1.
std::int64_t unix_seconds(const Clock& clock) { return unix_millis(clock) / 1000; }

}  // namespace quonvel::base
