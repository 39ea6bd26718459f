// The strangers the service plays against the viewer's sender checks: what they send, from where,
// and how they are asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "testnet/stranger.h"
#include "transport/kcp.h"
#include "transport/punch.h"

namespace quonvel::testnet {
namespace {

using namespace std::chrono_literals;
using transport::Endpoint;

TEST(Stranger, CommandsAreReadFromTheirLines) {
  struct Case {
    const char* line;
    std::optional<std::chrono::milliseconds> length;
  };
  const Case cases[] = {
      {"!testnet stranger-relay 3000", 3000ms},        {"!testnet stranger-relay 60000", 60000ms},
      {"!testnet stranger-relay 60001", std::nullopt}, {"!testnet stranger-relay 0", std::nullopt},
      {"!testnet stranger-relay", std::nullopt},       {"!testnet stranger-relay 3s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_stranger_relay(c.line), c.length);
  }
  // The stdin line arms the device's next session once.
  EXPECT_FALSE(handle_stranger_command("stranger-punch "));
  EXPECT_FALSE(handle_stranger_command("say PC-0009 hello"));
  EXPECT_TRUE(handle_stranger_command("stranger-punch PC-0009\r"));
  EXPECT_FALSE(take_stranger_punch("PC-0001"));
  EXPECT_TRUE(take_stranger_punch("PC-0009"));
  EXPECT_FALSE(take_stranger_punch("PC-0009"));
}

// Each forgery carries the relay id first, then a segment of the session's conversation: two
// claim an una far beyond anything a session sends, one a length past its end, and the pushes
// that start an impossible frame cover every receive window of 256 below 65536.
TEST(Stranger, RelayForgeriesCarryTheIdAndAnImpossibleSegment) {
  const transport::RelayHeader id{{1, 2, 3, 4, 5, 6}};
  constexpr std::uint32_t kConv = 0x71756F6E;
  const auto forged = forged_relay_datagrams(id, kConv);
  int far_una = 0, overlong = 0;
  std::vector<std::uint32_t> frame_sns;
  for (const auto& d : forged) {
    ASSERT_GE(d.size(), transport::kRelayHeaderSize + transport::KCP_OVERHEAD);
    EXPECT_TRUE(std::equal(id.id.begin(), id.id.end(), d.begin()));
    auto header = transport::decode_kcp_header(std::span(d).subspan(transport::kRelayHeaderSize));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->conv, kConv);
    if (header->una >= 0x1000'0000u) ++far_una;
    const std::size_t carried = d.size() - transport::kRelayHeaderSize - transport::KCP_OVERHEAD;
    if (header->len > carried) ++overlong;
    if (header->len == 4 && carried == 4 && d.back() == 0x7F) frame_sns.push_back(header->sn);
  }
  EXPECT_EQ(far_una, 2);
  EXPECT_EQ(overlong, 1);
  for (std::uint32_t window = 0; window + 256 <= 65536; window += 97) {
    EXPECT_TRUE(std::ranges::any_of(frame_sns, [&](std::uint32_t sn) {
      return sn >= window && sn < window + 256;
    })) << "no forged frame in the window from " << window;
  }
}

// The punch stranger sends acknowledgement markers from an address no candidate has, and answers
// whatever it hears with the probe that would end a check of the way back.
TEST(Stranger, ThePunchStrangerSendsMarkersAndAnswersProbes) {
  auto viewer = transport::UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  ASSERT_TRUE(viewer);
  auto stranger = StrangerPunch::start({viewer->local_endpoint().value()});
  ASSERT_TRUE(stranger) << stranger.error().message();
  EXPECT_EQ((*stranger)->addr().address(), stranger_host());
  std::array<std::uint8_t, 256> buf{};
  auto got = viewer->recv_from(buf, 5s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + (*got)->size), transport::kAckMarker);
  EXPECT_TRUE(transport::same_endpoint((*got)->from, (*stranger)->addr()));

  ASSERT_TRUE(viewer->send_to(transport::kProbeMarker, (*stranger)->addr()));
  bool probed = false;
  for (int i = 0; i < 200 && !probed; ++i) {
    auto d = viewer->recv_from(buf, 5s);
    ASSERT_TRUE(d && *d);
    probed = std::string(buf.begin(), buf.begin() + (*d)->size) == transport::kProbeMarker;
  }
  EXPECT_TRUE(probed);
  EXPECT_EQ((*stranger)->heard(), 1u);
  EXPECT_GT((*stranger)->sent(), 0u);
}

}  // namespace
}  // namespace quonvel::testnet
