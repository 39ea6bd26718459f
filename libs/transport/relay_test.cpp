#include "transport/relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "transport/testing/loopback.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using testing::bind_loopback;

Endpoint local_addr(const UdpSocket& s) { return *s.local_endpoint(); }

// Everything `sock` receives until it has been quiet for `quiet`.
std::vector<std::string> drain(UdpSocket& sock, std::chrono::milliseconds quiet = 300ms) {
  std::vector<std::string> out;
  std::array<std::uint8_t, 4096> buf{};
  while (true) {
    auto got = sock.recv_from(buf, quiet);
    if (!got || !got->has_value()) return out;
    out.emplace_back(reinterpret_cast<const char*>(buf.data()), (*got)->size);
  }
}

TEST(RelayHeader, IdentifierFromSessionKey) {
  struct Case {
    std::string_view key;
    std::string_view id;
  };
  const Case cases[] = {
      {"ABCDEFGH", "ABCDEF"},
      {"ABCD", std::string_view("ABCD\0\0", 6)},
      {"", std::string_view("\0\0\0\0\0\0", 6)},
  };
  for (const auto& c : cases) {
    auto header = relay_id_from_slice(c.key);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(header.id.data()), 6), c.id) << c.key;
  }
  std::vector<std::uint8_t> msg{1, 2, 3};
  auto dg = build_relay_hs_datagram(relay_id_from_slice("KEY123xyz"), msg);
  EXPECT_EQ(std::string(dg.begin(), dg.end()), std::string("KEY123QNVEL-HS\x01\x02\x03"));
}

class RelayBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto relay_side = bind_loopback();
    relay_socket_addr_ = local_addr(relay_side);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto bridge = start_relay_bridge(std::move(relay_side), local_addr(fake_relay_), id_, stop_);
    ASSERT_TRUE(bridge.has_value());
    bridge_ = std::move(*bridge);
  }
  void TearDown() override {
    stop_->store(true);
    if (bridge_.pumps) EXPECT_TRUE(bridge_.pumps->wait_stopped(2s));
  }

  void from_relay(std::string_view payload) {
    std::string dg(reinterpret_cast<const char*>(id_.id.data()), 6);
    dg += payload;
    ASSERT_TRUE(fake_relay_.send_to(dg, relay_socket_addr_));
  }

  RelayHeader id_ = relay_id_from_slice("s3ss10n-key");
  UdpSocket fake_relay_ = bind_loopback();
  Endpoint relay_socket_addr_;
  StopFlag stop_;
  RelayBridge bridge_;
};

TEST_F(RelayBridgeTest, DownlinkDeliversOnlyTheRelaysPayloadsWithOurId) {
  // Delivered to the local socket even before it has sent anything.
  from_relay("");  // keep-alive
  from_relay("x");
  ASSERT_TRUE(fake_relay_.send_to(std::string_view("s3ss1Xbad"), relay_socket_addr_));
  ASSERT_TRUE(fake_relay_.send_to(std::string_view("s3ss"), relay_socket_addr_));
  from_relay(std::string(3000, 'L'));  // does not fit the pump's buffer
  // A third socket that knows the identifier, on the relay's host (another port) or elsewhere,
  // reaches nothing.
  auto stranger = bind_loopback();
  ASSERT_TRUE(stranger.send_to(std::string_view("s3ss10forged"), relay_socket_addr_));
  auto elsewhere = UdpSocket::bind(Endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
  ASSERT_TRUE(elsewhere);
  ASSERT_TRUE(elsewhere->send_to(std::string_view("s3ss10forged"), relay_socket_addr_));
  from_relay("good");
  EXPECT_THAT(drain(bridge_.local_socket), ElementsAre("x", "good"));
}

// A relay bound to every address of a multi-homed host may answer from another one than the
// session sends to: the address that answered the handshake is the one taken.
TEST(RelayBridge, TakesTheAddressThatAnsweredTheHandshake) {
  auto relay_socket = bind_loopback();
  const Endpoint relay_socket_addr = local_addr(relay_socket);
  auto sent_to = bind_loopback();
  auto answered_from = UdpSocket::bind(Endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
  ASSERT_TRUE(answered_from);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const RelayHeader id = relay_id_from_slice("s3ss10n-key");
  auto bridge = start_relay_bridge(std::move(relay_socket), local_addr(sent_to), id, stop,
                                   local_addr(*answered_from));
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(sent_to.send_to(std::string_view("s3ss10other"), relay_socket_addr));
  ASSERT_TRUE(answered_from->send_to(std::string_view("s3ss10multi"), relay_socket_addr));
  EXPECT_THAT(drain(bridge->local_socket), ElementsAre("multi"));
  // Its uplink still goes where the session sends.
  ASSERT_TRUE(bridge->local_socket.send_to(std::string_view("kcp"), bridge->bridge_addr));
  EXPECT_THAT(drain(sent_to), ElementsAre("s3ss10kcp"));
  stop->store(true);
  EXPECT_TRUE(bridge->pumps->wait_stopped(2s));
}

TEST_F(RelayBridgeTest, UplinkPrefixesOnlyTheLocalSocketsDatagrams) {
  auto stranger = bind_loopback();
  ASSERT_TRUE(stranger.send_to(std::string_view("evil"), bridge_.bridge_addr));
  ASSERT_TRUE(bridge_.local_socket.send_to(std::string_view("kcp"), bridge_.bridge_addr));
  std::array<std::uint8_t, 64> buf{};
  auto got = fake_relay_.recv_from(buf, 1s);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE(same_endpoint((*got)->from, relay_socket_addr_));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + (*got)->size), "s3ss10kcp");
  EXPECT_THAT(drain(fake_relay_), ElementsAre());
  // The stranger got nothing back either.
  EXPECT_THAT(drain(stranger, 50ms), ElementsAre());
}

TEST_F(RelayBridgeTest, StoppingTheSessionEndsBothPumpsAndClosesTheirSockets) {
  ASSERT_FALSE(bridge_.pumps->wait_stopped(50ms));
  stop_->store(true);
  ASSERT_TRUE(bridge_.pumps->wait_stopped(1s));
  // Both ports are free again: no handle of either socket is left open.
  EXPECT_TRUE(UdpSocket::bind(bridge_.bridge_addr).has_value());
  EXPECT_TRUE(UdpSocket::bind(relay_socket_addr_).has_value());
}

}  // namespace
}  // namespace quonvel::transport
