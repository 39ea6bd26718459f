// KCP transport benchmarks.
//  - Goodput of two KCP drivers on loopback, beside raw UDP on loopback in the same run.
//  - The classic KCP echo scenario on a simulated bad path (10% round-trip loss, a random 60
//    to 125 ms round trip): an 8-byte message every 20 ms, echoed, 1,000 times; reports the
//    average and maximum round trip, for the classic fast-mode configuration (the reference
//    figures, about 138 ms average and 392 ms maximum, are for it) and for the session's own
//    settings. The simulation runs on a virtual clock, so it is quick and repeatable.
// Both loopback cases tune their sockets' buffers as the viewer does, both are timed from the
// first send to the last message or datagram received, and they run in alternation (paired.h)
// so that on a busy machine both see the same load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "paired.h"
#include "transport/kcp.h"
#include "transport/kcp_driver.h"
#include "transport/kcp_framing.h"
#include "transport/udp.h"

namespace {

using namespace std::chrono_literals;
using quonvel::transport::Endpoint;
using quonvel::transport::UdpSocket;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;
namespace tr = quonvel::transport;
namespace bench = quonvel::bench;
using bench::Measured;

// A loopback socket with the buffers the viewer gives its session sockets.
UdpSocket bind_loopback() {
  auto s = UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  if (!s) throw std::runtime_error(s.error().message());
  tr::tune_udp_buffers(*s);
  return std::move(*s);
}

constexpr std::size_t kTransfer = 32 * 1024 * 1024;

// Two drivers on loopback; each call moves kTransfer bytes in messages of one size.
class KcpTransfer {
 public:
  explicit KcpTransfer(std::size_t message_size) : message_(message_size, 0x5A) {
    UdpSocket sa = bind_loopback();
    UdpSocket sb = bind_loopback();
    Endpoint ea = sa.local_endpoint().value();
    Endpoint eb = sb.local_endpoint().value();
    a_ = start(std::move(sa), eb);
    b_ = start(std::move(sb), ea);
  }
  ~KcpTransfer() {
    a_.stop->store(true);
    b_.stop->store(true);
  }

  // Timed from the first message queued to the last one received.
  Measured operator()() {
    const std::size_t count = kTransfer / message_.size();
    const auto start = SteadyClock::now();
    std::thread sender([&] {
      for (std::size_t i = 0; i < count; ++i) {
        while (a_.outbound.queued->load() > 4 * 1024 * 1024) std::this_thread::sleep_for(100us);
        (void)tr::queue_datagram(a_.outbound, message_);
      }
    });
    std::size_t got = 0;
    while (got < count) {
      if (!b_.incoming.recv_timeout(5s)) break;  // stalled
      ++got;
    }
    const double seconds = bench::seconds_since(start);
    sender.join();
    if (got < count) return {};
    return {static_cast<double>(kTransfer), seconds};
  }

 private:
  static tr::KcpSession start(UdpSocket s, Endpoint peer) {
    tr::KcpConnection c;
    c.socket = std::move(s);
    c.peer_addr = peer;
    return std::move(tr::start_kcp_driver(std::move(c)).value());
  }

  Bytes message_;
  tr::KcpSession a_, b_;
};

// Raw UDP on loopback with KCP's segment size: what the same path carries without a protocol.
// Datagrams the receiver could not keep up with are lost and not counted. The time runs from
// the first send to the last datagram received; the receiver's final wait is not part of it.
class RawUdpTransfer {
 public:
  static constexpr std::size_t kDatagram = 1326;

  RawUdpTransfer() : sa_(bind_loopback()), sb_(bind_loopback()), payload_(kDatagram, 0x5A) {
    eb_ = sb_.local_endpoint().value();
  }

  Measured operator()() {
    const std::size_t count = kTransfer / kDatagram;
    std::atomic<bool> done{false};
    std::int64_t received = 0;
    const auto start = SteadyClock::now();
    auto last = start;
    std::thread receiver([&] {
      Bytes buf(2048);
      while (true) {
        auto got = sb_.recv_from(buf, 50ms);
        if (got && *got) {
          last = SteadyClock::now();
          received += static_cast<std::int64_t>((*got)->size);
        } else if (done) {
          break;
        }
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      while (!sa_.send_to(payload_, eb_)) std::this_thread::yield();
    }
    done = true;
    receiver.join();
    sent_ += static_cast<double>(count * kDatagram);
    received_ += static_cast<double>(received);
    return {static_cast<double>(received), std::chrono::duration<double>(last - start).count()};
  }

  double delivered() const { return sent_ > 0 ? received_ / sent_ : 0; }

 private:
  UdpSocket sa_, sb_;
  Endpoint eb_;
  Bytes payload_;
  double sent_ = 0, received_ = 0;
};

// KCP's goodput with messages of the given size beside raw UDP's, in alternating transfers.
void BM_KcpVsRawUdp(benchmark::State& state) {
  KcpTransfer kcp(static_cast<std::size_t>(state.range(0)));
  RawUdpTransfer raw;
  bench::PairedOptions options;
  // On a busy machine one transfer takes up to a third longer or shorter than the next (KCP
  // hands every message through four threads, raw UDP through two), so many short rounds.
  options.rounds = 20;
  options.figure.scale = 1.0 / (1 << 20);  // MiB/s
  bench::run_paired(state, kcp, raw, options);
  state.counters["delivered"] = raw.delivered();
}
BENCHMARK(BM_KcpVsRawUdp)->Arg(1024)->Arg(16 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// One direction of the simulated path: each datagram is lost with `loss_percent`, else
// arrives after a one-way delay uniform in [30, 62] ms. With `keep_order` a datagram never
// overtakes an earlier one (it waits behind it), as on the classic scenario's simulated path.
class SimPath {
 public:
  SimPath(unsigned seed, int loss_percent, bool keep_order)
      : rng_(seed), loss_percent_(loss_percent), keep_order_(keep_order) {}
  void send(std::span<const std::uint8_t> d, std::uint32_t now) {
    if (draw() < loss_percent_) return;
    std::uint32_t due = now + std::uniform_int_distribution<std::uint32_t>(30, 62)(rng_);
    if (keep_order_) due = std::max(due, last_due_);
    last_due_ = due;
    flight_.emplace(std::pair(due, order_++), Bytes(d.begin(), d.end()));
  }
  template <typename F>
  void deliver(std::uint32_t now, F&& f) {
    while (!flight_.empty() && flight_.begin()->first.first <= now) {
      f(flight_.begin()->second);
      flight_.erase(flight_.begin());
    }
  }

 private:
  // Draws 0..99 from a bag refilled every 100 draws, so exactly loss_percent_ of each 100
  // datagrams are lost, at random places.
  int draw() {
    if (bag_.empty()) {
      for (int i = 0; i < 100; ++i) bag_.push_back(i);
    }
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, bag_.size() - 1)(rng_);
    int value = bag_[at];
    bag_[at] = bag_.back();
    bag_.pop_back();
    return value;
  }

  std::mt19937 rng_;
  std::vector<int> bag_;
  int loss_percent_;
  bool keep_order_;
  std::uint32_t last_due_ = 0;
  std::uint64_t order_ = 0;
  std::map<std::pair<std::uint32_t, std::uint64_t>, Bytes> flight_;
};

Bytes framed_stamp(std::uint32_t index, std::uint32_t ts) {
  Bytes m = {0, 0, 0, 8};
  for (std::uint32_t v : {index, ts}) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return m;
}

std::uint32_t read_u32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct EchoResult {
  double avg_rtt = 0;
  std::uint32_t max_rtt = 0;
  std::uint32_t echoed = 0;
};

enum class EchoSetup {
  // The classic scenario's fast mode: nodelay 2, fast resend after 1 duplicate ack on the
  // sending side (2 on the echoing side), minimum RTO 10 ms on the sending side, windows 128,
  // and data and acknowledgements leaving only on the 10 ms timer.
  ClassicFastMode,
  // The session's settings with the driver's pass: data leaves as soon as it is queued and
  // acknowledgements as soon as datagrams arrive.
  SessionDriver,
};

// One run of the echo scenario: every 20 ms side A sends an 8-byte message (its index and send
// time) that side B echoes; the round trip is taken when the echo is back, updating once a ms.
EchoResult run_echo(EchoSetup setup, int loss_percent, bool keep_order, unsigned seed) {
  constexpr std::uint32_t kEchoes = 1000;
  std::uint32_t now = 0;
  SimPath ab(seed, loss_percent, keep_order);
  SimPath ba(seed + 1000, loss_percent, keep_order);
  tr::Kcp a(tr::KcpSettings{}.conv, [&](std::span<const std::uint8_t> d) { ab.send(d, now); });
  tr::Kcp b(tr::KcpSettings{}.conv, [&](std::span<const std::uint8_t> d) { ba.send(d, now); });
  tr::KcpSettings{}.apply_to(a);
  tr::KcpSettings{}.apply_to(b);
  const bool immediate = setup == EchoSetup::SessionDriver;
  if (setup == EchoSetup::ClassicFastMode) {
    a.set_nodelay(2, 10, 1, 1);
    b.set_nodelay(2, 10, 2, 1);
    a.set_min_rto(10);
    a.set_window_size(128, 128);
    b.set_window_size(128, 128);
  }
  auto flush_now = [&](tr::Kcp& k) {
    if (!immediate) return;
    k.set_clock(now);
    k.flush();
  };

  tr::FrameReader at_a, at_b;
  Bytes buf(tr::KCP_MESSAGE_MAX);
  std::uint32_t next_send = 0, sent = 0;
  std::uint64_t rtt_sum = 0;
  EchoResult r;
  while (r.echoed < kEchoes && now < 600'000) {
    ++now;
    if (sent < kEchoes && now >= next_send) {
      (void)a.send(framed_stamp(sent++, now));
      flush_now(a);
      next_send = now + 20;
    }
    for (auto [path, to] : {std::pair{&ab, &b}, std::pair{&ba, &a}}) {
      bool any = false;
      path->deliver(now, [&](const Bytes& d) {
        (void)to->input(d);
        any = true;
      });
      if (any) flush_now(*to);
    }
    a.update(now);
    b.update(now);
    while (auto n = b.recv(buf)) at_b.append(std::span(buf.data(), *n));
    while (auto m = at_b.next()) {
      Bytes echo = {0, 0, 0, 8};
      echo.insert(echo.end(), m->begin(), m->end());
      (void)b.send(echo);
      flush_now(b);
    }
    while (auto n = a.recv(buf)) at_a.append(std::span(buf.data(), *n));
    while (auto m = at_a.next()) {
      std::uint32_t rtt = now - read_u32(*m, 4);
      rtt_sum += rtt;
      r.max_rtt = std::max(r.max_rtt, rtt);
      ++r.echoed;
    }
  }
  r.avg_rtt = r.echoed ? static_cast<double>(rtt_sum) / r.echoed : 0;
  return r;
}

// The classic scenario's "10% loss" is the round trip's: 5% each way. Its path keeps datagram
// order. A single run varies by several ms with the random draws, so each case runs with
// several seeds and reports the mean of the averages, the true maximum over all of them, and
// the spread of the seeds' averages and maxima.
// The classic figure is the maximum of one run of 1,000 echoes. The maximum of a run is set by
// the rare echo whose segment is lost twice, so it varies far more than the average (with these
// settings from about 270 to 590 ms over 200 seeds); the maximum over all seeds is the worst of
// eight runs, not one. The figure to set beside the classic one is therefore the median of the
// seeds' maxima (run_max_rtt_ms), the worst case of a typical run.
// Arguments: setup, loss per direction in percent, 1 to keep datagram order.
void BM_KcpEcho(benchmark::State& state) {
  constexpr unsigned kSeeds = 8;
  const auto setup = static_cast<EchoSetup>(state.range(0));
  const int loss = static_cast<int>(state.range(1));
  const bool keep_order = state.range(2) != 0;
  double avg = 0;
  double min_avg = 0, max_avg = 0;
  std::uint32_t max = 0, min_max = 0;
  std::vector<double> run_maxima;
  for (auto _ : state) {
    avg = 0;
    max = 0;
    run_maxima.clear();
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      EchoResult r = run_echo(setup, loss, keep_order, seed);
      run_maxima.push_back(r.max_rtt);
      if (r.echoed < 1000) state.SkipWithError("echoes missing");
      avg += r.avg_rtt / kSeeds;
      min_avg = seed == 1 ? r.avg_rtt : std::min(min_avg, r.avg_rtt);
      max_avg = seed == 1 ? r.avg_rtt : std::max(max_avg, r.avg_rtt);
      min_max = seed == 1 ? r.max_rtt : std::min(min_max, r.max_rtt);
      max = std::max(max, r.max_rtt);
    }
  }
  state.counters["avg_rtt_ms"] = avg;
  state.counters["max_rtt_ms"] = max;
  state.counters["run_max_rtt_ms"] = bench::median(run_maxima);
  std::printf(
      "echo (%s, %d%% loss each way, %s path): average round trip %.1f ms (seeds %.1f-%.1f), "
      "maximum %u ms (seeds' maxima %u-%u, median %.1f)\n",
      setup == EchoSetup::ClassicFastMode ? "classic fast mode" : "session settings", loss,
      keep_order ? "in-order" : "reordering", avg, min_avg, max_avg, max, min_max, max,
      bench::median(run_maxima));
}
BENCHMARK(BM_KcpEcho)
    ->Args({static_cast<int>(EchoSetup::ClassicFastMode), 5, 1})
    ->Args({static_cast<int>(EchoSetup::SessionDriver), 5, 1})
    ->Args({static_cast<int>(EchoSetup::SessionDriver), 5, 0})
    ->Args({static_cast<int>(EchoSetup::SessionDriver), 10, 0})
    ->Iterations(1)
    ->Repetitions(1)  // a virtual clock: every run gives the same figures
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
