#pragma once
// Two homes on the Internet, made of network namespaces for tests. Namespace "wan" holds the
// service (203.0.113.10 on a bridge); routers "nat-a" and "nat-b" (WAN 203.0.113.21 and .22,
// LAN 192.168.1.1/24 on a bridge each: both homes use the same private subnet) translate with
// nftables `masquerade` and, like home routers, drop unsolicited traffic arriving on their WAN
// side; hosts "pc-a" (192.168.1.10) and "pc-b" (192.168.1.20) route through their router.
// Only documentation and private address ranges are used, and nothing leaves the namespaces.
//
// Needs root, `ip`, `nft` and `conntrack`. Everything is removed when the object goes, also after a
// failed set-up.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quonvel::natsim {

inline constexpr const char* kServiceAddress = "203.0.113.10";
// The relay's port on the service's address.
inline constexpr int kRelayPort = 9445;

// How the routers behave.
struct NatOptions {
  // nat-b gives every destination a new port (`masquerade fully-random`): a symmetric NAT.
  bool b_symmetric = false;
  // The routers drop UDP addressed to each other's WAN address (the relay stays reachable).
  bool block_udp_between_homes = false;
  // pc-b sits in the first home, beside pc-a behind nat-a (nat-b then has no PC).
  bool one_home = false;
};

// Why a topology could not be made. `unsupported`: this machine cannot make network
// namespaces or nftables rules at all (no privilege, no `ip` or `nft`, no nf_tables), which
// skips a test; any other failed step is a failure of the test.
struct TopologyError {
  bool unsupported = false;
  std::string text;
};

class NatTopology {
 public:
  static std::expected<std::unique_ptr<NatTopology>, TopologyError> create(NatOptions options = {});
  ~NatTopology();
  NatTopology(const NatTopology&) = delete;
  NatTopology& operator=(const NatTopology&) = delete;

  // Runs `body` on a thread of its own inside the named namespace ("wan", "nat-a", "nat-b",
  // "pc-a", "pc-b") and waits for it. Threads it starts stay in that namespace.
  void run_in(const std::string& name, const std::function<void()>& body) const;

  // The router's forward chain as `nft list` prints it. The first home's router counts the UDP
  // entering from the WAN: from the relay's port ("udp_relay") and in all ("udp_all").
  std::string router_counters(const std::string& router) const;
  // Takes the router's rules away and makes it forget every mapping (its connection-tracking
  // table, with the `conntrack` tool); the rules as they were, for restore_router, or what
  // failed.
  std::expected<std::string, std::string> flush_router(const std::string& router) const;
  void restore_router(const std::string& router, const std::string& ruleset) const;

 private:
  NatTopology() = default;
  std::string full_name(const std::string& name) const;

  std::string prefix_;
  std::vector<std::string> made_;
};

}  // namespace quonvel::natsim
