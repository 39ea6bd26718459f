// The link's return: after an outage of 10-20 s in either direction, what waited goes at once
// instead of at the resend times the outage backed off to. Time is KCP's own millisecond clock,
// stepped by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "transport/kcp.h"
#include "transport/kcp_driver.h"

namespace quonvel::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kOneWay = 20;  // ms each way: a 40 ms round trip
constexpr std::uint32_t kStart = 1000;

// The viewer and the PC with the session's settings, joined by a path with a fixed delay whose
// directions can each be cut. The PC may send a picture chunk every few ms, as a session does.
struct CutPath {
  struct InFlight {
    std::uint32_t at;
    Bytes datagram;
  };

  CutPath()
      : viewer(KcpSettings{}.conv, [this](std::span<const std::uint8_t> d) { to_pc(d); }),
        pc(KcpSettings{}.conv, [this](std::span<const std::uint8_t> d) { to_viewer(d); }) {
    KcpSettings{}.apply_to(viewer);
    KcpSettings{}.apply_to(pc);
    viewer.update(now);
    pc.update(now);
  }

  void to_pc(std::span<const std::uint8_t> d) {
    if (cut_to_pc) return;
    std::uint32_t leaves = now;
    if (rate_to_pc != 0) {  // a slow uplink sends one datagram after another
      busy_until = std::max(busy_until, now) +
                   static_cast<std::uint32_t>((d.size() + rate_to_pc - 1) / rate_to_pc);
      leaves = busy_until;
    }
    put(toward_pc, leaves, d);
  }
  void to_viewer(std::span<const std::uint8_t> d) {
    if (!cut_to_viewer) put(toward_viewer, now, d);
  }
  // Nothing overtakes on the wire: when the delay falls, what follows waits for what went ahead.
  void put(std::deque<InFlight>& wire, std::uint32_t leaves, std::span<const std::uint8_t> d) {
    std::uint32_t at = leaves + one_way;
    if (!wire.empty()) at = std::max(at, wire.back().at);
    wire.push_back({at, Bytes(d.begin(), d.end())});
  }

  // One millisecond: deliveries (each followed by a flush, as the driver answers at once), the
  // PC's pictures, then both timers.
  void step() {
    ++now;
    auto arrive = [this](std::deque<InFlight>& wire, Kcp& to) {
      bool any = false;
      while (!wire.empty() && wire.front().at <= now) {
        to.set_clock(now);
        (void)to.input(wire.front().datagram);
        wire.pop_front();
        any = true;
      }
      if (any) to.flush();
    };
    arrive(toward_pc, pc);
    arrive(toward_viewer, viewer);
    if (picture_every != 0 && now % picture_every == 0 && pc.waiting_segments() < 64) {
      (void)pc.send(Bytes(900, 0x55));
      pc.set_clock(now);
      pc.flush();
    }
    viewer.update(now);
    pc.update(now);
    Bytes buf(1 << 16);
    while (auto n = pc.recv(buf)) {
      pc_bytes += *n;
      if (keep_stream) pc_stream.insert(pc_stream.end(), buf.begin(), buf.begin() + *n);
    }
    while (viewer.recv(buf)) {
    }
  }

  void cut(bool toward_the_pc, bool toward_the_viewer) {
    cut_to_pc = toward_the_pc;
    cut_to_viewer = toward_the_viewer;
    // What was on the wire when the cut came is lost with it.
    if (toward_the_pc) {
      toward_pc.clear();
      busy_until = now;
    }
    if (toward_the_viewer) toward_viewer.clear();
  }

  std::uint32_t now = kStart;
  std::uint32_t one_way = kOneWay;
  bool cut_to_pc = false;
  bool cut_to_viewer = false;
  std::uint32_t picture_every = 0;
  std::uint32_t rate_to_pc = 0;  // bytes per ms, 0: no limit
  std::uint32_t busy_until = 0;
  bool keep_stream = true;
  std::size_t pc_bytes = 0;
  std::deque<InFlight> toward_pc;
  std::deque<InFlight> toward_viewer;
  Kcp viewer;
  Kcp pc;
  Bytes pc_stream;  // what the viewer's stream delivered to the PC
};

struct Outage {
  std::string name;
  bool toward_pc;
  bool toward_viewer;
  std::uint32_t length_ms;
  std::uint32_t picture_every;  // 0: the PC sends nothing of its own
  // The one-way delay until the cut (kOneWay after it): a loaded path's round trip leaves long
  // timeouts behind (900 ms for 600 ms), so that a key sent once shortly before the return
  // would wait most of a second.
  std::uint32_t one_way_before = kOneWay;
  // A key this often, the first this long after the start: a key (or a keep-alive) every
  // 500 ms, the last before the return 100 ms before it, leaves no later keys to hurry its
  // resend by their acknowledgements.
  std::uint32_t key_every = 200;
  std::uint32_t first_key_after = 0;
};

const std::vector<Outage> kOutages = {
    {"both ways 10 s, pictures", true, true, 10'000, 33},
    {"both ways 20 s, pictures", true, true, 20'000, 33},
    {"both ways 14 s, a silent PC", true, true, 14'000, 0},
    {"viewer to PC only 20 s, pictures", true, false, 20'000, 33},
    {"viewer to PC only 12 s, a silent PC", true, false, 12'000, 0},
    {"PC to viewer only 14 s, pictures", false, true, 14'000, 33},
    {"both ways 10 s after a 600 ms round trip, pictures", true, true, 10'000, 33, 300, 500, 400},
    {"both ways 10 s after a 600 ms round trip, a silent PC", true, true, 10'000, 0, 300, 500, 400},
    {"viewer to PC only 10 s after a 600 ms round trip", true, false, 10'000, 33, 300, 500, 400},
};

// A key every 200 ms throughout. Without the restart the keys typed during the outage wait for
// their backed-off resends, seconds after the path is back, and every key typed after the
// return waits behind them: the first comes 3-7 s late. After a loaded path the keys sent only
// once before the return (within their first timeout of 900 ms) are lost as well: restarting
// only what had been sent again left them, and every key after them, up to 0.9 s late.
TEST(KcpLinkReturn, KeysTypedAroundAnOutageArriveWithinARoundTripOfTheReturn) {
  for (const Outage& o : kOutages) {
    SCOPED_TRACE(o.name);
    CutPath path;
    path.picture_every = o.picture_every;
    path.one_way = o.one_way_before;
    const std::uint32_t cut_at = kStart + 2'000;
    const std::uint32_t back_at = cut_at + o.length_ms;
    const std::uint32_t end = back_at + 4'000;
    // Key i is the byte i; when each was typed and when its byte reached the PC.
    std::vector<std::uint32_t> typed;
    std::vector<std::optional<std::uint32_t>> arrived;
    while (path.now < end) {
      if (path.now == cut_at) {
        path.cut(o.toward_pc, o.toward_viewer);
        path.one_way = kOneWay;
      }
      if (path.now == back_at) path.cut(false, false);
      if (path.now >= kStart + o.first_key_after &&
          (path.now - kStart - o.first_key_after) % o.key_every == 0) {
        const auto key = static_cast<std::uint8_t>(typed.size());
        ASSERT_TRUE(path.viewer.send(Bytes{key}));
        path.viewer.set_clock(path.now);
        path.viewer.flush();  // as the driver does when a message is queued
        typed.push_back(path.now);
        arrived.emplace_back();
      }
      path.step();
      for (std::size_t i = 0; i < path.pc_stream.size() && i < arrived.size(); ++i) {
        if (!arrived[i]) arrived[i] = path.now;
      }
    }
    ASSERT_EQ(path.pc_stream.size(), typed.size());
    for (std::size_t i = 0; i < path.pc_stream.size(); ++i) {
      ASSERT_EQ(path.pc_stream[i], static_cast<std::uint8_t>(i)) << "order";
      ASSERT_TRUE(arrived[i]);
      // A key typed during the outage arrives once the path is back: within the stall probe's
      // period and a round trip or two of the return (a silent PC: of the next key typed).
      const std::uint32_t due = std::max(typed[i], back_at) + Kcp::kStallProbe + 4 * kOneWay + 20;
      EXPECT_LE(*arrived[i], due) << "key " << i << " typed at +" << typed[i] - cut_at
                                  << " ms after the cut, arrived +" << *arrived[i] - back_at
                                  << " ms after the return";
    }
    // Towards the PC the lost keys were sent again by the return, not by their timers.
    if (o.toward_pc) EXPECT_GE(path.viewer.return_retransmissions(), 1u);
  }
}

// A paste's push at 4 Mbit/s keeps the send window full; the outage stops it and the return
// starts it again within a second: 50 more segments reach the PC.
TEST(KcpLinkReturn, APushStalledByAnOutageResumesWithinASecond) {
  for (const Outage& o : kOutages) {
    SCOPED_TRACE(o.name);
    CutPath path;
    path.picture_every = o.picture_every;
    path.rate_to_pc = 500;
    path.keep_stream = false;
    const std::uint32_t cut_at = kStart + 1'000;
    const std::uint32_t back_at = cut_at + o.length_ms;
    std::size_t at_return = 0;
    std::optional<std::uint32_t> resumed;
    while (path.now < back_at + 3'000 && !resumed) {
      if (path.now == cut_at) path.cut(o.toward_pc, o.toward_viewer);
      if (path.now == back_at) {
        path.cut(false, false);
        at_return = path.pc_bytes;
      }
      while (path.viewer.waiting_segments() < KcpSettings{}.send_window) {
        ASSERT_TRUE(path.viewer.send(Bytes(1326, 0x33)));
      }
      path.step();
      if (path.now > back_at && path.pc_bytes > at_return + 50 * 1326) {
        resumed = path.now;
      }
    }
    ASSERT_TRUE(resumed) << "the push had not resumed 3 s after the return";
    EXPECT_LE(*resumed - back_at, 1'000u);
  }
}

// On a path that merely loses datagrams (5 % each way, and a 300 ms hole every 3 s),
// acknowledgements keep coming: the return's restart never fires and no probe is sent.
TEST(KcpLinkReturn, OrdinaryLossIsNoReturn) {
  CutPath path;
  path.picture_every = 33;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uint32_t n = 0;
  while (path.now < kStart + 20'000) {
    const bool hole = (path.now / 300) % 10 == 0;
    path.cut(hole, hole);
    if (path.now % 50 == 0) {
      ASSERT_TRUE(path.viewer.send(Bytes(200, static_cast<std::uint8_t>(n++))));
    }
    path.step();
    for (auto* wire : {&path.toward_pc, &path.toward_viewer}) {
      // Each datagram put on the wire this millisecond is lost with 5 %.
      if (!wire->empty() && wire->back().at == path.now + kOneWay && percent(rng) < 5) {
        wire->pop_back();
      }
    }
  }
  EXPECT_GE(path.pc_stream.size(), (n - 1) * 200u) << "all but the last one arrived";
  EXPECT_EQ(path.viewer.link_returns(), 0u);
  EXPECT_EQ(path.viewer.stall_probes(), 0u);
  EXPECT_EQ(path.viewer.return_retransmissions(), 0u);
}

// A paste begun after the PC has said nothing for seconds: the first acknowledgement ends a
// silence, but what it finds in flight left after the transmission it answers, over a working
// path. The return sends none of it again (a second copy of the whole window would double the
// push).
TEST(KcpLinkReturn, APushBegunAfterAQuietSpellIsSentOnce) {
  CutPath path;
  path.keep_stream = false;
  path.rate_to_pc = 500;  // 4 Mbit/s: the window takes a quarter of a second to leave
  ASSERT_TRUE(path.pc.send(Bytes(10, 0x11)));  // the PC's last word before its silence
  while (path.now < kStart + 3'000) path.step();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(path.viewer.send(Bytes(1326, 0x44)));
  path.viewer.set_clock(path.now);
  path.viewer.flush();
  while (path.now < kStart + 4'000) path.step();
  EXPECT_EQ(path.pc_bytes, 100u * 1326);
  EXPECT_EQ(path.viewer.return_retransmissions(), 0u);
}

}  // namespace
}  // namespace quonvel::transport
