#pragma once
// A clock that moves only when told to (or when someone sleeps on it). Thread-safe.

#include <atomic>
#include <chrono>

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

  void advance(std::chrono::nanoseconds d) const { offset_ns_ += d.count(); }

 private:
  std::chrono::system_clock::time_point wall_start_;
  mutable std::atomic<std::int64_t> offset_ns_{1'000'000'000};
};

}  // namespace quonvel::base::testing
