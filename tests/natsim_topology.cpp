/*
 * Builds the namespace topology described in natsim_topology.h by running `ip`, `nft`, `sysctl`
 * and `conntrack` as separate programs, and tears it down again. create() checks for the tools,
 * makes all five namespaces and records each in made_, then queues every link, address, route and
 * rule command and runs them in order. The destructor deletes whatever made_ holds, so a failed
 * set-up still leaves nothing behind. Every name passes through full_name for a per-process
 * prefix. flush_router returns the ruleset text that restore_router later loads back, and run_in
 * enters a namespace on a fresh thread so the caller's own thread never changes namespace.
 */
#include "natsim_topology.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/testing/run_tool.h"

extern char** environ;

namespace quonvel::natsim {
namespace {

// Runs a program with its arguments (no shell) and waits for it; true when it exited with 0.
bool run(const std::vector<std::string>& argv) {
  return base::testing::run_tool(argv).exit_code == 0;
}

// Only used to quote a failed step in an error; {"ip", "link"} gives "ip link", and an empty argv
// gives "".
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace

// For example, with process id 4242, "wan" becomes "qns4242-wan".
std::string NatTopology::full_name(const std::string& name) const { return prefix_ + name; }

std::expected<std::unique_ptr<NatTopology>, TopologyError> NatTopology::create(NatOptions options) {
  auto unsupported = [](std::string text) {
    return std::unexpected(TopologyError{.unsupported = true, .text = std::move(text)});
  };
  // A missing tool makes the whole topology unsupported, so the test skips rather than fails.
  for (const char* tool : {"ip", "nft"}) {
    if (!base::testing::tool_available(tool)) return unsupported(std::string(tool) + " is missing");
  }
  std::unique_ptr<NatTopology> t(new NatTopology());
  // Unique per process, so runs side by side do not meet.
  t->prefix_ = "qns" + std::to_string(::getpid()) + "-";
  auto ns = [&](const char* n) { return t->full_name(n); };
  std::vector<std::vector<std::string>> steps;
  for (const char* n : {"wan", "nat-a", "nat-b", "pc-a", "pc-b"}) {
    if (!run({"ip", "netns", "add", ns(n)})) {
      std::string text = "'ip netns add " + ns(n) + "' failed";
      // Only a failure on the first namespace counts as unsupported (typically no privilege); once
      // one exists, a later failure is a real error, and made_ still lets the destructor remove
      // what was made.
      if (t->made_.empty()) return unsupported("cannot make network namespaces: " + text);
      return std::unexpected(TopologyError{.text = text});
    }
    t->made_.push_back(ns(n));
    // Bringing up loopback is queued, not run, so it happens after all five namespaces exist and
    // before any link is made.
    steps.push_back({"ip", "-n", ns(n), "link", "set", "lo", "up"});
  }
  // The probe needs a namespace to run in, hence after creation; on failure t is destroyed on
  // return, which removes the namespaces already made.
  if (!run({"ip", "netns", "exec", ns("wan"), "nft", "list", "ruleset"})) {
    return unsupported("nftables does not work here ('nft list ruleset' failed)");
  }
  auto add = [&](std::vector<std::string> s) { steps.push_back(std::move(s)); };
  add({"ip", "-n", ns("wan"), "link", "add", "br0", "type", "bridge"});
  add({"ip", "-n", ns("wan"), "link", "set", "br0", "up"});
  add({"ip", "-n", ns("wan"), "addr", "add", std::string(kServiceAddress) + "/24", "dev", "br0"});
  // Home letter and last octet of that router's WAN address: "a" gives 203.0.113.21.
  const std::pair<const char*, const char*> homes[] = {{"a", "21"}, {"b", "22"}};
  for (const auto& [home, wan_host] : homes) {
    const std::string nat = ns((std::string("nat-") + home).c_str());
    const std::string pc = ns((std::string("pc-") + home).c_str());
    const std::string port = std::string("port-") + home;
    // Router WAN side, its far end on the service's bridge.
    add({"ip", "-n", nat, "link", "add", "wan0", "type", "veth", "peer", "name", port, "netns",
         ns("wan")});
    add({"ip", "-n", ns("wan"), "link", "set", port, "master", "br0"});
    add({"ip", "-n", ns("wan"), "link", "set", port, "up"});
    add({"ip", "-n", nat, "addr", "add", std::string("203.0.113.") + wan_host + "/24", "dev",
         "wan0"});
    add({"ip", "-n", nat, "link", "set", "wan0", "up"});
    // Router LAN side: a bridge the home's PCs plug into.
    add({"ip", "-n", nat, "link", "add", "lan0", "type", "bridge"});
    add({"ip", "-n", nat, "addr", "add", "192.168.1.1/24", "dev", "lan0"});
    add({"ip", "-n", nat, "link", "set", "lan0", "up"});
    // The home's PC, or in the one-home layout pc-b beside pc-a.
    const std::string home_router = options.one_home ? ns("nat-a") : nat;
    const std::string plug = std::string("to-pc-") + home;
    add({"ip", "-n", pc, "link", "add", "eth0", "type", "veth", "peer", "name", plug, "netns",
         home_router});
    add({"ip", "-n", home_router, "link", "set", plug, "master", "lan0"});
    add({"ip", "-n", home_router, "link", "set", plug, "up"});
    // pc-a gets .10 and pc-b .20; both hosts share one subnet in either layout.
    add({"ip", "-n", pc, "addr", "add", home[0] == 'a' ? "192.168.1.10/24" : "192.168.1.20/24",
         "dev", "eth0"});
    add({"ip", "-n", pc, "link", "set", "eth0", "up"});
    add({"ip", "-n", pc, "route", "add", "default", "via", "192.168.1.1"});
    add({"ip", "netns", "exec", nat, "sysctl", "-qw", "net.ipv4.ip_forward=1"});
    // Masquerade keeps the source port when it is free. Unsolicited traffic from the WAN is
    // dropped before the connection tracker records it; otherwise a peer's early PUNCH would
    // hold the port and the router would map our own PUNCH to another one.
    const bool symmetric = options.b_symmetric && home[0] == 'b';
    std::string rules =
        "add table ip nat; "
        "add chain ip nat post { type nat hook postrouting priority 100 ; } ; "
        "add rule ip nat post oifname wan0 masquerade" +
        std::string(symmetric ? " fully-random; " : "; ") +
        "add table ip filter; "
        "add chain ip filter input { type filter hook input priority 0 ; } ; "
        "add rule ip filter input iifname wan0 ct state new drop; "
        "add chain ip filter forward { type filter hook forward priority 0 ; } ; "
        "add rule ip filter forward iifname wan0 ct state new drop";
    // These rules only count and never drop; they follow the "ct state new drop" rule, so they
    // count only UDP that got past it, which router_counters reads by its comments.
    if (home[0] == 'a') {
      rules += fmt::format(
          "; add rule ip filter forward iifname wan0 udp sport {} counter comment \"udp_relay\"; "
          "add rule ip filter forward iifname wan0 meta l4proto udp counter comment \"udp_all\"",
          kRelayPort);
    }
    // The drop matches only forwarded UDP leaving wan0 towards either router's WAN address, so
    // traffic to the service at .10 still passes.
    if (options.block_udp_between_homes) {
      rules +=
          "; add rule ip filter forward oifname wan0 ip daddr { 203.0.113.21, 203.0.113.22 } "
          "meta l4proto udp drop";
    }
    // The whole rule string is one argument; nft reads its semicolon-separated commands in a
    // single run.
    add({"ip", "netns", "exec", nat, "nft", rules});
  }
  // The first failing step stops set-up and later steps are not run.
  for (const auto& step : steps) {
    if (!run(step))
      return std::unexpected(TopologyError{.text = "set-up step failed: " + joined(step)});
  }
  return t;
}

// Deletion failures are ignored; there is nothing left to report them to.
NatTopology::~NatTopology() {
  // Removing a namespace removes its links (and so the veth pairs) and its rules.
  for (const auto& n : made_) run({"ip", "netns", "del", n});
}

// Output is returned whatever the exit code, so a failed listing yields whatever was printed,
// possibly nothing.
std::string NatTopology::router_counters(const std::string& router) const {
  return base::testing::run_tool({"ip", "netns", "exec", full_name(router), "nft", "list", "chain",
                                  "ip", "filter", "forward"})
      .out;
}

std::expected<std::string, std::string> NatTopology::flush_router(const std::string& router) const {
  // Without the conntrack tool the mappings would stay until they time out, and a resumed
  // session could pass over the old ones.
  if (!base::testing::tool_available("conntrack")) {
    return std::unexpected("conntrack is missing (scripts/install-deps installs it)");
  }
  const std::string ns = full_name(router);
  // The listing is taken before the flush so the caller gets the rules as they were.
  auto listed = base::testing::run_tool({"ip", "netns", "exec", ns, "nft", "list", "ruleset"});
  if (listed.exit_code != 0) return std::unexpected("cannot list the rules of " + router);
  if (!run({"ip", "netns", "exec", ns, "nft", "flush", "ruleset"})) {
    return std::unexpected("cannot flush the rules of " + router);
  }
  // The mappings are flushed after the rules, with the router then passing traffic unfiltered and
  // untranslated.
  if (!run({"ip", "netns", "exec", ns, "conntrack", "-F"})) {
    return std::unexpected("cannot flush the connection tracking of " + router);
  }
  return listed.out;
}

void NatTopology::restore_router(const std::string& router, const std::string& ruleset) const {
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file.
  char path[] = "/tmp/quonvel_natsim_rules_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot write the router's rules");
  // A short write counts as failure, and the file is unlinked whether or not loading worked.
  bool written =
      ::write(fd, ruleset.data(), ruleset.size()) == static_cast<ssize_t>(ruleset.size());
  ::close(fd);
  bool loaded = written && run({"ip", "netns", "exec", full_name(router), "nft", "-f", path});
  ::unlink(path);
  if (!loaded) throw std::runtime_error("cannot restore the rules of " + router);
}

void NatTopology::run_in(const std::string& name, const std::function<void()>& body) const {
  std::string failure;
  // setns changes only the calling thread's namespace, so the body runs on its own thread; failure
  // is carried out in a string and thrown on the caller's thread after the join. body must not
  // throw, since an exception leaving a std::thread's function ends the program.
  std::thread runner([&] {
    // `ip netns add` places each named namespace's file under /run/netns.
    const std::string path = "/run/netns/" + full_name(name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + path + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    body();
  });
  runner.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace quonvel::natsim
