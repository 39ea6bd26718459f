#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/wait_until.h"

namespace quonvel::base {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderFromManySenders) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
    });
  }
  tx.reset();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    int t = *v / 1000;
    EXPECT_GT(*v, last[t]);  // per-sender order is kept
    last[t] = *v;
    ++count;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(count, 4000);
}

// A chain of threads, each forwarding into the next channel, ends link by link once the first
// sender is dropped: the way session threads end when their input disconnects.
TEST(Channel, DisconnectCascadesThroughForwardingThreads) {
  auto first = make_channel<std::string>();
  auto second = make_channel<std::string>();
  auto third = make_channel<std::string>();
  std::thread a([rx = std::move(first.receiver), tx = std::move(second.sender)]() mutable {
    while (auto v = rx.recv()) tx.send(*v + "a");
  });
  std::thread b([rx = std::move(second.receiver), tx = std::move(third.sender)]() mutable {
    while (auto v = rx.recv()) tx.send(*v + "b");
  });
  first.sender.send("x");
  first.sender.reset();
  EXPECT_EQ(third.receiver.recv(), "xab");
  EXPECT_EQ(third.receiver.recv(), std::nullopt);
  EXPECT_EQ(third.receiver.try_recv().status, RecvStatus::Disconnected);
  a.join();
  b.join();
}

TEST(Channel, TryRecvTellsEmptyFromDisconnected) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  EXPECT_EQ(rx.recv_timeout(5ms).status, RecvStatus::Empty);
  tx.send(7);
  auto copy = tx;
  tx.reset();
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, RecvStatus::Value);
  EXPECT_EQ(*got.value, 7);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);  // one sender still alive
  copy.reset();
  EXPECT_EQ(rx.recv_timeout(1s).status, RecvStatus::Disconnected);
}

// A clocked receive ends on the clock's time, not the real one: it waits through any real delay
// until the fake clock reaches its deadline, and a value or the last sender's end wakes it with
// the clock standing still.
TEST(Channel, AClockedReceiveTimesOutOnlyWhenTheClockPassesItsDeadline) {
  testing::FakeClock clock;
  auto [tx, rx] = make_channel<int>();
  std::atomic<int> results{0};
  std::vector<RecvStatus> seen;
  std::thread reader([&, &rx = rx] {
    for (int i = 0; i < 3; ++i) {
      seen.push_back(rx.recv_timeout(80ms, clock).status);
      ++results;
    }
  });

  EXPECT_TRUE(clock.wait_for_waiters(1));
  clock.advance(79ms);
  EXPECT_TRUE(clock.wait_for_waiters(1));
  std::this_thread::sleep_for(30ms);  // real time passing changes nothing
  EXPECT_EQ(results.load(), 0);
  clock.advance(1ms);
  EXPECT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(results.load(), 1);

  const auto before = clock.steady_now();
  tx.send(5);
  EXPECT_TRUE(testing::wait_until([&] { return results.load() == 2; }));
  tx.reset();
  reader.join();
  EXPECT_EQ(clock.steady_now(), before);
  EXPECT_EQ(seen, (std::vector<RecvStatus>{RecvStatus::Empty, RecvStatus::Value,
                                           RecvStatus::Disconnected}));
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  EXPECT_EQ(tx.try_send(1), SendStatus::Closed);
}

TEST(BoundedChannel, TrySendTellsFullFromClosed) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);
  EXPECT_EQ(*rx.recv(), 1);
  EXPECT_EQ(tx.try_send(3), SendStatus::Ok);
  rx.close();
  EXPECT_EQ(tx.try_send(4), SendStatus::Closed);
}

TEST(BoundedChannel, BlockedSenderWakesWhenReceiverCloses) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<int> result{-1};
  std::thread t([&, tx = tx]() mutable { result = tx.send(2) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);  // still blocked: the channel is full
  rx.close();
  t.join();
  EXPECT_EQ(result.load(), 0);
}

// A nudge ends one wait without a value, the waits after it sleep again, and a nudge that
// comes before the wait is not lost; a nudger outliving the channel does nothing.
TEST(Channel, ANudgeEndsOneWaitWithoutAValue) {
  std::function<void()> nudge;
  {
    auto [tx, rx] = make_channel<int>();
    nudge = rx.nudger();
    nudge();  // before the wait
    EXPECT_EQ(rx.recv_or_nudge().status, RecvStatus::Empty);
    EXPECT_EQ(rx.recv_timeout(20ms).status, RecvStatus::Empty) << "timed out, not nudged";
    std::thread later([&] {
      std::this_thread::sleep_for(50ms);
      nudge();
    });
    EXPECT_EQ(rx.recv_or_nudge().status, RecvStatus::Empty);
    later.join();
    ASSERT_TRUE(tx.send(7));
    auto got = rx.recv_or_nudge();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, 7);
    tx.reset();
    EXPECT_EQ(rx.recv_or_nudge().status, RecvStatus::Disconnected);
  }
  nudge();
}

}  // namespace
}  // namespace quonvel::base
