#pragma once
// Wakes a producer that paces itself on a byte counter as soon as the counter's consumer has
// taken it down to the producer's level. Without it a held producer looks again only at its
// next event or on a timer, and the room in between goes unused.
//
// The counter stays a plain atomic owned elsewhere (the session's queued bytes); the consumer
// reports each new amount through `drained`, which costs one atomic load while nobody waits.
// One waiter at a time: arming again replaces the earlier wake-up.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace quonvel::base {

class DrainWatch {
 public:
  DrainWatch() = default;
  DrainWatch(const DrainWatch&) = delete;
  DrainWatch& operator=(const DrainWatch&) = delete;

  // Calls `wake` once, as soon as `amount` is at most `level`: at once on this thread when it
  // already is, otherwise on the consumer's thread from the `drained` call that sees it.
  void arm(const std::atomic<std::uint64_t>& amount, std::uint64_t level,
           std::function<void()> wake);

  // The consumer, after taking from the counter: `amount` is what it holds now.
  void drained(std::uint64_t amount) {
    const std::uint64_t level = level_.load();
    if (level != kUnarmed && amount <= level) fire();
  }

 private:
  static constexpr std::uint64_t kUnarmed = std::numeric_limits<std::uint64_t>::max();
  void fire();

  // Written only under mutex_, together with wake_; read without it by `drained`.
  std::atomic<std::uint64_t> level_{kUnarmed};
  std::mutex mutex_;
  std::function<void()> wake_;
};

}  // namespace quonvel::base
