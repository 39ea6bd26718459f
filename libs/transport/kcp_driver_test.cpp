#include "transport/kcp_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "base/testing/thread_names.h"
#include "transport/testing/loopback.h"
#include "transport/testing/lossy_link.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

using testing::bind_loopback;

KcpSession start(UdpSocket socket, Endpoint peer) {
  KcpConnection c;
  c.socket = std::move(socket);
  c.peer_addr = peer;
  c.key = "k";
  c.path_label = "PUNCH";
  auto session = start_kcp_driver(std::move(c));
  EXPECT_TRUE(session) << session.error().message();
  return std::move(*session);
}

// Message i of a test run: its index in the first 4 bytes, then a pattern of length `size`.
Bytes numbered(std::uint32_t i, std::size_t size) {
  Bytes m(std::max<std::size_t>(size, 4));
  for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<std::uint8_t>(i * 7 + k);
  m[0] = static_cast<std::uint8_t>(i >> 24);
  m[1] = static_cast<std::uint8_t>(i >> 16);
  m[2] = static_cast<std::uint8_t>(i >> 8);
  m[3] = static_cast<std::uint8_t>(i);
  return m;
}

std::size_t size_of(std::uint32_t i) {
  if (i == 5000) return KCP_MESSAGE_MAX;
  return 1 + (i * 2654435761u) % 4000;
}

// Two drivers joined by a link that loses, duplicates and reorders deliver every message
// intact and in order, the largest allowed message among them, in both directions at once.
TEST(KcpDriver, DeliversThroughABadPathInOrder) {
  UdpSocket sa = bind_loopback();
  UdpSocket sb = bind_loopback();
  testing::LossyLink link(
      sa.local_endpoint().value(), sb.local_endpoint().value(),
      {.loss = 0.1, .duplicate = 0.05, .min_delay = 0us, .max_delay = 2000us, .seed = 42});
  KcpSession a = start(std::move(sa), link.a_side());
  KcpSession b = start(std::move(sb), link.b_side());

  constexpr std::uint32_t kForward = 10'000;
  constexpr std::uint32_t kBack = 1'000;
  std::thread sender([&] {
    for (std::uint32_t i = 0; i < kForward; ++i) {
      // Pace on the queued count, as the session's bulk senders do.
      while (a.outbound.queued->load() > 4 * 1024 * 1024) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(queue_datagram(a.outbound, numbered(i, size_of(i))), QueueStatus::Queued);
    }
  });
  for (std::uint32_t i = 0; i < kBack; ++i) {
    ASSERT_EQ(queue_datagram(b.outbound, numbered(i, 100)), QueueStatus::Queued);
  }

  const auto deadline = SteadyClock::now() + 120s;
  std::uint32_t got_forward = 0;
  std::uint32_t got_back = 0;
  while ((got_forward < kForward || got_back < kBack) && SteadyClock::now() < deadline) {
    if (auto m = b.incoming.recv_timeout(5ms)) {
      ASSERT_EQ(*m.value, numbered(got_forward, size_of(got_forward))) << got_forward;
      ++got_forward;
    }
    while (auto m = a.incoming.try_recv()) {
      ASSERT_EQ(*m.value, numbered(got_back, 100)) << got_back;
      ++got_back;
    }
  }
  sender.join();
  EXPECT_EQ(got_forward, kForward);
  EXPECT_EQ(got_back, kBack);
  EXPECT_EQ(a.outbound.queued->load(), 0u);
  EXPECT_GT(link.dropped(), 0u);
  a.stop->store(true);
  b.stop->store(true);
}

// The round trip is measured from the moment each acknowledgement is read, not from the last
// time the driver looked at its clock before it slept: a path of 20 ms each way never reads
// shorter than 40 ms, else the retransmission timeout and the pace's in-flight allowance are cut
// by up to a sleep.
TEST(KcpDriver, MeasuresTheRoundTripWhenTheAcknowledgementArrives) {
  UdpSocket sa = bind_loopback();
  UdpSocket sb = bind_loopback();
  testing::LossyLink link(sa.local_endpoint().value(), sb.local_endpoint().value(),
                          {.min_delay = 20ms, .max_delay = 20ms});
  KcpSession a = start(std::move(sa), link.a_side());
  KcpSession b = start(std::move(sb), link.b_side());
  // Messages 33 ms apart: their acknowledgements come at every point of the driver's 10 ms timer.
  for (std::uint32_t i = 0; i < 30; ++i) {
    ASSERT_EQ(queue_datagram(a.outbound, numbered(i, 100)), QueueStatus::Queued);
    ASSERT_TRUE(b.incoming.recv_timeout(5s)) << i;
    std::this_thread::sleep_for(33ms - 20ms);
  }
  const auto deadline = SteadyClock::now() + 5s;
  while (a.outbound.pace->acknowledged() < 30 * (100 + KCP_FRAME_HEADER) &&
         SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const base::LinkPaceFigures figures = a.outbound.pace->figures();
  EXPECT_EQ(figures.acknowledged, 30 * (100 + KCP_FRAME_HEADER));
  // Milliseconds are whole on both readings: one may be lost to rounding.
  EXPECT_GE(figures.min_rtt_ms, 39u);
  a.stop->store(true);
  b.stop->store(true);
}

// A PUSH segment carrying `stream` bytes, as a peer's KCP would send it.
Bytes push_stream_datagram(std::uint32_t sn, const Bytes& stream) {
  Bytes d(KCP_OVERHEAD);
  encode_kcp_header({KcpSettings{}.conv, KcpCommand::Push, 0, 256, 0, sn, 0,
                     static_cast<std::uint32_t>(stream.size())},
                    d.data());
  d.insert(d.end(), stream.begin(), stream.end());
  return d;
}

// A PUSH segment carrying one framed message.
Bytes push_datagram(std::uint32_t sn, const Bytes& body) {
  Bytes framed = {0, 0, 0, static_cast<std::uint8_t>(body.size())};
  framed.insert(framed.end(), body.begin(), body.end());
  return push_stream_datagram(sn, framed);
}

// Only the session's peer moves the stream and keeps the session alive; the driver keeps
// running while idle and ends when stopped.
TEST(KcpDriver, HonoursOnlyThePeerAndStopsWhenAsked) {
  UdpSocket own = bind_loopback();
  UdpSocket peer = bind_loopback();
  UdpSocket stranger = bind_loopback();
  const Endpoint driver_addr = own.local_endpoint().value();
  KcpSession s = start(std::move(own), peer.local_endpoint().value());
  const auto started = s.last_receive->get();

  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(stranger.send_to(push_datagram(0, hello), driver_addr));
  EXPECT_EQ(s.incoming.recv_timeout(300ms).status, base::RecvStatus::Empty);
  EXPECT_EQ(s.last_receive->get(), started);

  // Idle for a while, then the real peer's same datagram is taken, acknowledged and delivered.
  ASSERT_TRUE(peer.send_to(push_datagram(0, hello), driver_addr));
  auto got = s.incoming.recv_timeout(2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got.value, hello);
  EXPECT_GT(s.last_receive->get(), started);
  Bytes buf(2048);
  auto ack = peer.recv_from(buf, 1s);
  ASSERT_TRUE(ack && *ack);
  EXPECT_EQ(decode_kcp_header(buf)->cmd, KcpCommand::Ack);

  s.stop->store(true);
  EXPECT_EQ(s.incoming.recv_timeout(2s).status, base::RecvStatus::Disconnected);
  EXPECT_FALSE(s.stop->cause());  // the owner's stop is no end of the driver's own
  // The driver's end of the queue is gone with it: messages are dropped but still counted.
  EXPECT_EQ(queue_datagram(s.outbound, Bytes(3)), QueueStatus::DriverGone);
  EXPECT_EQ(s.outbound.queued->load(), 3u);
}

// A frame length past the largest message means the peer's stream is broken: the session ends
// (stop raised, incoming disconnected) instead of silently skipping up to 4 GiB while datagrams
// keep the session looking alive.
TEST(KcpDriver, AGarbageFrameLengthEndsTheSession) {
  UdpSocket own = bind_loopback();
  UdpSocket peer = bind_loopback();
  const Endpoint driver_addr = own.local_endpoint().value();
  KcpSession s = start(std::move(own), peer.local_endpoint().value());

  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(peer.send_to(push_datagram(0, hello), driver_addr));
  auto got = s.incoming.recv_timeout(2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got.value, hello);

  ASSERT_TRUE(
      peer.send_to(push_stream_datagram(1, {0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y'}), driver_addr));
  EXPECT_EQ(s.incoming.recv_timeout(5s).status, base::RecvStatus::Disconnected);
  EXPECT_TRUE(s.stop->load());
  // The end carries its cause for the operator, with the length that broke the stream.
  ASSERT_TRUE(s.stop->cause());
  EXPECT_NE(s.stop->cause()->find("4294967295"), std::string::npos) << *s.stop->cause();
  EXPECT_EQ(queue_datagram(s.outbound, Bytes(3)), QueueStatus::DriverGone);
}

// The driver runs KCP's 10 ms timer only while something is in flight or owed: a quiet control
// block lets it sleep until a datagram, a queued message or the stop wakes it.
TEST(KcpDriver, SleepsPastTheTimerOnlyWhileKcpIsQuiet) {
  std::vector<Bytes> a_out;
  std::vector<Bytes> b_out;
  Kcp a(KcpSettings{}.conv,
        [&](std::span<const std::uint8_t> d) { a_out.emplace_back(d.begin(), d.end()); });
  Kcp b(KcpSettings{}.conv,
        [&](std::span<const std::uint8_t> d) { b_out.emplace_back(d.begin(), d.end()); });
  KcpSettings{}.apply_to(a);
  KcpSettings{}.apply_to(b);
  std::uint32_t now = 1000;
  a.update(now);
  b.update(now);
  const auto busy = std::chrono::milliseconds(KcpSettings{}.interval_ms);
  // A timed wait no longer than one KCP interval; a quiet control block has no timer at all.
  auto timed = [&](const Kcp& k, bool pending) {
    auto wait = kcp_driver_wait(k, pending, now);
    return wait.has_value() && *wait <= busy;
  };

  EXPECT_EQ(kcp_driver_wait(a, false, now), std::nullopt) << "nothing to do";
  EXPECT_TRUE(timed(a, true)) << "framed bytes wait for room";

  ASSERT_TRUE(a.send(Bytes(100, 7)));
  EXPECT_TRUE(timed(a, false)) << "queued";
  now += 3;
  a.set_clock(now);
  a.flush();  // as the driver does after queueing
  ASSERT_FALSE(a_out.empty());
  EXPECT_TRUE(timed(a, false)) << "in flight, unacknowledged";

  for (const Bytes& d : a_out) ASSERT_TRUE(b.input(d));
  a_out.clear();
  EXPECT_TRUE(timed(b, false)) << "acknowledgement owed";
  now += 3;
  b.set_clock(now);
  b.flush();  // as the driver does after input
  EXPECT_EQ(kcp_driver_wait(b, false, now), std::nullopt) << "acknowledged";
  for (const Bytes& d : b_out) ASSERT_TRUE(a.input(d));
  b_out.clear();
  EXPECT_EQ(kcp_driver_wait(a, false, now), std::nullopt) << "acknowledgement received";

  // A peer that closed its window is probed on a timer.
  Bytes closed(KCP_OVERHEAD);
  encode_kcp_header({KcpSettings{}.conv, KcpCommand::WindowTell, 0, 0, 0, 0, 0, 0}, closed.data());
  ASSERT_TRUE(a.input(closed));
  EXPECT_TRUE(timed(a, false)) << "peer's window closed";
}

// A path on which nothing moves leaves its driver asleep: it does not wake on a period of its
// own (it once woke ten times a second to look at its stop flag), and raising the stop, as the
// connection attempts and the session's end do without touching anything else, is what wakes
// it and ends it.
TEST(KcpDriver, AnIdleDriverSleepsUntilItsStopIsRaised) {
  UdpSocket own = bind_loopback();
  UdpSocket peer = bind_loopback();
  KcpSession s = start(std::move(own), peer.local_endpoint().value());
  const std::uint64_t before = base::testing::settled_wakeups("kcp-driver");
  // The span the driver is watched for: ten of its old idle periods.
  std::this_thread::sleep_for(1s);
  EXPECT_LE(base::testing::thread_wakeups("kcp-driver") - before, 1u) << "woke while idle";

  s.stop->store(true);
  EXPECT_EQ(s.incoming.recv_timeout(5s).status, base::RecvStatus::Disconnected);
}

TEST(KcpDriver, RefusesAClosedSocket) {
  KcpConnection c;
  auto session = start_kcp_driver(std::move(c));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), std::errc::bad_file_descriptor);
}

// A queued message reaches the wire at once, not at the driver's next 10 ms timer.
TEST(KcpDriver, QueuedMessagesLeaveAtOnce) {
  UdpSocket own = bind_loopback();
  UdpSocket peer = bind_loopback();
  KcpSession s = start(std::move(own), peer.local_endpoint().value());
  std::this_thread::sleep_for(50ms);
  Bytes buf(2048);
  std::vector<std::chrono::microseconds> delays;
  for (std::uint32_t i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(7ms);  // land anywhere in the driver's timer period
    auto sent = SteadyClock::now();
    ASSERT_EQ(queue_datagram(s.outbound, Bytes(20, 1)), QueueStatus::Queued);
    auto got = peer.recv_from(buf, 1s);
    ASSERT_TRUE(got && *got);
    delays.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - sent));
  }
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays[delays.size() / 2], 3ms);
  s.stop->store(true);
}

// A sender held on the queued bytes sleeps on the session's drain watch: the driver must wake it
// when taking messages brings the queue down to the sender's level. The peer answers nothing
// at first, so KCP's window fills and most of the queue has to wait for it.
TEST(KcpDriver, WakesTheDrainWatchWhenItTakesTheQueueDown) {
  UdpSocket own = bind_loopback();
  UdpSocket peer = bind_loopback();
  const Endpoint own_addr = own.local_endpoint().value();
  KcpSession s = start(std::move(own), peer.local_endpoint().value());
  ASSERT_TRUE(s.outbound.drained);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(queue_datagram(s.outbound, Bytes(65'536, 7)), QueueStatus::Queued);
  }
  std::atomic<int> woken{0};
  std::atomic<bool> on_driver{false};
  const auto test_thread = std::this_thread::get_id();
  s.outbound.drained->arm(*s.outbound.queued, 0, [&] {
    on_driver = std::this_thread::get_id() != test_thread;
    ++woken;
  });
  // KCP holds at most its window (about 340 KB) until the peer acknowledges.
  EXPECT_EQ(woken.load(), 0);
  KcpSession answering = start(std::move(peer), own_addr);
  const auto give_up = SteadyClock::now() + 10s;
  while (woken.load() == 0 && SteadyClock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_TRUE(on_driver.load());
  EXPECT_EQ(s.outbound.queued->load(), 0u);
  s.stop->store(true);
  answering.stop->store(true);
}

}  // namespace
}  // namespace quonvel::transport
