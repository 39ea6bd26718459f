// How the KCP driver shares its time between a long burst from the peer and what it has to send.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "transport/kcp_driver.h"
#include "transport/testing/loopback.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One segment as the peer's KCP would send it, carrying `stream` bytes.
Bytes segment(KcpCommand cmd, std::uint32_t sn, std::uint32_t una, std::uint16_t wnd,
              const Bytes& stream = {}) {
  Bytes d(KCP_OVERHEAD);
  encode_kcp_header(
      {KcpSettings{}.conv, cmd, 0, wnd, 0, sn, una, static_cast<std::uint32_t>(stream.size())},
      d.data());
  d.insert(d.end(), stream.begin(), stream.end());
  return d;
}

Bytes framed(const Bytes& message) {
  Bytes f = {0, 0, 0, static_cast<std::uint8_t>(message.size())};
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

// The segments of the datagrams the peer receives, in order, up to the first for which `last`
// (given the header and the body) is true; nullopt when none comes within the time allowed.
template <typename Last>
std::optional<std::vector<KcpSegmentHeader>> segments_until(UdpSocket& peer, Last last) {
  std::vector<KcpSegmentHeader> seen;
  Bytes buf(2048);
  for (;;) {
    auto got = peer.recv_from(buf, 2s);
    if (!got || !*got) return std::nullopt;
    std::span<const std::uint8_t> rest(buf.data(), (*got)->size);
    while (auto h = decode_kcp_header(rest)) {
      if (rest.size() < KCP_OVERHEAD + h->len) break;
      seen.push_back(*h);
      if (last(*h, rest.subspan(KCP_OVERHEAD, h->len))) return seen;
      rest = rest.subspan(KCP_OVERHEAD + h->len);
    }
  }
}

// Up to the segment that carries `marker`.
std::optional<std::vector<KcpSegmentHeader>> segments_until(UdpSocket& peer, const Bytes& marker) {
  return segments_until(peer, [&marker](const KcpSegmentHeader&, std::span<const std::uint8_t> b) {
    return std::search(b.begin(), b.end(), marker.begin(), marker.end()) != b.end();
  });
}

// A driver held on its own thread, in the drain watch it calls after taking its queue: the test
// fills its socket and its queue meanwhile, so that what the driver does next is known.
class HeldDriver : public ::testing::Test {
 protected:
  void TearDown() override { let_go(); }

  // Starts the driver; the peer opens with a window of one segment, so the messages queued next
  // wait until the peer acknowledges the first. `then` is queued behind them; the driver takes
  // it, then holds.
  void start_and_hold(const std::vector<Bytes>& then) {
    UdpSocket own = testing::bind_loopback();
    tune_udp_buffers(own);
    tune_udp_buffers(peer);
    driver_addr = own.local_endpoint().value();
    KcpConnection c;
    c.socket = std::move(own);
    c.peer_addr = peer.local_endpoint().value();
    auto started = start_kcp_driver(std::move(c));
    ASSERT_TRUE(started);
    s = std::move(*started);

    ASSERT_TRUE(send(segment(KcpCommand::Push, 0, 0, 1, framed({'h', 'i'}))));
    ASSERT_TRUE(s->incoming.recv_timeout(2s));
    const Bytes first(8, 'a');
    ASSERT_EQ(queue_datagram(s->outbound, first), QueueStatus::Queued);
    ASSERT_TRUE(segments_until(peer, first));
    for (const Bytes& m : then) {
      ASSERT_EQ(queue_datagram(s->outbound, m), QueueStatus::Queued);
    }
    // Shared with the callback, which may outlive a failed test.
    auto held = std::make_shared<std::promise<void>>();
    s->outbound.drained->arm(*s->outbound.queued, 0, [held, released = released] {
      held->set_value();
      released.wait();
    });
    ASSERT_TRUE(send(segment(KcpCommand::Ack, 0, 1, 256)));
    ASSERT_EQ(held->get_future().wait_for(5s), std::future_status::ready);
  }

  bool send(const Bytes& datagram) { return peer.send_to(datagram, driver_addr).has_value(); }

  void let_go() {
    if (!std::exchange(let_go_done, true)) release->set_value();
  }

  ~HeldDriver() override {
    if (s) s->stop->store(true);
  }

  UdpSocket peer = testing::bind_loopback();
  Endpoint driver_addr;
  std::optional<KcpSession> s;
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  bool let_go_done = false;
};

// A message queued while the driver reads a long burst from the peer leaves during the burst,
// ahead of the acknowledgements of its end: a chunk's Ack that the peer's sending window waits
// for must not sit behind hundreds of datagrams.
TEST_F(HeldDriver, AMessageQueuedDuringALongBurstLeavesBeforeTheBurstIsRead) {
  ASSERT_NO_FATAL_FAILURE(start_and_hold({Bytes(8, 'c')}));
  constexpr std::uint32_t kBurst = 128;
  for (std::uint32_t sn = 1; sn <= kBurst; ++sn) {
    const Bytes filler = {static_cast<std::uint8_t>(sn), 0, 0, 0};
    ASSERT_TRUE(send(segment(KcpCommand::Push, sn, 1, 256, framed(filler))));
  }
  const Bytes answer = {'a', 'n', 's', 'w', 'e', 'r', '!', '!'};
  ASSERT_EQ(queue_datagram(s->outbound, answer), QueueStatus::Queued);
  let_go();

  auto seen = segments_until(peer, answer);
  ASSERT_TRUE(seen);
  std::size_t acked = 0;
  for (const KcpSegmentHeader& h : *seen) {
    if (h.cmd == KcpCommand::Ack && h.sn >= 1 && h.sn <= kBurst) ++acked;
  }
  EXPECT_LT(acked, kBurst / 2) << "the answer waited for most of the burst";

  // The burst itself still arrives whole and in order.
  for (std::uint32_t sn = 1; sn <= kBurst; ++sn) {
    auto m = s->incoming.recv_timeout(2s);
    ASSERT_TRUE(m) << sn;
    EXPECT_EQ((*m.value)[0], static_cast<std::uint8_t>(sn));
  }
}

// A datagram from the peer that arrives as the driver starts a long send is read and answered
// during the send, not after it: the peer's Acks open the file window sooner.
TEST_F(HeldDriver, ADatagramArrivingAsALongSendStartsIsAnsweredDuringIt) {
  constexpr std::size_t kSegments = 160;
  const Bytes large(kSegments * 1326, 'L');
  ASSERT_NO_FATAL_FAILURE(start_and_hold({Bytes(8, 'c'), large}));
  const Bytes ping = {'p', 'i', 'n', 'g'};
  ASSERT_TRUE(send(segment(KcpCommand::Push, 1, 1, 256, framed(ping))));
  let_go();

  auto seen = segments_until(
      peer, [](const KcpSegmentHeader& h, auto) { return h.cmd == KcpCommand::Ack && h.sn == 1; });
  ASSERT_TRUE(seen);
  const auto pushed = std::count_if(seen->begin(), seen->end(), [](const KcpSegmentHeader& h) {
    return h.cmd == KcpCommand::Push;
  });
  EXPECT_LT(pushed, static_cast<std::ptrdiff_t>(kSegments / 2))
      << "the datagram waited for most of the send";
  ASSERT_TRUE(s->incoming.recv_timeout(2s));
}

}  // namespace
}  // namespace quonvel::transport
