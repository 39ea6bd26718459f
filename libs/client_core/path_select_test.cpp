/*
 * Tests for path selection. same_public_ip is checked on literal endpoints. select_path is driven
 * over loopback sockets with a FakeRelay and a temporary state directory that collects the trace
 * files. The cases cover bad input, a handshake that fails after a good punch, and a relay
 * fallback inside a private network namespace where the LAN candidate is unreachable. Two-sided
 * cases run one side through std::async and the other on the test thread, so their punches and
 * handshakes overlap.
 */
#include "client_core/path_select.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "client_core/testing/fake_relay.h"
#include "transport/testing/icmp_inject.h"
#include "transport/testing/temp_state_dir.h"
#include "transport/trace.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using transport::Endpoint;

// Dereferences the parse result, so only well-formed literals may be passed.
Endpoint ep(const char* text) { return *transport::parse_endpoint(text); }

TEST(SamePublicIp, ComparesFamilyAndAddressOnly) {
  EXPECT_TRUE(same_public_ip(ep("203.0.113.5:1000"), ep("203.0.113.5:2000")));
  EXPECT_FALSE(same_public_ip(ep("203.0.113.5:1000"), ep("203.0.113.6:1000")));
  // A v4-mapped IPv6 address is not the same public IP as the plain IPv4 one.
  EXPECT_FALSE(same_public_ip(ep("127.0.0.1:1000"), ep("[::ffff:127.0.0.1]:1000")));
  EXPECT_FALSE(same_public_ip(ep("127.0.0.1:1000"), ep("[::1]:1000")));
}

transport::UdpSocket bind_any() {
  // Binds to any IPv4 address on port 0, so the system picks a free port.
  return std::move(*transport::UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::any(), 0)));
}

PathInputs inputs(transport::UdpSocket socket, Candidates peer, std::string relay) {
  PathInputs in;
  in.own_public = ep("127.0.0.1:1");
  in.own_local = *socket.local_endpoint();
  in.own_local = Endpoint(boost::asio::ip::make_address("127.0.0.1"), in.own_local.port());
  in.own_public = in.own_local;
  in.socket = std::move(socket);
  in.key = "K1234567";
  in.relay_addr = std::move(relay);
  in.peer.candidates = std::move(peer);
  in.peer.psk.fill(1);
  return in;
}

// Shortened limits so that failing cases end within about a second.
ConnectTimings short_timings() {
  ConnectTimings t;
  t.punch_limit = 400ms;
  t.direct_hs = {300ms, 700ms};
  t.relay_hs = {500ms, 700ms};
  return t;
}

TEST(SelectPath, PeerAddressesAndRelayAddressMustBeUsable) {
  transport::testing::TempStateDir state;
  struct Case {
    Candidates peer;
    std::string relay;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {{"peer.example:1", "127.0.0.1:9"}, "127.0.0.1:9", "signaling: bad peer public addr"},
      {{"127.0.0.1", "127.0.0.1:9"}, "127.0.0.1:9", "signaling: bad peer public addr"},
      {{"127.0.0.1:9", "10.0.0.1"}, "127.0.0.1:9", "signaling: bad peer local addr"},
      {{"127.0.0.1:9", "127.0.0.1:9"},
       "relay.invalid:9445",
       "punch: punch 실패 후 릴레이 주소 해석 실패: relay.invalid:9445 (원인: hole punch failed: "
       "no "
       "response after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_prefix);
    auto r = select_path(inputs(bind_any(), c.peer, c.relay), short_timings());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().display(), StartsWith(c.expected_prefix));
  }
}

TEST(SelectPath, AHandshakeFailureAfterAPunchDoesNotFallBackToTheRelay) {
  transport::testing::TempStateDir state;
  testing::FakeRelay relay;
  const std::string relay_text = transport::format_endpoint(relay.addr());
  auto host_socket = bind_any();
  auto client_socket = bind_any();
  auto loopback = [](const transport::UdpSocket& s) {
    return transport::format_endpoint(
        Endpoint(boost::asio::ip::make_address("127.0.0.1"), s.local_endpoint()->port()));
  };
  const std::string host_addr = loopback(host_socket), client_addr = loopback(client_socket);
  PathInputs host = inputs(std::move(host_socket), {client_addr, client_addr}, relay_text);
  PathInputs client = inputs(std::move(client_socket), {host_addr, host_addr}, relay_text);
  client.role = SessionRole::Client;
  // Differing keys let the punch succeed but make both handshakes fail with a Crypto error.
  client.peer.psk.fill(2);  // the sides disagree on the key

  ConnectTimings t = short_timings();
  // A longer punch limit lets the two threads' punches overlap despite skew in when they start.
  t.punch_limit = 3000ms;
  auto client_side =
      std::async(std::launch::async, [&] { return select_path(std::move(client), t); });
  auto r = select_path(std::move(host), t);
  auto c = client_side.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CoreError::Crypto>()) << r.error().display();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is<CoreError::Crypto>()) << c.error().display();
  // Nothing went through the relay, and the path trace has no fallback line.
  EXPECT_EQ(relay.forwarded(), 0u);
  std::vector<std::string> path_lines = state.lines(transport::kPathTraceFile);
  for (const auto& line : path_lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("RELAY")));
}

// Both homes on the same private network numbers: the peer's LAN candidate lies in our own
// subnet but nobody holds it, so address resolution fails after the first PUNCH and every
// later receive on the socket reports "No route to host". Punching must still run to its own
// end, and the relay fallback must still connect.
TEST(SelectPath, AnUnreachableLanCandidateStillFallsBackToTheRelay) {
  // Results are kept outside the namespace callback so they can be checked after it returns, or
  // skipped if it never ran.
  std::optional<std::expected<DeviceConnection, CoreError>> host_result;
  std::optional<std::expected<CipherPtr, CoreError>> client_result;
  std::vector<std::string> punch_lines, path_lines;
  std::uint64_t relayed_datagrams = 0;
  auto ran = transport::testing::run_in_lan_namespace("192.168.77.1/24", [&] {
    transport::testing::TempStateDir state;
    testing::FakeRelay relay;
    auto host_socket = bind_any();
    auto client_socket = bind_any();
    const std::string client_public = transport::format_endpoint(Endpoint(
        boost::asio::ip::make_address("127.0.0.1"), client_socket.local_endpoint()->port()));
    // Same public address on both sides: only the LAN candidate is punched.
    PathInputs host = inputs(std::move(host_socket), {client_public, "192.168.77.50:40000"},
                             transport::format_endpoint(relay.addr()));
    ConnectTimings t = short_timings();
    t.punch_limit = 1500ms;
    t.relay_hs = {500ms, 3000ms};
    // id and psk are copied before host is moved into select_path.
    const auto id = transport::relay_id_from_slice(std::string_view(host.key));
    const auto psk = host.peer.psk;
    // The client never punches and goes straight to the relayed handshake, so the host's punch
    // goes unanswered and must fall back. The client's 8 s limit covers the host's 1.5 s punch
    // plus the host's relay handshake.
    auto client_side = std::async(std::launch::async, [&] {
      return relayed_handshake(client_socket, SessionRole::Client, psk, relay.addr(), id,
                               {500ms, 8000ms});
    });
    host_result = select_path(std::move(host), t);
    client_result = client_side.get();
    relayed_datagrams = relay.forwarded();
    punch_lines = state.lines(transport::kPunchTraceFile);
    path_lines = state.lines(transport::kPathTraceFile);
    // Stops the bridge pumps while the relay and the namespace still exist, and waits up to 2 s
    // for them to end.
    if (*host_result && (*host_result)->relay_stop) {
      (*host_result)->relay_stop->store(true);
      EXPECT_TRUE((*host_result)->relay_pumps->wait_stopped(2s));
    }
  });
  // The test is skipped, not failed, where no network namespace can be made.
  if (!ran) GTEST_SKIP() << "no private network namespace here: " << ran.error();

  ASSERT_TRUE(host_result && client_result);
  ASSERT_TRUE(*host_result) << (*host_result).error().display();
  ASSERT_TRUE(*client_result) << (*client_result).error().display();
  EXPECT_TRUE((*host_result)->relayed);
  // Forwarded datagrams show that the relay really carried the handshake.
  EXPECT_GT(relayed_datagrams, 0u);
  // The reports really happened, and punching went on to its deadline regardless.
  EXPECT_THAT(punch_lines, ::testing::Contains(fmt::format(
                               "[punch] recv 일시 에러(무시하고 계속): {}",
                               std::make_error_code(std::errc::host_unreachable).message())));
  EXPECT_THAT(
      path_lines,
      ::testing::Contains(HasSubstr("RELAY 폴백 → 원인: hole punch failed: no response after ")));
}

}  // namespace
}  // namespace quonvel::client_core
