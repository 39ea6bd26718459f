// The shaped link: its queue's arithmetic on given times, and the relay carrying datagrams both
// ways through real sockets.

#include "testnet/shaped_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace quonvel::testnet {
namespace {

using namespace std::chrono_literals;
using Time = ShapedQueue::Time;

// 1 Mbit/s is 125 bytes per millisecond; a 1000-byte datagram takes 8 ms of the link.
LinkShape megabit(std::uint64_t queue_bytes, std::uint64_t burst_bytes,
                  std::chrono::milliseconds delay = 0ms) {
  LinkShape s;
  s.bits_per_second = 1'000'000;
  s.queue_bytes = queue_bytes;
  s.burst_bytes = burst_bytes;
  s.delay = delay;
  return s;
}

ShapedQueue::Bytes datagram(std::size_t size, std::uint8_t tag) {
  return ShapedQueue::Bytes(size, tag);
}

TEST(LinkShape, QueueAndBucketFollowTheRate) {
  struct Case {
    std::uint64_t kbit, queue_ms;
    std::uint64_t queue_bytes, burst_bytes;
  };
  const Case cases[] = {
      {1000, 500, 62'500, 4096},         // the bucket never below two datagrams
      {32'000, 500, 2'000'000, 40'000},  // 10 ms of the rate
      {1000, 0, 4096, 4096},             // a queue of nothing still takes a datagram
  };
  for (const Case& c : cases) {
    const LinkShape s = LinkShape::of(c.kbit, c.queue_ms, 20);
    EXPECT_EQ(s.bits_per_second, c.kbit * 1000) << c.kbit;
    EXPECT_EQ(s.queue_bytes, c.queue_bytes) << c.kbit << " " << c.queue_ms;
    EXPECT_EQ(s.burst_bytes, c.burst_bytes) << c.kbit;
    EXPECT_EQ(s.delay, 20ms);
  }
}

// Ten datagrams of 1000 bytes arrive together on an idle link with a 2000-byte bucket: the
// first two leave at once, then one every 8 ms, each no earlier and in order.
TEST(ShapedQueue, LetsDatagramsOutAtTheRateAfterTheBurst) {
  ShapedQueue q(megabit(100'000, 2000));
  const Time t0 = Time() + 1h;
  for (std::uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(q.push(datagram(1000, i), t0));
  EXPECT_EQ(q.next_due(), t0);
  auto order_of = [](std::vector<ShapedQueue::Bytes> out) {
    std::vector<std::uint8_t> tags;
    for (auto& d : out) tags.push_back(d[0]);
    return tags;
  };
  std::vector<std::uint8_t> order = order_of(q.take_due(t0));
  EXPECT_EQ(order.size(), 2u);
  for (int k = 2; k < 10; ++k) {
    // Datagram k (from 0) leaves when the bucket has refilled (k - 1) * 1000 bytes.
    const Time leaves = t0 + std::chrono::milliseconds(8 * (k - 1));
    ASSERT_EQ(q.next_due(), leaves) << k;
    EXPECT_TRUE(q.take_due(leaves - 1us).empty()) << k;
    for (std::uint8_t tag : order_of(q.take_due(leaves))) order.push_back(tag);
    EXPECT_EQ(order.size(), static_cast<std::size_t>(k + 1));
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(q.passed(), 10u);
  EXPECT_EQ(q.waiting_bytes(), 0u);
  EXPECT_FALSE(q.next_due());
}

// Over a long run at twice the rate, what passes is the rate's worth plus the bucket, never
// more, and the rest is dropped at the queue rather than held without bound.
TEST(ShapedQueue, PassesTheRateAndDropsTheExcessAtTheQueue) {
  ShapedQueue q(megabit(10'000, 4000));
  const Time t0 = Time() + 1h;
  std::uint64_t offered = 0, passed_bytes = 0;
  // 1000 bytes every 4 ms for 10 s: 2 Mbit/s offered to a 1 Mbit/s link.
  for (int ms = 0; ms < 10'000; ms += 4) {
    const Time now = t0 + std::chrono::milliseconds(ms);
    for (auto& d : q.take_due(now)) passed_bytes += d.size();
    (void)q.push(datagram(1000, 0), now);
    offered += 1000;
    EXPECT_LE(q.waiting_bytes(), 10'000u);
  }
  for (auto& d : q.take_due(t0 + 10s)) passed_bytes += d.size();
  // 10 s at 125,000 bytes a second, plus the full bucket at the start.
  EXPECT_LE(passed_bytes, 1'250'000u + 4000u);
  EXPECT_GE(passed_bytes, 1'250'000u - 2000u);
  EXPECT_EQ(q.passed() + q.dropped() + q.waiting_bytes() / 1000, offered / 1000);
  EXPECT_GT(q.dropped(), 1000u);
}

// A burst meets a full bucket and a queue of 10 datagrams: the bucket's four go, ten wait, the
// other six are dropped; a datagram arriving once the queue has drained is taken again.
TEST(ShapedQueue, DropsWhatTheQueueCannotHold) {
  ShapedQueue q(megabit(10'000, 4000));
  const Time t0 = Time() + 1h;
  int taken = 0;
  for (int i = 0; i < 20; ++i) taken += q.push(datagram(1000, 0), t0) ? 1 : 0;
  EXPECT_EQ(taken, 14);
  EXPECT_EQ(q.dropped(), 6u);
  EXPECT_EQ(q.waiting_bytes(), 10'000u);
  EXPECT_EQ(q.take_due(t0).size(), 4u);
  // Ten datagrams at 8 ms each have left by 80 ms.
  EXPECT_EQ(q.take_due(t0 + 80ms).size(), 10u);
  EXPECT_TRUE(q.push(datagram(1000, 0), t0 + 80ms));
}

// The delay holds every datagram the same time after the bucket let it go; a datagram larger
// than the bucket still passes when the bucket is full.
TEST(ShapedQueue, HoldsEachDatagramForTheDelay) {
  ShapedQueue q(megabit(100'000, 2000, 30ms));
  const Time t0 = Time() + 1h;
  ASSERT_TRUE(q.push(datagram(1000, 1), t0));
  ASSERT_TRUE(q.push(datagram(5000, 2), t0));  // larger than the bucket
  EXPECT_EQ(q.next_due(), t0 + 30ms);
  EXPECT_TRUE(q.take_due(t0 + 29ms).empty());
  auto first = q.take_due(t0 + 30ms);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0], 1);
  // The bucket had 1000 bytes left and fills to its 2000 in 8 ms: 38 ms after arriving.
  EXPECT_EQ(q.next_due(), t0 + 38ms);
  auto second = q.take_due(t0 + 38ms);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].size(), 5000u);
}

// Real sockets: end A's sender is learned, B's peer is given. A burst from A beyond the queue
// reaches B in part, no faster than the rate allows; B's answers come back to A's sender.
TEST(ShapedLink, CarriesBothWaysAtTheShapedRate) {
  const auto loopback = boost::asio::ip::address_v4::loopback();
  auto viewer = transport::UdpSocket::bind(transport::Endpoint(loopback, 0));
  auto far = transport::UdpSocket::bind(transport::Endpoint(loopback, 0));
  ASSERT_TRUE(viewer && far);
  // 800 kbit/s: 100,000 bytes a second; the queue holds 20 datagrams of 1000 bytes.
  LinkShape shape = LinkShape::of(800, 200, 0);
  auto link = ShapedLink::start(shape, {loopback, 0, std::nullopt, far->local_endpoint().value()});
  ASSERT_TRUE(link) << link.error().message();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint8_t> block(1000, 0x5A);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(viewer->send_to(block, (*link)->a_addr()));

  std::array<std::uint8_t, 2048> buf{};
  int got = 0;
  std::optional<transport::Endpoint> from;
  for (;;) {
    auto d = far->recv_from(buf, 1s);
    if (!d || !*d) break;
    ++got;
    from = (*d)->from;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 1.0;
  // The bucket's 4 and the queue's 20 at most; some of the rest left while the burst came.
  EXPECT_GE(got, 24);
  EXPECT_LT(got, 100);
  // No faster than the rate after the bucket (loaded machines only make it slower).
  EXPECT_GE(seconds, (got - 5) * 1000 / 100'000.0 * 0.95) << got;
  const ShapedLink::Counts toward_b = (*link)->toward_b();
  EXPECT_EQ(toward_b.passed, static_cast<std::uint64_t>(got));
  EXPECT_EQ(toward_b.passed + toward_b.dropped, 100u);

  ASSERT_TRUE(from);
  EXPECT_TRUE(transport::same_endpoint(*from, (*link)->b_addr()));
  ASSERT_TRUE(far->send_to(std::string_view("answer"), (*link)->b_addr()));
  auto back = viewer->recv_from(buf, 5s);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 6), "answer");
  EXPECT_TRUE(transport::same_endpoint((*back)->from, (*link)->a_addr()));
  EXPECT_EQ((*link)->toward_a().passed, 1u);
}

// An outage drops everything both ways, what arrives during it and what was still queued when it
// began, then the link carries on as before.
TEST(ShapedLink, AnOutageDropsEverythingBothWaysForItsLength) {
  const auto loopback = boost::asio::ip::address_v4::loopback();
  auto viewer = transport::UdpSocket::bind(transport::Endpoint(loopback, 0));
  auto far = transport::UdpSocket::bind(transport::Endpoint(loopback, 0));
  ASSERT_TRUE(viewer && far);
  // 80 kbit/s: past the bucket's few, a 1000-byte datagram takes 100 ms to leave.
  auto link = ShapedLink::start(LinkShape::of(80, 1000, 0),
                                {loopback, 0, std::nullopt, far->local_endpoint().value()});
  ASSERT_TRUE(link) << link.error().message();
  std::array<std::uint8_t, 2048> buf{};
  // What arrives within `wait`, and then as long as datagrams keep coming 200 ms apart.
  auto received = [&buf](transport::UdpSocket& socket, std::chrono::milliseconds wait) {
    int n = 0;
    for (auto d = socket.recv_from(buf, wait); d && *d; d = socket.recv_from(buf, 200ms)) ++n;
    return n;
  };
  // The far end is learned from a first datagram.
  ASSERT_TRUE(viewer->send_to(std::string_view("hello"), (*link)->a_addr()));
  int far_got = received(*far, 2s);
  ASSERT_EQ(far_got, 1);

  const std::vector<std::uint8_t> block(1000, 0x5A);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(viewer->send_to(block, (*link)->a_addr()));
  std::this_thread::sleep_for(50ms);
  (*link)->cut_for(1500ms);
  const auto cut_at = std::chrono::steady_clock::now();
  far_got += received(*far, 0ms);  // what left before
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(viewer->send_to(block, (*link)->a_addr()));
    ASSERT_TRUE(far->send_to(block, (*link)->b_addr()));
  }
  EXPECT_EQ(received(*far, 500ms), 0) << "the queued and the new datagrams alike";
  EXPECT_EQ(received(*viewer, 100ms), 0);
  ASSERT_LT(std::chrono::steady_clock::now() - cut_at, 1500ms) << "too slow to tell";
  std::this_thread::sleep_until(cut_at + 1600ms);
  ASSERT_TRUE(viewer->send_to(std::string_view("after"), (*link)->a_addr()));
  ASSERT_TRUE(far->send_to(std::string_view("after"), (*link)->b_addr()));
  EXPECT_EQ(received(*far, 2s), 1);
  EXPECT_EQ(received(*viewer, 2s), 1);
  ++far_got;
  const ShapedLink::Counts up = (*link)->toward_b();
  const ShapedLink::Counts down = (*link)->toward_a();
  EXPECT_LT(far_got, 1 + 8 + 1) << "some of the 8 were still queued when it began";
  EXPECT_EQ(up.passed, static_cast<std::uint64_t>(far_got));
  EXPECT_EQ(up.cut, 1u + 8u + 3u + 1u - up.passed);
  EXPECT_EQ(up.dropped, up.cut) << "the queue held them all";
  EXPECT_EQ(down.cut, 3u);
  EXPECT_EQ(down.passed, 1u);
}

// A one-way outage drops only what goes its way: the other way carries on meanwhile, and its
// way carries on once it is over.
TEST(ShapedLink, AOneWayOutageDropsOnlyItsWay) {
  const auto loopback = boost::asio::ip::address_v4::loopback();
  std::array<std::uint8_t, 2048> buf{};
  for (const auto ways : {ShapedLink::Ways::TowardB, ShapedLink::Ways::TowardA}) {
    SCOPED_TRACE(ways == ShapedLink::Ways::TowardB ? "towards B" : "towards A");
    auto viewer = transport::UdpSocket::bind(transport::Endpoint(loopback, 0));
    auto far = transport::UdpSocket::bind(transport::Endpoint(loopback, 0));
    ASSERT_TRUE(viewer && far);
    auto link = ShapedLink::start(LinkShape::of(8000, 100, 0),
                                  {loopback, 0, std::nullopt, far->local_endpoint().value()});
    ASSERT_TRUE(link) << link.error().message();
    ASSERT_TRUE(viewer->send_to(std::string_view("hello"), (*link)->a_addr()));
    auto first = far->recv_from(buf, 2s);
    ASSERT_TRUE(first && *first);

    (*link)->cut_for(1000ms, ways);
    const auto cut_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(viewer->send_to(std::string_view("up"), (*link)->a_addr()));
    ASSERT_TRUE(far->send_to(std::string_view("down"), (*link)->b_addr()));
    transport::UdpSocket& open_side = ways == ShapedLink::Ways::TowardB ? *viewer : *far;
    transport::UdpSocket& cut_side = ways == ShapedLink::Ways::TowardB ? *far : *viewer;
    auto through = open_side.recv_from(buf, 2s);
    ASSERT_TRUE(through && *through) << "the other way carries on during the outage";
    auto lost = cut_side.recv_from(buf, 300ms);
    EXPECT_TRUE(lost && !*lost) << "its way is cut";
    ASSERT_LT(std::chrono::steady_clock::now() - cut_at, 1000ms) << "too slow to tell";
    std::this_thread::sleep_until(cut_at + 1100ms);
    ASSERT_TRUE(viewer->send_to(std::string_view("up"), (*link)->a_addr()));
    ASSERT_TRUE(far->send_to(std::string_view("down"), (*link)->b_addr()));
    auto after = cut_side.recv_from(buf, 2s);
    EXPECT_TRUE(after && *after) << "its way carries on after it";
    auto still = open_side.recv_from(buf, 2s);
    EXPECT_TRUE(still && *still);
    const ShapedLink::Counts cut_way =
        ways == ShapedLink::Ways::TowardB ? (*link)->toward_b() : (*link)->toward_a();
    const ShapedLink::Counts open_way =
        ways == ShapedLink::Ways::TowardB ? (*link)->toward_a() : (*link)->toward_b();
    EXPECT_EQ(cut_way.cut, 1u);
    EXPECT_EQ(open_way.cut, 0u);
    EXPECT_EQ(open_way.passed, ways == ShapedLink::Ways::TowardB ? 2u : 3u);
  }
}

}  // namespace
}  // namespace quonvel::testnet
