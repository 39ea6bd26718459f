// Segments no peer of ours could send: an una or an acknowledgement beyond what was sent.
#include <gtest/gtest.h>

#include <vector>

#include "transport/kcp.h"
#include "transport/kcp_driver.h"

namespace quonvel::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes forged_segment(KcpCommand cmd, std::uint32_t ts, std::uint32_t sn, std::uint32_t una,
                     const Bytes& payload = {}) {
  Bytes d(KCP_OVERHEAD);
  encode_kcp_header({KcpSettings{}.conv, cmd, 0, 256, ts, sn, una,
                     static_cast<std::uint32_t>(payload.size())},
                    d.data());
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// Four segments (5,000 bytes) are in flight when segments claiming more than was sent arrive;
// each is ignored whole, so the four are still waiting, are resent on their timers, and reach
// the real peer. A good segment after a forged one in the same datagram still counts.
TEST(KcpWire, AnUnaOrAcknowledgementBeyondWhatWasSentIsIgnored) {
  struct Case {
    const char* name;
    Bytes forged;
    std::size_t delivered_with_it;  // stream bytes the datagram's good segment carries
  };
  Bytes with_good_after = forged_segment(KcpCommand::Push, 0, 0, 1'000, Bytes{'x'});
  const Bytes good = forged_segment(KcpCommand::Push, 0, 0, 0, Bytes{'o', 'k'});
  with_good_after.insert(with_good_after.end(), good.begin(), good.end());
  const std::vector<Case> cases = {
      {"a push whose una is past everything sent", forged_segment(KcpCommand::Push, 0, 0, 4'000),
       0},
      {"an una just one past the last segment sent",
       forged_segment(KcpCommand::WindowTell, 0, 0, 5), 0},
      {"an acknowledgement of a segment never sent, echoing a far time",
       forged_segment(KcpCommand::Ack, 0x80000001, 9, 0), 0},
      {"a forged una, then a good segment", with_good_after, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> to_peer;
    Kcp viewer(KcpSettings{}.conv,
               [&](std::span<const std::uint8_t> d) { to_peer.emplace_back(d.begin(), d.end()); });
    Kcp peer(KcpSettings{}.conv, nullptr);
    KcpSettings{}.apply_to(viewer);
    KcpSettings{}.apply_to(peer);
    std::uint32_t now = 100;
    viewer.update(now);
    // The peer has sent the viewer one segment ("ok" in the last case), so the viewer's una of
    // 1 is one it may take.
    ASSERT_TRUE(peer.send(Bytes{'o', 'k'}));
    peer.update(now);
    ASSERT_TRUE(viewer.send(Bytes(5'000, 0x42)));
    viewer.update(now += 10);
    ASSERT_EQ(viewer.waiting_segments(), 4u);
    const std::uint32_t rto = viewer.rto();
    to_peer.clear();  // the first copies are lost

    (void)viewer.input(c.forged);
    EXPECT_EQ(viewer.waiting_segments(), 4u);
    EXPECT_EQ(viewer.unacknowledged_bytes(), 5'000u);
    EXPECT_EQ(viewer.rto(), rto);
    Bytes got(8'192);
    auto n = viewer.recv(got);
    EXPECT_EQ(n.value_or(0), c.delivered_with_it);

    // The timers send them again; the real peer gets all 5,000 bytes.
    for (int t = 0; t < 50; ++t) viewer.update(now += 10);
    for (const Bytes& d : to_peer) (void)peer.input(d);
    std::size_t total = 0;
    while (auto m = peer.recv(got)) total += *m;
    EXPECT_EQ(total, 5'000u);
  }
}

}  // namespace
}  // namespace quonvel::transport
