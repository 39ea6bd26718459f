#include "base/drain_watch.h"

#include <utility>

namespace quonvel::base {

void DrainWatch::arm(const std::atomic<std::uint64_t>& amount, std::uint64_t level,
                     std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    level_.store(level);
  }
  // The level is published before the amount is read, and the consumer reads the level after
  // lowering the amount: one of the two sides sees the other, so a drain is never missed.
  if (amount.load() <= level) fire();
}

void DrainWatch::fire() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (level_.exchange(kUnarmed) == kUnarmed) return;  // the other side was first
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake();
}

}  // namespace quonvel::base
