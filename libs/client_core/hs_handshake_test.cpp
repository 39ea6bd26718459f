#include "client_core/hs_handshake.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client_core/testing/fake_relay.h"
#include "session_crypto/noise.h"
#include "transport/testing/icmp_inject.h"
#include "transport/testing/loopback.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using transport::Endpoint;
using transport::UdpSocket;
using Clock = std::chrono::steady_clock;

using transport::testing::bind_loopback;

Endpoint addr_of(const UdpSocket& s) { return *s.local_endpoint(); }

const Bytes kPsk(32, 0x42);

// Both ciphers must come from the same handshake: each opens what the other sealed.
void expect_paired(const CipherPtr& host, const CipherPtr& client) {
  ASSERT_TRUE(host && client);
  EXPECT_TRUE(host->is_initiator());
  EXPECT_FALSE(client->is_initiator());
  Bytes hello = {1, 2, 3};
  auto there = session_crypto::open_batch(*client, *session_crypto::seal_batch(*host, hello));
  auto back = session_crypto::open_batch(*host, *session_crypto::seal_batch(*client, hello));
  ASSERT_TRUE(there && back);
  EXPECT_EQ(*there, hello);
  EXPECT_EQ(*back, hello);
}

TEST(Handshake, DirectBetweenHostAndClientPassesOverStrayDatagrams) {
  UdpSocket host = bind_loopback();
  UdpSocket client = bind_loopback();
  UdpSocket stranger = bind_loopback();
  const Endpoint host_addr = addr_of(host), client_addr = addr_of(client);

  // Punch markers still in flight, and a well-formed handshake datagram from an address that
  // is not the peer: neither may end or spoil the client's wait.
  ASSERT_TRUE(host.send_to(std::string_view("QNVEL-PUNCH"), client_addr));
  ASSERT_TRUE(stranger.send_to(build_hs_datagram(Bytes(48, 0)), client_addr));

  auto client_side = std::async(std::launch::async, [&] {
    return direct_handshake(client, SessionRole::Client, kPsk, host_addr, {});
  });
  std::this_thread::sleep_for(50ms);
  // The host's first datagram may arrive before the client waits: its repeats cover that.
  auto host_cipher = direct_handshake(host, SessionRole::Host, kPsk, client_addr, {});
  auto client_cipher = client_side.get();
  ASSERT_TRUE(host_cipher) << host_cipher.error().display();
  ASSERT_TRUE(client_cipher) << client_cipher.error().display();
  expect_paired(*host_cipher, *client_cipher);
}

TEST(Handshake, RelayedBetweenHostAndClient) {
  testing::FakeRelay relay;
  UdpSocket host = bind_loopback();
  UdpSocket client = bind_loopback();
  const auto id = transport::relay_id_from_slice(std::string_view("K1234567"));

  auto client_side = std::async(std::launch::async, [&] {
    return relayed_handshake(client, SessionRole::Client, kPsk, relay.addr(), id);
  });
  auto host_cipher = relayed_handshake(host, SessionRole::Host, kPsk, relay.addr(), id);
  auto client_cipher = client_side.get();
  ASSERT_TRUE(host_cipher) << host_cipher.error().display();
  ASSERT_TRUE(client_cipher) << client_cipher.error().display();
  expect_paired(*host_cipher, *client_cipher);
}

// Arrival times of what a silent peer receives.
std::vector<Clock::duration> collect_arrivals(UdpSocket& peer, Clock::time_point start,
                                              std::chrono::milliseconds for_how_long) {
  std::vector<Clock::duration> at;
  std::array<std::uint8_t, 2048> buf{};
  const auto end = start + for_how_long;
  while (Clock::now() < end) {
    auto got = peer.recv_from(buf, end - Clock::now());
    if (got && *got) at.push_back(Clock::now() - start);
  }
  return at;
}

TEST(Handshake, HostRepeatsItsDatagramOnTheLoopsTimerUntilTheLimit) {
  struct Case {
    bool relayed;
    HsTiming timing;
    int expected_sends;  // at 0, then every repeat, strictly before the limit
    const char* timeout_text;
  };
  // The real repeat intervals with a shortened limit that leaves room for a loaded machine.
  const Case cases[] = {
      {false, {kDirectHsTiming.repeat, 1100ms}, 4, "crypto: handshake recv timeout"},
      {true, {kRelayHsTiming.repeat, 1250ms}, 3, "crypto: relay handshake timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relayed ? "relayed" : "direct");
    UdpSocket host = bind_loopback();
    UdpSocket silent = bind_loopback();
    const auto start = Clock::now();
    auto host_side = std::async(std::launch::async, [&] {
      return c.relayed
                 ? relayed_handshake(host, SessionRole::Host, kPsk, addr_of(silent),
                                     transport::relay_id_from_slice(std::string_view("k")),
                                     c.timing)
                 : direct_handshake(host, SessionRole::Host, kPsk, addr_of(silent), {}, c.timing);
    });
    auto arrivals = collect_arrivals(silent, start, c.timing.limit + 300ms);
    auto result = host_side.get();
    const auto took = Clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.timeout_text);
    EXPECT_GE(took, c.timing.limit);
    // A loaded machine (the sanitizer build runs many tests at once) may start the first send
    // late, which can push the last repeat past the limit; the cadence must hold regardless.
    ASSERT_GE(arrivals.size(), static_cast<std::size_t>(c.expected_sends - 1));
    ASSERT_LE(arrivals.size(), static_cast<std::size_t>(c.expected_sends));
    EXPECT_LT(arrivals[0], 500ms);
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      auto gap = arrivals[i] - arrivals[i - 1];
      EXPECT_GE(gap, c.timing.repeat - 20ms) << "send " << i;
      EXPECT_LE(gap, c.timing.repeat + 250ms) << "send " << i;
    }
  }
}

// A responder run by hand, so the test can send what it likes in its place.
struct ManualResponder {
  session_crypto::HandshakeState state = std::move(*session_crypto::noise_responder(kPsk));
  Bytes reply;
  // Waits for the host's first datagram and prepares the genuine reply.
  Endpoint receive_first(UdpSocket& s) {
    std::array<std::uint8_t, 2048> buf{};
    for (;;) {
      auto got = s.recv_from(buf, 5s);
      if (!got || !*got) continue;
      Bytes message(buf.begin() + kHsPrefixLen, buf.begin() + (*got)->size);
      EXPECT_TRUE(session_crypto::noise_read_handshake(state, message));
      reply = *session_crypto::noise_write_handshake(state);
      return (*got)->from;
    }
  }
};

TEST(Handshake, ForgedRepliesAreIgnoredUntilTheGenuineOneArrives) {
  UdpSocket host = bind_loopback();
  UdpSocket peer = bind_loopback();
  UdpSocket stranger = bind_loopback();
  auto host_side = std::async(std::launch::async, [&] {
    return direct_handshake(host, SessionRole::Host, kPsk, addr_of(peer), {},
                            {kDirectHsTiming.repeat, 3000ms});
  });
  ManualResponder r;
  Endpoint host_addr = r.receive_first(peer);
  Bytes forged = r.reply;
  forged[40] ^= 1;
  ASSERT_TRUE(peer.send_to(build_hs_datagram(forged), host_addr));
  // The genuine reply, but from a stranger's address.
  ASSERT_TRUE(stranger.send_to(build_hs_datagram(r.reply), host_addr));
  EXPECT_EQ(host_side.wait_for(300ms), std::future_status::timeout)
      << "a reply from another address must not end the wait";
  ASSERT_TRUE(peer.send_to(build_hs_datagram(r.reply), host_addr));
  auto host_cipher = host_side.get();
  ASSERT_TRUE(host_cipher) << host_cipher.error().display();
  expect_paired(*host_cipher, *session_crypto::noise_into_transport(r.state));
}

TEST(Handshake, OnlyForgedRepliesFailWithTheCryptoTextAtTheLimit) {
  UdpSocket host = bind_loopback();
  UdpSocket peer = bind_loopback();
  const auto start = Clock::now();
  auto host_side = std::async(std::launch::async, [&] {
    return direct_handshake(host, SessionRole::Host, kPsk, addr_of(peer), {},
                            {kDirectHsTiming.repeat, 800ms});
  });
  ManualResponder r;
  Endpoint host_addr = r.receive_first(peer);
  Bytes forged = r.reply;
  forged[40] ^= 1;
  ASSERT_TRUE(peer.send_to(build_hs_datagram(forged), host_addr));
  auto result = host_side.get();
  ASSERT_FALSE(result);
  EXPECT_GE(Clock::now() - start, 800ms) << "a forged reply must not end the wait early";
  EXPECT_TRUE(result.error().is<CoreError::Crypto>());
  EXPECT_NE(result.error().display(), "crypto: handshake recv timeout");
}

TEST(Handshake, RelayWaitTakesOnlyItsOwnIdentifierAndMarker) {
  // The relay address is played by a socket under the test's control.
  UdpSocket relay = bind_loopback();
  UdpSocket host = bind_loopback();
  const auto id = transport::relay_id_from_slice(std::string_view("abcdefgh"));
  Endpoint answered_from = addr_of(relay);
  auto wait = std::async(std::launch::async, [&] {
    return relay_handshake(host, addr_of(relay), id, Bytes{1}, {}, {500ms, 3000ms},
                           &answered_from);
  });
  std::array<std::uint8_t, 2048> buf{};
  auto first = relay.recv_from(buf, 2s);
  ASSERT_TRUE(first && *first);
  const Endpoint to = (*first)->from;
  Bytes other_id = transport::build_relay_hs_datagram(
      transport::relay_id_from_slice(std::string_view("abcdeX")), Bytes{9});
  Bytes wrong_marker = {'a', 'b', 'c', 'd', 'e', 'f', 'Q', 'N', 'V', 'E', 'L', '-', 'H', 'X', 9};
  Bytes thirteen = {'a', 'b', 'c', 'd', 'e', 'f', 'Q', 'N', 'V', 'E', 'L', '-', 'H'};
  for (const Bytes& d : {other_id, wrong_marker, thirteen}) ASSERT_TRUE(relay.send_to(d, to));
  // The answer comes from another address of the relay's host: the identifier decides.
  auto other_address = UdpSocket::bind(Endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
  ASSERT_TRUE(other_address);
  ASSERT_TRUE(other_address->send_to(transport::build_relay_hs_datagram(id, Bytes{7, 8}), to));
  auto got = wait.get();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, (Bytes{7, 8}));
  // The session's relay datagrams are then taken from that address only.
  EXPECT_TRUE(transport::same_endpoint(answered_from, addr_of(*other_address)));
}

// A report that some other address is unreachable (a LAN candidate nobody holds, left over
// from punching) is waiting on the socket when a handshake starts; it must not end the wait,
// or the relay fallback could never run after such a punch.
TEST(Handshake, UnreachableReportsDoNotEndEitherWait) {
  const std::pair<const char*, int> codes[] = {
      {"network unreachable", transport::testing::kIcmpNetUnreachable},
      {"host unreachable", transport::testing::kIcmpHostUnreachable},
      {"host down", transport::testing::kIcmpHostUnknown},
      {"filtered", transport::testing::kIcmpAdminProhibited},
  };
  const Endpoint lan_candidate = *transport::parse_endpoint("127.0.0.9:9");
  for (const auto& [name, code] : codes) {
    for (bool relayed : {false, true}) {
      SCOPED_TRACE(std::string(name) + (relayed ? " relayed" : " direct"));
      testing::FakeRelay relay;
      UdpSocket host = bind_loopback();
      UdpSocket client = bind_loopback();
      const Endpoint host_addr = addr_of(host), client_addr = addr_of(client);
      const auto id = transport::relay_id_from_slice(std::string_view("K1234567"));
      auto injected = transport::testing::inject_icmp_unreachable(host, lan_candidate, code);
      if (!injected)
        GTEST_SKIP() << "cannot send ICMP reports here: " << injected.error().message();
      auto client_side = std::async(std::launch::async, [&] {
        return relayed ? relayed_handshake(client, SessionRole::Client, kPsk, relay.addr(), id)
                       : direct_handshake(client, SessionRole::Client, kPsk, host_addr, {});
      });
      std::this_thread::sleep_for(20ms);
      auto host_cipher = relayed
                             ? relayed_handshake(host, SessionRole::Host, kPsk, relay.addr(), id)
                             : direct_handshake(host, SessionRole::Host, kPsk, client_addr, {});
      auto client_cipher = client_side.get();
      ASSERT_TRUE(host_cipher) << host_cipher.error().display();
      ASSERT_TRUE(client_cipher) << client_cipher.error().display();
      expect_paired(*host_cipher, *client_cipher);
    }
  }
}

}  // namespace
}  // namespace quonvel::client_core
