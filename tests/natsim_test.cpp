// Punching through real address translation: two homes behind nftables masquerade, built from
// network namespaces (natsim_topology.h).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "client_core/testing/fake_stun.h"
#include "natsim_topology.h"
#include "transport/punch.h"
#include "transport/stun.h"
#include "transport/testing/temp_state_dir.h"
#include "transport/trace.h"

namespace quonvel::natsim {
namespace {

using namespace std::chrono_literals;
using transport::Endpoint;

struct Side {
  std::optional<transport::GatheredCandidates> own;
  std::optional<std::expected<transport::PunchResult, transport::TransportError>> punched;
};

// Both homes use 192.168.1.0/24: each side's LAN candidate for the other lies in its own subnet
// but nobody holds it there, so that target fails address resolution and reports come back.
// The public candidates still make the path.
TEST(NatSim, TwoHomesWithTheSamePrivateSubnetPunchOverThePublicCandidates) {
  auto topology = NatTopology::create();
  if (!topology) GTEST_SKIP() << "no simulated NATs here: " << topology.error();
  transport::testing::TempStateDir state;

  const std::string stun_addr = fmt::format("{}:3478", kServiceAddress);
  std::optional<client_core::testing::FakeStun> stun;
  (*topology)->run_in("wan", [&] {
    stun.emplace(std::nullopt, Endpoint(boost::asio::ip::make_address(kServiceAddress), 3478));
  });

  // Each side gathers its candidates from its own host, then both punch at once.
  Side a, b;
  std::promise<void> a_ready, b_ready;
  std::promise<void> go;
  std::shared_future<void> go_shared = go.get_future().share();
  auto run_side = [&](const char* host, Side& me, std::promise<void>& gathered, const Side& them) {
    return std::async(std::launch::async, [&, host] {
      (*topology)->run_in(host, [&] {
        auto socket = transport::UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::any(), 0));
        if (socket) {
          if (auto g = transport::gather_candidates(*socket, stun_addr)) me.own = *g;
        }
        gathered.set_value();
        go_shared.wait();
        if (!me.own || !them.own) return;
        me.punched =
            transport::run_punch(*socket, them.own->public_ep, them.own->local_ep, false, 8s);
      });
    });
  };
  auto a_done = run_side("pc-a", a, a_ready, b);
  auto b_done = run_side("pc-b", b, b_ready, a);
  a_ready.get_future().wait();
  b_ready.get_future().wait();
  go.set_value();
  a_done.get();
  b_done.get();
  (*topology)->run_in("wan", [&] { stun.reset(); });
  ASSERT_TRUE(a.own && b.own) << "gathering failed";

  // The candidates are what the routers and the hosts really hold.
  EXPECT_EQ(a.own->public_ep.address().to_string(), "203.0.113.21");
  EXPECT_EQ(b.own->public_ep.address().to_string(), "203.0.113.22");
  EXPECT_EQ(a.own->local_ep.address().to_string(), "192.168.1.10");
  EXPECT_EQ(b.own->local_ep.address().to_string(), "192.168.1.20");
  for (Side* s : {&a, &b}) {
    ASSERT_TRUE(s->punched);
    ASSERT_TRUE(*s->punched) << s->punched->error().message();
    EXPECT_EQ((*s->punched)->path, "public");
  }
  EXPECT_TRUE(transport::same_endpoint((*a.punched)->addr, b.own->public_ep));
  EXPECT_TRUE(transport::same_endpoint((*b.punched)->addr, a.own->public_ep));
}

}  // namespace
}  // namespace quonvel::natsim
