// The link's return: two KCP drivers (the viewer's and the PC's) on loopback, joined by a link
// of our own with a fixed delay each way whose directions can be cut. The viewer sends a key
// (a 3-byte message) every 200 ms; the PC sends a 1 KB picture every 33 ms. After 2 s the link
// is cut (both ways, or towards the PC alone) for 10 s, then restored.
//
// Figures, per case and round trip (20 and 100 ms):
//  - first_key_after_return_ms: from the link's return to the first key delivered to the PC;
//  - typed_after_return_ms: from the typing of the first key typed after the return to its
//    delivery;
//  - all_keys_after_return_ms: from the return until every key typed during the outage is in;
//  - rtt_ms: the path's round trip, the physical limit the above are measured against;
//  - key_before_cut_ms: a key's delivery time before the cut (half the round trip, ideally).
// --benchmark_out=PATH writes them (figures.h); they are also printed.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "transport/kcp_driver.h"
#include "transport/udp.h"

namespace {

using namespace std::chrono_literals;
namespace tr = quonvel::transport;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

tr::UdpSocket bind_loopback() {
  auto s = tr::UdpSocket::bind(tr::Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  if (!s) throw std::runtime_error(s.error().message());
  tr::tune_udp_buffers(*s);
  return std::move(*s);
}

// Forwards between A and B with `one_way` delay; a cut direction loses what enters it.
class CutLink {
 public:
  CutLink(tr::Endpoint a, tr::Endpoint b, std::chrono::milliseconds one_way)
      : a_(a), b_(b), one_way_(one_way) {
    a_side_ = sock_a_.local_endpoint().value();
    b_side_ = sock_b_.local_endpoint().value();
    thread_ = std::thread([this] { run(); });
  }
  ~CutLink() {
    stop_ = true;
    thread_.join();
  }
  tr::Endpoint a_side() const { return a_side_; }
  tr::Endpoint b_side() const { return b_side_; }
  void cut(bool a_to_b, bool b_to_a) {
    cut_ab_ = a_to_b;
    cut_ba_ = b_to_a;
  }

 private:
  struct Held {
    Clock::time_point at;
    bool to_b;
    Bytes bytes;
  };
  void run() {
    Bytes buf(2048);
    while (!stop_) {
      pollfd fds[2] = {{sock_a_.fd(), POLLIN, 0}, {sock_b_.fd(), POLLIN, 0}};
      int wait_ms = 1;
      (void)::poll(fds, 2, wait_ms);
      for (int side = 0; side < 2; ++side) {
        tr::UdpSocket& s = side == 0 ? sock_a_ : sock_b_;
        for (;;) {
          auto got = s.recv_from(buf, 0ns);
          if (!got || !*got) break;
          const bool to_b = side == 0;
          if (to_b ? cut_ab_.load() : cut_ba_.load()) continue;
          held_.push_back({Clock::now() + one_way_, to_b, Bytes(buf.begin(), buf.begin() + (*got)->size)});
        }
      }
      const auto now = Clock::now();
      while (!held_.empty() && held_.front().at <= now) {
        Held& h = held_.front();
        // A datagram on the wire when its direction is cut is lost with it.
        if (!(h.to_b ? cut_ab_.load() : cut_ba_.load())) {
          (void)(h.to_b ? sock_b_.send_to(h.bytes, b_) : sock_a_.send_to(h.bytes, a_));
        }
        held_.pop_front();
      }
    }
  }

  tr::Endpoint a_, b_;
  std::chrono::milliseconds one_way_;
  tr::UdpSocket sock_a_ = bind_loopback();
  tr::UdpSocket sock_b_ = bind_loopback();
  tr::Endpoint a_side_, b_side_;
  std::deque<Held> held_;
  std::atomic<bool> cut_ab_{false}, cut_ba_{false}, stop_{false};
  std::thread thread_;
};

tr::KcpSession start(tr::UdpSocket socket, tr::Endpoint peer) {
  tr::KcpConnection c;
  c.socket = std::move(socket);
  c.peer_addr = peer;
  c.key = "k";
  c.path_label = "PUNCH";
  auto session = tr::start_kcp_driver(std::move(c));
  if (!session) throw std::runtime_error(session.error().message());
  return std::move(*session);
}

struct Case {
  std::string name;
  bool cut_to_pc;
  bool cut_to_viewer;
};

std::map<std::string, double> run_case(const Case& c, std::chrono::milliseconds one_way) {
  tr::UdpSocket sv = bind_loopback();
  tr::UdpSocket sp = bind_loopback();
  const tr::Endpoint ev = sv.local_endpoint().value();
  const tr::Endpoint ep = sp.local_endpoint().value();
  CutLink link(ev, ep, one_way);
  tr::KcpSession viewer = start(std::move(sv), link.a_side());
  tr::KcpSession pc = start(std::move(sp), link.b_side());

  const auto t0 = Clock::now();
  const auto cut_at = t0 + 2s;
  const auto back_at = cut_at + 10s;
  const auto end = back_at + 5s;
  std::vector<Clock::time_point> typed;
  std::vector<std::optional<Clock::time_point>> arrived;
  auto next_key = t0;
  auto next_picture = t0;
  bool cut = false, back = false;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (!cut && now >= cut_at) {
      link.cut(c.cut_to_pc, c.cut_to_viewer);
      cut = true;
    }
    if (!back && now >= back_at) {
      link.cut(false, false);
      back = true;
    }
    if (now >= next_key) {
      const auto i = static_cast<std::uint16_t>(typed.size());
      (void)tr::queue_datagram(viewer.outbound, Bytes{4, static_cast<std::uint8_t>(i >> 8),
                                                      static_cast<std::uint8_t>(i)});
      typed.push_back(now);
      arrived.emplace_back();
      next_key += 200ms;
    }
    if (now >= next_picture) {
      (void)tr::queue_datagram(pc.outbound, Bytes(1000, 0x77));
      next_picture += 33ms;
    }
    while (auto m = pc.incoming.recv_timeout(1ms)) {
      const Bytes& k = *m.value;
      const std::size_t i = (std::size_t{k[1]} << 8) | k[2];
      if (i < arrived.size() && !arrived[i]) arrived[i] = Clock::now();
    }
    while (viewer.incoming.try_recv()) {
    }
  }
  viewer.stop->store(true);
  pc.stop->store(true);

  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::map<std::string, double> out;
  out["rtt_ms"] = 2.0 * static_cast<double>(one_way.count());
  std::optional<Clock::time_point> first_after;
  std::optional<Clock::time_point> all_in = back_at;
  std::vector<double> before;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (!arrived[i]) {
      if (typed[i] < end - 1s) all_in.reset();
      continue;
    }
    if (typed[i] < cut_at && *arrived[i] < cut_at) before.push_back(ms(*arrived[i] - typed[i]));
    if (*arrived[i] >= back_at && (!first_after || *arrived[i] < *first_after)) {
      first_after = *arrived[i];
    }
    if (typed[i] < back_at && all_in && *arrived[i] > *all_in) all_in = *arrived[i];
    if (typed[i] >= back_at && !out.contains("typed_after_return_ms")) {
      out["typed_after_return_ms"] = ms(*arrived[i] - typed[i]);
    }
  }
  std::sort(before.begin(), before.end());
  if (!before.empty()) out["key_before_cut_ms"] = before[before.size() / 2];
  out["first_key_after_return_ms"] = first_after ? ms(*first_after - back_at) : -1;
  out["all_keys_after_return_ms"] = all_in ? ms(*all_in - back_at) : -1;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  quonvel::bench::FigureFile figures(argc, argv);
  const std::vector<Case> cases = {
      {"both_ways_10s", true, true},
      {"to_pc_only_10s", true, false},
  };
  for (int rep = 0; rep < figures.repetitions(); ++rep) {
    for (const Case& c : cases) {
      for (auto one_way : {10ms, 50ms}) {
        const std::string name = c.name + "/rtt_" + std::to_string(2 * one_way.count()) + "ms";
        if (!figures.wanted(name)) continue;
        auto f = run_case(c, one_way);
        std::printf("%-28s", name.c_str());
        for (const auto& [k, v] : f) std::printf(" %s=%.0f", k.c_str(), v);
        std::printf("\n");
        std::fflush(stdout);
        figures.add(name, std::move(f));
      }
    }
  }
  return 0;
}
