// Connections through real address translation: two homes behind nftables routers, built from
// network namespaces (natsim_topology.h). Each side gathers its candidates from its own host and
// runs the project's path selection against the other, as after the gateway's peer message.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "client_core/path_select.h"
#include "client_core/testing/fake_relay.h"
#include "client_core/testing/fake_stun.h"
#include "natsim_topology.h"
#include "session_crypto/session_cipher.h"
#include "transport/stun.h"
#include "transport/testing/temp_state_dir.h"

namespace quonvel::natsim {
namespace {

using namespace std::chrono_literals;
using client_core::CoreError;
using client_core::DeviceConnection;
using transport::Endpoint;

struct Side {
  const char* host;
  client_core::SessionRole role;
  std::optional<transport::GatheredCandidates> own;
  std::optional<std::expected<DeviceConnection, CoreError>> path;
};

struct Case {
  const char* name;
  NatOptions nat;
  std::string_view label;
};

// Both homes use 192.168.1.0/24, so each side's LAN candidate for the other lies in its own
// subnet but nobody holds it there: that target fails address resolution and the kernel
// reports it back while punching goes on.
TEST(NatSim, PathChoiceThroughTheRouters) {
  const Case cases[] = {
      {"both routers masquerade", {}, client_core::kLabelPunch},
      {"symmetric NAT at one home", {.b_symmetric = true}, client_core::kLabelRelay},
      {"UDP between the homes blocked",
       {.block_udp_between_homes = true},
       client_core::kLabelRelay},
      {"both PCs in one home", {.one_home = true}, client_core::kLabelLocalOnlyPunch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto topology = NatTopology::create(c.nat);
    // Only a machine that cannot simulate at all skips; a case whose routers fail after the
    // first worked is a failure.
    if (!topology && topology.error().unsupported && &c == &cases[0]) {
      GTEST_SKIP() << "no simulated NATs here: " << topology.error().text;
    }
    ASSERT_TRUE(topology) << topology.error().text;
    transport::testing::TempStateDir state;
    const auto service = boost::asio::ip::make_address(kServiceAddress);
    std::optional<client_core::testing::FakeStun> stun;
    std::optional<client_core::testing::FakeRelay> relay;
    (*topology)->run_in("wan", [&] {
      stun.emplace(std::nullopt, Endpoint(service, 3478));
      relay.emplace(std::nullopt, Endpoint(service, client_core::kRelayPort));
    });

    Side a{"pc-a", client_core::SessionRole::Host, {}, {}};
    Side b{"pc-b", client_core::SessionRole::Client, {}, {}};
    std::promise<void> a_ready, b_ready, go;
    std::shared_future<void> go_shared = go.get_future().share();
    client_core::ConnectTimings timings;
    timings.punch_limit = 3s;
    auto run_side = [&](Side& me, std::promise<void>& gathered, const Side& them) {
      return std::async(std::launch::async, [&] {
        (*topology)->run_in(me.host, [&] {
          auto socket = transport::UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::any(), 0));
          if (socket) {
            auto g = transport::gather_candidates(*socket, fmt::format("{}:3478", kServiceAddress));
            if (g) me.own = *g;
          }
          gathered.set_value();
          go_shared.wait();
          if (!me.own || !them.own) return;
          client_core::PathInputs in;
          in.socket = std::move(*socket);
          in.key = "K1234567";
          in.role = me.role;
          in.own_public = me.own->public_ep;
          in.own_local = me.own->local_ep;
          in.gathered_at = me.own->gathered_at;
          in.relay_addr = fmt::format("{}:{}", kServiceAddress, client_core::kRelayPort);
          in.peer.candidates = {them.own->public_addr, them.own->local_addr};
          in.peer.psk.fill(7);
          me.path = client_core::select_path(std::move(in), timings);
        });
      });
    };
    auto a_done = run_side(a, a_ready, b);
    auto b_done = run_side(b, b_ready, a);
    a_ready.get_future().wait();
    b_ready.get_future().wait();
    go.set_value();
    a_done.get();
    b_done.get();
    const std::uint64_t relayed_datagrams = relay->forwarded();
    for (Side* s : {&a, &b}) {
      if (s->path && *s->path && (*s->path)->relay_stop) {
        (*s->path)->relay_stop->store(true);
        EXPECT_TRUE((*s->path)->relay_pumps->wait_stopped(2s));
      }
    }
    (*topology)->run_in("wan", [&] {
      stun.reset();
      relay.reset();
    });

    // The candidates are what the routers and the hosts really hold.
    ASSERT_TRUE(a.own && b.own) << "gathering failed";
    EXPECT_EQ(a.own->public_ep.address().to_string(), "203.0.113.21");
    EXPECT_EQ(b.own->public_ep.address().to_string(),
              c.nat.one_home ? "203.0.113.21" : "203.0.113.22");
    EXPECT_EQ(a.own->local_ep.address().to_string(), "192.168.1.10");
    EXPECT_EQ(b.own->local_ep.address().to_string(), "192.168.1.20");
    for (Side* s : {&a, &b}) {
      ASSERT_TRUE(s->path);
      ASSERT_TRUE(*s->path) << s->host << ": " << s->path->error().display();
      EXPECT_EQ((*s->path)->path_label, c.label) << s->host;
    }
    // Both sides hold the two halves of one session.
    auto sealed = session_crypto::seal_batch(*(*a.path)->cipher, protocol::Bytes{1, 2, 3});
    ASSERT_TRUE(sealed);
    auto opened = session_crypto::open_batch(*(*b.path)->cipher, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, (protocol::Bytes{1, 2, 3}));
    if (c.label == client_core::kLabelRelay) {
      EXPECT_GT(relayed_datagrams, 0u);
    } else {
      EXPECT_EQ(relayed_datagrams, 0u);
      const Endpoint& expected = c.nat.one_home ? b.own->local_ep : b.own->public_ep;
      EXPECT_TRUE(transport::same_endpoint((*a.path)->peer_addr, expected));
    }
  }
}

}  // namespace
}  // namespace quonvel::natsim
