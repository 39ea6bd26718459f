#include "base/link_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace quonvel::base {
namespace {

using namespace std::chrono_literals;
using Time = LinkPace::Time;

// The driver's side of a session: a stream whose peer acknowledges `rate` bytes a second while
// the stream holds anything, reported every 5 ms.
struct Link {
  std::shared_ptr<std::atomic<std::uint64_t>> queued =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  LinkPace pace{queued};
  Time now{};
  std::uint64_t acknowledged = 0;
  std::uint32_t rtt_ms = 20;

  // `seconds` of a busy stream delivering `rate` bytes a second; returns the largest bound seen.
  std::uint64_t run(double rate, std::chrono::milliseconds span, std::uint64_t in_stream = 1) {
    std::uint64_t highest = 0;
    for (auto t = 0ms; t < span; t += 5ms) {
      now += 5ms;
      acknowledged += static_cast<std::uint64_t>(rate * 0.005);
      pace.report(now, in_stream, acknowledged, rtt_ms);
      highest = std::max(highest, pace.bound());
    }
    return highest;
  }
};

// The bound settles at the rate times a round trip and the queue target, for a slow and a fast
// link alike, growing from the small start and never jumping more than twofold a sample.
TEST(LinkPace, TheBoundFollowsTheRateTheLinkDelivers) {
  struct Case {
    const char* name;
    double rate;  // bytes per second
  } cases[] = {{"1 Mbit/s", 125'000}, {"4 Mbit/s", 500'000}, {"32 Mbit/s", 4'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    EXPECT_EQ(link.pace.bound(), LinkPace::kInitialBound);
    std::uint64_t previous = link.pace.bound();
    for (int i = 0; i < 600; ++i) {
      link.run(c.rate, 5ms);
      EXPECT_LE(link.pace.bound(), previous * 2);
      EXPECT_GE(link.pace.bound() * 2, previous);
      previous = link.pace.bound();
    }
    const double wanted = c.rate * (link.rtt_ms + LinkPace::kQueueTarget.count()) / 1000.0;
    const double expected = std::max<double>(wanted, LinkPace::kMinBound);
    EXPECT_NEAR(static_cast<double>(link.pace.bound()), expected, expected * 0.25);
    EXPECT_NEAR(static_cast<double>(link.pace.figures().rate), c.rate, c.rate * 0.25);
    EXPECT_EQ(link.pace.figures().min_rtt_ms, link.rtt_ms);
  }
}

// A shaper's burst allowance (64 KB at once) does not let a flood in: the bound at most doubles
// on it, and comes back down to the real rate within a second.
TEST(LinkPace, ABurstAllowanceOrOneOddSampleMovesTheBoundLittle) {
  Link link;
  link.run(125'000, 3s);
  const std::uint64_t settled = link.pace.bound();
  link.acknowledged += 64'000;
  EXPECT_LE(link.run(125'000, 1s), settled * 2);
  EXPECT_NEAR(static_cast<double>(link.pace.bound()), static_cast<double>(settled), settled * 0.25);

  // One sample of nothing acknowledged (a stall of the peer) halves it at most.
  link.now += 300ms;
  link.pace.report(link.now, 1, link.acknowledged, link.rtt_ms);
  EXPECT_GE(link.pace.bound() * 2, settled);
}

// A stream that runs dry delivered what there was, not what the link can: such samples do not
// lower the bound, while a faster one still raises it.
TEST(LinkPace, AnIdleStreamDoesNotLowerTheBound) {
  Link link;
  link.run(500'000, 3s);
  const std::uint64_t settled = link.pace.bound();
  link.run(1'000, 3s, 0);
  EXPECT_EQ(link.pace.bound(), settled);
  link.run(4'000'000, 100ms, 0);
  EXPECT_GT(link.pace.bound(), settled);
}

// What waits ahead of a new message: the queue and the stream's unacknowledged bytes; room is
// what the bound leaves of it.
TEST(LinkPace, BacklogCountsTheQueueAndTheStream) {
  Link link;
  link.queued->store(3'000);
  link.pace.report(link.now, 5'000, 0, std::nullopt);
  EXPECT_EQ(link.pace.backlog(), 8'000u);
  EXPECT_EQ(link.pace.room(), LinkPace::kInitialBound - 8'000);
  link.queued->store(LinkPace::kInitialBound);
  EXPECT_EQ(link.pace.room(), 0u);
  EXPECT_EQ(link.pace.figures().backlog, LinkPace::kInitialBound + 5'000);
}

// A waiting sender is woken once, by the report that finds room, or at once when room came
// before it armed; an unarmed one never.
TEST(LinkPace, WakesAnArmedSenderOnceWhenThereIsRoom) {
  Link link;
  int woken = 0;
  int other = 0;
  const auto id = link.pace.add_waiter([&woken] { ++woken; });
  (void)link.pace.add_waiter([&other] { ++other; });
  link.pace.report(link.now, LinkPace::kInitialBound, 0, std::nullopt);
  link.pace.arm(id);
  link.pace.arm(id);
  EXPECT_EQ(woken, 0) << "no room yet";
  link.pace.report(link.now, LinkPace::kInitialBound, 0, std::nullopt);
  EXPECT_EQ(woken, 0);
  link.pace.report(link.now, 100, 0, std::nullopt);
  EXPECT_EQ(woken, 1);
  link.pace.report(link.now, 0, 0, std::nullopt);
  EXPECT_EQ(woken, 1) << "once per arming";
  link.pace.arm(id);
  EXPECT_EQ(woken, 2) << "room already there";
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace quonvel::base
