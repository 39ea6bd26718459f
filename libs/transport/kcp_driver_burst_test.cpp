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

// The segments of the datagrams the peer receives, in order, until one carries `marker`;
// nullopt when none does within the time allowed.
std::optional<std::vector<KcpSegmentHeader>> segments_until(UdpSocket& peer, const Bytes& marker) {
  std::vector<KcpSegmentHeader> seen;
  Bytes buf(2048);
  for (;;) {
    auto got = peer.recv_from(buf, 2s);
    if (!got || !*got) return std::nullopt;
    std::span<const std::uint8_t> rest(buf.data(), (*got)->size);
    while (auto h = decode_kcp_header(rest)) {
      if (rest.size() < KCP_OVERHEAD + h->len) break;
      const auto body = rest.subspan(KCP_OVERHEAD, h->len);
      seen.push_back(*h);
      if (std::search(body.begin(), body.end(), marker.begin(), marker.end()) != body.end()) {
        return seen;
      }
      rest = rest.subspan(KCP_OVERHEAD + h->len);
    }
  }
}

// A message queued while the driver reads a long burst from the peer leaves during the burst,
// ahead of the acknowledgements of its end: a chunk's Ack that the peer's sending window waits
// for must not sit behind hundreds of datagrams. The driver is held (in the drain watch it calls
// on its own thread) while the burst fills its socket and the answer is queued, so the whole
// burst is there to be read at once.
TEST(KcpDriverBurst, AMessageQueuedDuringALongBurstLeavesBeforeTheBurstIsRead) {
  UdpSocket own = testing::bind_loopback();
  UdpSocket peer = testing::bind_loopback();
  tune_udp_buffers(own);
  const Endpoint driver_addr = own.local_endpoint().value();
  KcpConnection c;
  c.socket = std::move(own);
  c.peer_addr = peer.local_endpoint().value();
  auto started = start_kcp_driver(std::move(c));
  ASSERT_TRUE(started);
  KcpSession& s = *started;

  // The peer opens with a window of one segment: a second message stays queued until the peer
  // acknowledges the first.
  ASSERT_TRUE(peer.send_to(segment(KcpCommand::Push, 0, 0, 1, framed({'h', 'i'})), driver_addr));
  ASSERT_TRUE(s.incoming.recv_timeout(2s));
  const Bytes first(8, 'a');
  ASSERT_EQ(queue_datagram(s.outbound, first), QueueStatus::Queued);
  ASSERT_TRUE(segments_until(peer, first));
  ASSERT_EQ(queue_datagram(s.outbound, Bytes(8, 'c')), QueueStatus::Queued);

  // Shared with the callback, which may outlive a failed test.
  auto held = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  bool let_go = false;
  auto let_driver_go = [&] {
    if (!std::exchange(let_go, true)) release->set_value();
  };
  struct AtExit {
    std::function<void()> f;
    ~AtExit() { f(); }
  } at_exit{let_driver_go};
  s.outbound.drained->arm(*s.outbound.queued, 0, [held, released] {
    held->set_value();
    released.wait();
  });
  ASSERT_TRUE(peer.send_to(segment(KcpCommand::Ack, 0, 1, 256), driver_addr));
  ASSERT_EQ(held->get_future().wait_for(5s), std::future_status::ready);

  constexpr std::uint32_t kBurst = 128;
  for (std::uint32_t sn = 1; sn <= kBurst; ++sn) {
    const Bytes filler = {static_cast<std::uint8_t>(sn), 0, 0, 0};
    ASSERT_TRUE(peer.send_to(segment(KcpCommand::Push, sn, 1, 256, framed(filler)), driver_addr));
  }
  const Bytes answer = {'a', 'n', 's', 'w', 'e', 'r', '!', '!'};
  ASSERT_EQ(queue_datagram(s.outbound, answer), QueueStatus::Queued);
  let_driver_go();

  auto seen = segments_until(peer, answer);
  ASSERT_TRUE(seen);
  std::size_t acked = 0;
  for (const KcpSegmentHeader& h : *seen) {
    if (h.cmd == KcpCommand::Ack && h.sn >= 1 && h.sn <= kBurst) ++acked;
  }
  EXPECT_LT(acked, kBurst / 2) << "the answer waited for most of the burst";

  // The burst itself still arrives whole and in order.
  for (std::uint32_t sn = 1; sn <= kBurst; ++sn) {
    auto m = s.incoming.recv_timeout(2s);
    ASSERT_TRUE(m) << sn;
    EXPECT_EQ((*m.value)[0], static_cast<std::uint8_t>(sn));
  }
  s.stop->store(true);
}

}  // namespace
}  // namespace quonvel::transport
