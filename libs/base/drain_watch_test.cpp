#include "base/drain_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quonvel::base {
namespace {

TEST(DrainWatch, WakesOnceWhenTheAmountIsDownToTheLevel) {
  std::atomic<std::uint64_t> amount{100};
  DrainWatch watch;
  int first = 0;
  int second = 0;

  watch.drained(0);  // nobody waits: nothing to wake
  watch.arm(amount, 40, [&] { ++first; });
  watch.drained(41);
  EXPECT_EQ(first, 0) << "above the level";
  watch.drained(40);
  EXPECT_EQ(first, 1) << "at the level";
  watch.drained(0);
  EXPECT_EQ(first, 1) << "a wake-up is used once";

  // Arming again replaces the earlier wake-up; an amount already down wakes on the arming call.
  watch.arm(amount, 40, [&] { ++first; });
  watch.arm(amount, 40, [&] { ++second; });
  watch.drained(10);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  amount = 40;
  watch.arm(amount, 40, [&] { ++second; });
  EXPECT_EQ(second, 2);
  watch.drained(0);
  EXPECT_EQ(second, 2);
}

// The consumer drains while the producer arms, over and over: the producer must be woken every
// time, whichever of the two comes first.
TEST(DrainWatch, NoDrainIsMissedWhileArmingRacesTheConsumer) {
  constexpr int kRounds = 3'000;
  std::atomic<std::uint64_t> amount{0};
  std::atomic<int> round{0};
  std::atomic<int> woken{0};
  DrainWatch watch;
  std::thread consumer([&] {
    for (int r = 1; r <= kRounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      amount.fetch_sub(1);
      watch.drained(amount.load());
    }
  });
  bool all = true;
  for (int r = 1; r <= kRounds && all; ++r) {
    amount.fetch_add(1);
    round.store(r);
    watch.arm(amount, 0, [&] { woken.fetch_add(1); });
    // Yields rather than sleeping: most rounds end within microseconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (woken.load() != r && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    all = woken.load() == r;
  }
  if (!all) round.store(kRounds);  // let the consumer finish
  consumer.join();
  EXPECT_TRUE(all) << "missed a drain after " << woken.load() << " wake-ups";
}

}  // namespace
}  // namespace quonvel::base
