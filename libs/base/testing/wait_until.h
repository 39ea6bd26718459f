#pragma once
// Waiting in tests for something another thread does, on the real clock.

#include <chrono>
#include <thread>

namespace quonvel::base::testing {

// Looks at `done` every 2 ms until it holds or `limit` has passed; true when it held.
template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quonvel::base::testing
