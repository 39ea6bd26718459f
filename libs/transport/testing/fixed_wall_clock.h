#pragma once
// A clock whose steady time is real (socket waits need real time) but whose wall time is fixed,
// so trace lines with time stamps can be compared as text.

#include <chrono>
#include <thread>

#include "base/clock.h"

namespace quonvel::transport::testing {

class FixedWallClock final : public base::Clock {
 public:
  explicit FixedWallClock(std::chrono::system_clock::time_point wall) : wall_(wall) {}
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override { return wall_; }
  void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }

 private:
  std::chrono::system_clock::time_point wall_;
};

}  // namespace quonvel::transport::testing
