#include "protocol/relay_quota.h"

#include <gtest/gtest.h>

#include <barrier>
#include <random>
#include <thread>
#include <vector>

namespace quonvel::protocol {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

TEST(FormatByteSize, Table) {
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0KB"},
      {1, "1KB"},
      {1024, "1KB"},
      {1025, "2KB"},
      {5200, "6KB"},
      {MiB - 1, "1024KB"},
      {MiB, "1MB"},
      {MiB + 1, "2MB"},
      {RELAY_TRANSFER_LIMIT, "200MB"},
      {GiB - 1, "1024MB"},
      {GiB, "1GB"},
      {GiB + GiB / 2, "1.5GB"},
      {2 * GiB, "2GB"},
      {GiB + GiB / 100, "1GB"},  // 1.01 shows as one decimal, which is whole
      {UINT64_MAX, "17179869184GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_byte_size(c.n), c.text) << c.n;
}

TEST(RelayQuota, DirectPathNeverCounts) {
  RelayQuota q(false);
  EXPECT_EQ(reserve_relay_quota(q, UINT64_MAX), 0u);
  EXPECT_EQ(reserve_relay_quota(q, RELAY_TRANSFER_LIMIT + 1), 0u);
  EXPECT_EQ(q.used.load(), 0u);
}

TEST(RelayQuota, LimitSaturationAndRelease) {
  RelayQuota q(true);
  EXPECT_EQ(reserve_relay_quota(q, RELAY_TRANSFER_LIMIT), RELAY_TRANSFER_LIMIT);
  auto refused = reserve_relay_quota(q, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (RelayQuotaRefused{1, RELAY_TRANSFER_LIMIT}));

  release_relay_quota(q, RELAY_TRANSFER_LIMIT);
  EXPECT_EQ(q.used.load(), 0u);
  EXPECT_EQ(reserve_relay_quota(q, 10), 10u);
  // A huge request must not wrap around to a small sum.
  auto huge = reserve_relay_quota(q, UINT64_MAX);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().used, 10u);
  EXPECT_EQ(q.used.load(), 10u);

  release_relay_quota(q, 0);
  EXPECT_EQ(q.used.load(), 10u);
  release_relay_quota(q, 11);
  EXPECT_EQ(q.used.load(), 0u) << "releasing more than used stops at 0";
}

TEST(RelayQuota, RefusalText) {
  EXPECT_EQ(relay_quota_message(150 * MiB, 100 * MiB),
            "서버 경유(릴레이) 연결에서는 파일 전송이 세션당 200MB까지입니다. 이번 150MB — 남은 양 "
            "100MB. 직결로 연결되면 제한이 없습니다.");
  EXPECT_EQ(relay_quota_message(5200, RELAY_TRANSFER_LIMIT + 1),
            "서버 경유(릴레이) 연결에서는 파일 전송이 세션당 200MB까지입니다. 이번 6KB — 남은 양 "
            "0KB. 직결로 연결되면 제한이 없습니다.");
}

TEST(RelayQuota, EightThreadsNeverExceedTheLimit) {
  constexpr int kThreads = 8;
  RelayQuota q(true);
  std::atomic<std::uint64_t> outstanding{0};
  std::atomic<bool> exceeded{false};
  std::atomic<int> refusals{0};
  // All threads start together, and each holds its first three transfers until every thread
  // has asked for its own: 24 x 30 MiB is more than the limit, so the limit is reached however
  // the threads are scheduled (one thread alone never holds more than 3 x 60 MiB).
  std::barrier start(kThreads);
  std::barrier pressed(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937_64 rng(t);
        std::uniform_int_distribution<std::uint64_t> size(1, 60 * MiB);
        std::vector<std::uint64_t> held;
        auto reserve = [&](std::uint64_t n) {
          auto r = reserve_relay_quota(q, n);
          if (!r) {
            refusals.fetch_add(1);
            return;
          }
          if (outstanding.fetch_add(*r) + *r > RELAY_TRANSFER_LIMIT) exceeded = true;
          held.push_back(*r);
        };
        auto release_oldest = [&] {
          outstanding.fetch_sub(held.front());
          release_relay_quota(q, held.front());
          held.erase(held.begin());
        };
        start.arrive_and_wait();
        for (int i = 0; i < 3; ++i) reserve(30 * MiB);
        pressed.arrive_and_wait();
        // Then each keeps up to three transfers at once, so together they press on the limit.
        for (int i = 0; i < 5000; ++i) {
          while (held.size() >= 3) release_oldest();
          reserve(size(rng));
        }
        while (!held.empty()) release_oldest();
      });
    }
  }
  EXPECT_FALSE(exceeded.load());
  EXPECT_GE(refusals.load(), kThreads * 3 - static_cast<int>(RELAY_TRANSFER_LIMIT / (30 * MiB)));
  EXPECT_EQ(q.used.load(), 0u);
}

}  // namespace
}  // namespace quonvel::protocol
