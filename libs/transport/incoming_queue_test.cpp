#include "transport/incoming_queue.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <latch>
#include <thread>

#include "transport/kcp_driver.h"
#include "transport/relay.h"
#include "transport/testing/loopback.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

using testing::bind_loopback;

TEST(IncomingQueue, OneMessageAlwaysPassesAndTakingFromAFullQueueWakesTheDriver) {
  auto wakeup = KcpWakeup::create();
  ASSERT_TRUE(wakeup);
  auto [feed, queue] = make_incoming_queue(100, *wakeup);
  EXPECT_GT(feed.room(), 0u);
  ASSERT_TRUE(feed.push(Bytes(500, 1)));  // larger than the whole limit, still taken
  EXPECT_EQ(feed.room(), 0u);
  EXPECT_EQ(queue.probe().waiting_bytes(), 500u);

  pollfd pfd{(*wakeup)->fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 0);
  auto got = queue.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value->size(), 500u);
  EXPECT_GT(feed.room(), 0u);
  EXPECT_EQ(::poll(&pfd, 1, 0), 1) << "the driver was not woken";

  feed.reset();
  EXPECT_EQ(queue.recv_timeout(1s).status, base::RecvStatus::Disconnected);
  EXPECT_EQ(queue.recv(), std::nullopt);
}

TEST(IncomingQueue, AClosedReceiverIsSeenByTheFeed) {
  auto [feed, queue] = make_incoming_queue(100);
  ASSERT_TRUE(feed.push(Bytes(10, 1)));
  queue.close();
  EXPECT_TRUE(feed.receiver_gone());
  EXPECT_EQ(feed.room(), 0u);
  EXPECT_FALSE(feed.push(Bytes(1, 1)));
}

// The driver hands over what one pass completed in one batch: the messages arrive in order,
// count against the limit together (the last may go past it, as a single message may) and the
// batch is left empty for the next pass.
TEST(IncomingQueue, ABatchArrivesInOrderAndCountsAgainstTheLimit) {
  auto [feed, queue] = make_incoming_queue(100);
  EXPECT_EQ(feed.room(), 100u);
  ASSERT_TRUE(feed.push(Bytes(30, 1)));
  EXPECT_EQ(feed.room(), 70u);

  std::vector<Bytes> batch = {Bytes(40, 2), Bytes(50, 3)};
  ASSERT_TRUE(feed.push_all(batch));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(feed.room(), 0u);
  EXPECT_EQ(queue.probe().waiting_bytes(), 120u);
  EXPECT_EQ(queue.probe().peak_bytes(), 120u);
  EXPECT_EQ(queue.probe().pushed(), 3u);

  for (std::uint8_t fill : {1, 2, 3}) {
    auto got = queue.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got.value->front(), fill);
  }
  EXPECT_EQ(feed.room(), 100u);

  queue.close();
  EXPECT_EQ(feed.room(), 0u);
  batch = {Bytes(1, 4)};
  EXPECT_FALSE(feed.push_all(batch));
}

Bytes numbered_bytes(std::uint32_t i, std::size_t size) {
  Bytes m(size);
  for (std::size_t k = 0; k < size; ++k) m[k] = static_cast<std::uint8_t>(i * 31 + k);
  m[0] = static_cast<std::uint8_t>(i >> 8);
  m[1] = static_cast<std::uint8_t>(i);
  return m;
}

KcpSession start_session(UdpSocket socket, Endpoint peer) {
  KcpConnection c;
  c.socket = std::move(socket);
  c.peer_addr = peer;
  c.path_label = "PUNCH";
  auto session = start_kcp_driver(std::move(c));
  EXPECT_TRUE(session) << session.error().message();
  return std::move(*session);
}

// A receive side that stops taking holds the sender back through KCP's window: the waiting
// bytes stay bounded, nothing is lost, and the stream resumes at once when it takes again.
TEST(IncomingQueue, AStalledReceiverHoldsThePeerBackWithoutLosingAnything) {
  UdpSocket sa = bind_loopback();
  UdpSocket sb = bind_loopback();
  const Endpoint a_addr = sa.local_endpoint().value();
  const Endpoint b_addr = sb.local_endpoint().value();
  KcpSession peer = start_session(std::move(sa), b_addr);
  KcpSession viewer = start_session(std::move(sb), a_addr);
  IncomingProbe probe = viewer.incoming.probe();

  constexpr std::uint32_t kCount = 256;
  constexpr std::size_t kSize = 256 * 1024;  // 64 MiB in all
  std::latch release(1);
  std::uint32_t received = 0;
  bool intact = true;
  std::thread receiver([&] {
    auto first = viewer.incoming.recv_timeout(10s);
    ASSERT_TRUE(first);
    intact = intact && *first.value == numbered_bytes(0, kSize);
    received = 1;
    release.wait();  // the stalled decoder
    while (received < kCount) {
      auto m = viewer.incoming.recv_timeout(10s);
      if (!m) break;
      intact = intact && *m.value == numbered_bytes(received, kSize);
      ++received;
    }
  });

  for (std::uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(queue_datagram(peer.outbound, numbered_bytes(i, kSize)), QueueStatus::Queued);
  }
  // Let the stream run into the limit and stay there.
  const auto stall_end = SteadyClock::now() + 3s;
  while (SteadyClock::now() < stall_end) {
    EXPECT_LE(probe.waiting_bytes(), INCOMING_QUEUE_LIMIT + kSize);
    std::this_thread::sleep_for(20ms);
  }
  const std::uint64_t queued_at_release = probe.pushed();
  EXPECT_LT(queued_at_release, kCount) << "the peer was not held back";
  EXPECT_GT(peer.outbound.queued->load(), 0u) << "the peer's queue should still hold messages";

  const auto released = SteadyClock::now();
  release.count_down();
  // The driver takes from KCP again as soon as room opens: the first message that was still
  // held back reaches the queue at once, not after KCP's window probe (7 s).
  while (probe.pushed() <= queued_at_release && SteadyClock::now() - released < 10s) {
    std::this_thread::yield();
  }
  const auto resumed = SteadyClock::now() - released;
  EXPECT_LT(resumed, 100ms) << "the first message held back at the release came late";
  // Messages a few places further on were still with the peer, stopped by the closed window:
  // they come as soon as the window update reaches it, not after a window probe.
  while (probe.pushed() <= queued_at_release + 4 && SteadyClock::now() - released < 10s) {
    std::this_thread::yield();
  }
  const auto reopened = SteadyClock::now() - released;
  EXPECT_LT(reopened, 1s) << "the peer waited for a window probe";
  receiver.join();
  EXPECT_EQ(received, kCount);
  EXPECT_TRUE(intact);
  EXPECT_LE(probe.peak_bytes(), INCOMING_QUEUE_LIMIT + kSize);
  peer.stop->store(true);
  viewer.stop->store(true);
}

class DriverRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bridge = start_relay_bridge(bind_loopback(), fake_relay_.local_endpoint().value(),
                                     relay_id_from_slice("s3ss10n-key"), stop_);
    ASSERT_TRUE(bridge.has_value());
    bridge_ = std::move(*bridge);
    ASSERT_FALSE(bridge_.pumps->wait_stopped(20ms));
  }
  void TearDown() override {
    stop_->store(true);
    if (bridge_.pumps) bridge_.pumps->wait_stopped(2s);
  }

  UdpSocket fake_relay_ = bind_loopback();
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  RelayBridge bridge_;
};

// One stop of the session ends its driver and the relay pumps with it.
TEST_F(DriverRelayTest, StoppingTheDriverEndsTheRelayPumps) {
  KcpConnection c;
  c.socket = std::move(bridge_.local_socket);
  c.peer_addr = bridge_.bridge_addr;
  c.relayed = true;
  c.relay_stop = stop_;
  auto session = start_kcp_driver(std::move(c));
  ASSERT_TRUE(session);
  ASSERT_FALSE(bridge_.pumps->wait_stopped(50ms));
  session->stop->store(true);
  // The pumps look at the flag at least every 200 ms.
  EXPECT_TRUE(bridge_.pumps->wait_stopped(500ms));
  EXPECT_TRUE(stop_->load());
}

TEST_F(DriverRelayTest, ADriverThatCannotStartEndsTheRelayPumps) {
  KcpConnection c;  // no socket
  c.peer_addr = bridge_.bridge_addr;
  c.relayed = true;
  c.relay_stop = stop_;
  EXPECT_FALSE(start_kcp_driver(std::move(c)));
  EXPECT_TRUE(bridge_.pumps->wait_stopped(500ms));
}

}  // namespace
}  // namespace quonvel::transport
