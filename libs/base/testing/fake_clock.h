#pragma once
// A clock that moves only when told to (or when someone sleeps on it). Thread-safe.
//
// A thread waiting on it (Clock::wait_for, a channel's clocked receive) times out only once the
// clock has been moved past its deadline; `wait_for_waiters` lets a test move the clock exactly
// when the threads it drives are all waiting.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace quonvel::base::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall_start =
                         std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)))
      : wall_start_(wall_start) {}

  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(offset_ns_.load()));
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::nanoseconds(offset_ns_.load()));
  }
  void sleep_for(std::chrono::nanoseconds d) const override { advance(d); }

  // Looks at the clock every real millisecond, so moving it needs no handle on the waiters.
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds timeout,
                const std::function<bool()>& ready) const override {
    const std::int64_t start = offset_ns_.load();
    const std::int64_t deadline = timeout.count() > std::numeric_limits<std::int64_t>::max() - start
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : start + timeout.count();
    {
      std::lock_guard guard(waiters_mutex_);
      deadlines_.push_back(deadline);
    }
    bool held = ready();
    while (!held && offset_ns_.load() < deadline) {
      cv.wait_for(lock, std::chrono::milliseconds(1));
      held = ready();
    }
    {
      std::lock_guard guard(waiters_mutex_);
      deadlines_.erase(std::find(deadlines_.begin(), deadlines_.end(), deadline));
    }
    return held;
  }

  void advance(std::chrono::nanoseconds d) const { offset_ns_ += d.count(); }

  // Waits, on the real clock for at most `limit`, until at least `n` threads wait on this clock
  // and none of them is past its deadline (so each has seen the last move). False at the limit.
  bool wait_for_waiters(std::size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard guard(waiters_mutex_);
        const std::int64_t now = offset_ns_.load();
        if (deadlines_.size() >= n && std::all_of(deadlines_.begin(), deadlines_.end(),
                                                  [now](std::int64_t d) { return d > now; })) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  std::chrono::system_clock::time_point wall_start_;
  mutable std::atomic<std::int64_t> offset_ns_{1'000'000'000};
  mutable std::mutex waiters_mutex_;
  mutable std::vector<std::int64_t> deadlines_;
};

}  // namespace quonvel::base::testing
