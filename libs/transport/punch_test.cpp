/*
 * Tests hole punching and reverse-path verification over loopback sockets, checking the returned
 * result, the error message and the punch trace file line for line. Each test gets a fresh
 * temporary state directory, whose trace file is read back with state.lines. Peers are played by a
 * second run_punch on another thread, by ScriptedPeer, by bare sockets that send prepared
 * datagrams before the call, or by a shim that drops chosen datagrams. Counts that depend on
 * timing are checked within a range, or made exact with a frozen or offset clock.
 */
#include "transport/punch.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "base/testing/fake_clock.h"
#include "transport/testing/fixed_wall_clock.h"
#include "transport/testing/icmp_inject.h"
#include "transport/testing/loopback.h"
#include "transport/testing/temp_state_dir.h"
#include "transport/testing/udp_shim.h"
#include "transport/trace.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

using testing::bind_loopback;

Endpoint addr(const UdpSocket& s) { return *s.local_endpoint(); }
std::string text(const UdpSocket& s) { return format_endpoint(addr(s)); }

// Gives a view of the received bytes, up to the datagram's size, for comparison with the markers.
std::string_view as_text(const std::array<std::uint8_t, 2048>& buf, const Datagram& dg) {
  return {reinterpret_cast<const char*>(buf.data()), dg.size};
}

// 2023-11-14 22:13:20.789 UTC, i.e. 07:13:20.789 the next day in Korea.
const testing::FixedWallClock kClock(std::chrono::system_clock::time_point(1'700'000'000'789ms));
// This is the trace stamp the fixed clock must yield; the tests compare whole trace lines against
// it.
constexpr std::string_view kStamp = "07:13:20.789(epoch 1700000000.789)";

// A peer that answers our first PUNCH with `answer`, and any PROBE with a PROBE, until stopped.
class ScriptedPeer {
 public:
  // The receive loop polls every 20 ms, so the destructor's stop flag is seen promptly. Only the
  // first PUNCH is answered and later ones are ignored; anything other than a PUNCH or PROBE gets
  // no reply.
  explicit ScriptedPeer(std::string_view answer) : answer_(answer) {
    thread_ = std::thread([this] {
      std::array<std::uint8_t, 2048> buf{};
      bool answered = false;
      while (!stop_) {
        auto got = sock_.recv_from(buf, 20ms);
        if (!got || !got->has_value()) continue;
        auto msg = as_text(buf, **got);
        if (msg == kPunchMarker && !answered) {
          answered = true;
          (void)sock_.send_to(answer_, (*got)->from);
        } else if (msg == kProbeMarker) {
          (void)sock_.send_to(kProbeMarker, (*got)->from);
        }
      }
    });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
  }
  Endpoint addr() const { return *sock_.local_endpoint(); }

 private:
  UdpSocket sock_ = bind_loopback();
  std::string_view answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Both sides punch each other at once. With public and local equal there is one target, and the
// answer comes from peer_local itself, hence path "local".
TEST(Punch, TwoSocketsPunchAndVerifyBothWays) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto b = bind_loopback();
  auto a_addr = addr(a);
  auto b_addr = addr(b);
  auto b_result =
      std::async(std::launch::async, [&] { return run_punch(b, a_addr, a_addr, false, 8s); });
  auto a_result = run_punch(a, b_addr, b_addr, false, 8s);
  auto b_done = b_result.get();
  ASSERT_TRUE(a_result.has_value()) << a_result.error().message();
  ASSERT_TRUE(b_done.has_value()) << b_done.error().message();
  EXPECT_TRUE(same_endpoint(a_result->addr, b_addr));
  EXPECT_TRUE(same_endpoint(b_done->addr, a_addr));
  EXPECT_EQ(a_result->path, "local");
  EXPECT_EQ(b_done->path, "local");
  EXPECT_GE(a_result->attempts, 1u);
}

TEST(Punch, AnswersAreTracedLineForLine) {
  struct Case {
    std::string_view answer;
    std::string_view entry_line;
    std::string_view done_line;
  };
  // An ACK answer enters verification through the ACK branch and a PROBE answer through the PROBE
  // branch; both end verified.
  const Case cases[] = {
      {kAckMarker, "[punch] ACK 수신 from={} path=public attempts=1 → verify 진입",
       "[punch] ✅ 양방향 확정 from={} path=public → 직결"},
      {kProbeMarker, "[punch] PROBE 선수신 from={} path=public attempts=1 → verify 진입",
       "[punch] ✅ 양방향 확정(PROBE경로) from={} path=public → 직결"},
  };
  for (const auto& c : cases) {
    testing::TempStateDir state;
    auto a = bind_loopback();
    // A bound socket that never replies stands in as the local candidate, so the scripted peer
    // answers on the public path and the targets list shows local first.
    auto silent_local = bind_loopback();
    ScriptedPeer peer(c.answer);
    auto p = format_endpoint(peer.addr());
    // Steady time stands still, so the counts cannot depend on how fast the peer answers.
    base::testing::FakeClock frozen(kClock.wall_now() - 1s);
    ASSERT_EQ(trace_time_stamp(frozen), kStamp);
    // With steady time frozen, no new cycle or probe is ever due. That leaves one PUNCH per target
    // (attempts=1) and one PROBE and ACK from verify (probes_sent=1), while every wait runs on the
    // socket's real timeout.
    auto result = run_punch(a, peer.addr(), addr(silent_local), false, 8s, frozen);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(same_endpoint(result->addr, peer.addr()));
    EXPECT_EQ(result->path, "public");
    EXPECT_EQ(result->attempts, 1u);
    // The first line is empty because the attempt header starts with a newline.
    EXPECT_THAT(
        state.lines(kPunchTraceFile),
        ElementsAre(
            "",
            fmt::format("===== [punch] 새 시도 t={} local_only=false timeout=8s "
                        "targets=[{}, {}] peer.local={} peer.public={}",
                        kStamp, text(silent_local), p, text(silent_local), p),
            fmt::format(fmt::runtime(c.entry_line), p),
            fmt::format("[verify] ✅ 역방향 확인 peer={} probes_sent=1 dropped_other_src=0", p),
            fmt::format(fmt::runtime(c.done_line), p)))
        << c.answer;
  }
}

// A marker from a host that is none of the peer's candidates steers nothing: it is neither
// answered nor verified, and the punch goes on to the real peer.
TEST(Punch, MarkersCountOnlyFromThePeersCandidateHosts) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto silent_local = bind_loopback();
  // The stranger's host differs from both candidates', so the host filter rejects its three
  // markers before they are read as answers.
  auto stranger = UdpSocket::bind(Endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
  ASSERT_TRUE(stranger);
  // The markers are queued before run_punch starts, so they are the first datagrams it reads.
  for (std::string_view marker : {kAckMarker, kProbeMarker, kPunchMarker}) {
    ASSERT_TRUE(stranger->send_to(marker, addr(a)));
  }
  ScriptedPeer peer(kAckMarker);
  auto result = run_punch(a, peer.addr(), addr(silent_local), false, 8s);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(same_endpoint(result->addr, peer.addr()));
  std::array<std::uint8_t, 2048> buf{};
  // After the punch, 200 ms of silence on the stranger shows it got neither an ACK nor a PROBE.
  auto answer = stranger->recv_from(buf, 200ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value()) << "the stranger was answered";
}

// Sends to a closed port and to an address the socket cannot reach fail every cycle; a peer
// that only punches back (once exactly, once with a byte too many) never gets verified.
TEST(Punch, DeadlineTraceCountsErrorsAndStrayData) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  Endpoint dead;
  {
    // The socket closes at the end of the block, leaving a loopback port nobody listens on.
    // Sending there brings back a connection-refused report on a later receive.
    auto gone = bind_loopback();
    dead = addr(gone);
  }
  // This is an IPv6 target for an IPv4-bound socket, so every send to it fails with address family
  // not supported; send_err therefore equals attempts.
  auto unreachable = *parse_endpoint("[::1]:9");
  auto p = bind_loopback();
  // With one byte too many, the first datagram is no marker and counts as other_recv. The exact
  // PUNCH that follows counts as punch_recv and is answered once.
  ASSERT_TRUE(p.send_to(std::string_view("QNVEL-PUNCHx"), addr(a)));
  ASSERT_TRUE(p.send_to(kPunchMarker, addr(a)));

  // A 1 s limit at 200 ms cycles sends at 0, 200, …, 800 ms: five attempts, checked with a
  // tolerance of one.
  auto result = run_punch(a, unreachable, dead, false, 1s, kClock);
  ASSERT_FALSE(result.has_value());
  auto lines = state.lines(kPunchTraceFile);
  // The six lines are the blank line, the header, the first send error, the first ignorable
  // receive error, the first PUNCH and the deadline line. Repeated errors are not logged again.
  ASSERT_EQ(lines.size(), 6u);
  int attempts = 0;
  ASSERT_EQ(std::sscanf(lines[5].c_str(), "[punch] ❌ 무응답 데드라인 attempts=%d", &attempts), 1);
  EXPECT_NEAR(attempts, 5, 1);
  auto targets = fmt::format("[{}, [::1]:9]", format_endpoint(dead));
  auto afnosupport = std::make_error_code(std::errc::address_family_not_supported).message();
  EXPECT_EQ(
      result.error().message(),
      fmt::format("hole punch failed: no response after {} attempts to {}", attempts, targets));
  EXPECT_THAT(
      lines,
      ElementsAre(
          "",
          fmt::format("===== [punch] 새 시도 t={} local_only=false timeout=1s targets={} "
                      "peer.local={} peer.public=[::1]:9",
                      kStamp, targets, format_endpoint(dead)),
          fmt::format("[punch] ⚠️ send_to 실패 to=[::1]:9: {}", afnosupport),
          fmt::format("[punch] recv 일시 에러(무시하고 계속): {}",
                      std::make_error_code(std::errc::connection_refused).message()),
          fmt::format("[punch] PUNCH 첫 수신 from={} at attempt=1", text(p)),
          fmt::format("[punch] ❌ 무응답 데드라인 attempts={} punch_recv=1 other_recv=1 "
                      "send_err={} first_send_err=Some(\"to [::1]:9: {}\") first_punch_at=Some(1) "
                      "수신source=[{}] targets={} → 릴레이 폴백",
                      attempts, attempts, afnosupport, text(p), targets)));
  // The PUNCH was answered with exactly one ACK.
  std::array<std::uint8_t, 2048> buf{};
  auto ack = p.recv_from(buf, 1s);
  ASSERT_TRUE(ack && ack->has_value());
  EXPECT_EQ(as_text(buf, **ack), kAckMarker);
  // A zero-length wait that returns nothing proves no second ACK was sent.
  auto more = p.recv_from(buf, 0ns);
  ASSERT_TRUE(more.has_value());
  EXPECT_FALSE(more->has_value());
}

TEST(Punch, TracedSendersAreBounded) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto silent = bind_loopback();
  std::vector<UdpSocket> senders;
  // Forty senders is more than the 32 the trace keeps; each sends one non-marker datagram before
  // the punch starts.
  for (int i = 0; i < 40; ++i) {
    senders.push_back(bind_loopback());
    ASSERT_TRUE(senders.back().send_to(std::string_view("noise"), addr(a)));
  }
  ASSERT_FALSE(run_punch(a, addr(silent), addr(silent), false, 300ms).has_value());
  auto lines = state.lines(kPunchTraceFile);
  ASSERT_FALSE(lines.empty());
  std::vector<Endpoint> first_32;
  // Only the first 32 distinct senders appear, in arrival order, while other_recv still counts all
  // 40.
  for (int i = 0; i < 32; ++i) first_32.push_back(addr(senders[i]));
  EXPECT_THAT(lines.back(), ::testing::HasSubstr("other_recv=40 "));
  EXPECT_THAT(lines.back(),
              ::testing::HasSubstr(fmt::format("수신source={} ", format_endpoint_list(first_32))));
}

TEST(Punch, SilentPeerGetsAboutFortyCyclesInEightSeconds) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto silent = bind_loopback();
  auto start = std::chrono::steady_clock::now();
  // Equal local and public addresses: one PUNCH per cycle.
  auto result = run_punch(a, addr(silent), addr(silent), false, 8s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  // The deadline is checked at cycle starts, and 8 s is a multiple of 200 ms, so the failure comes
  // at about 8 s and never before.
  EXPECT_GE(elapsed, 8s);
  EXPECT_LT(elapsed, 9s);

  std::array<std::uint8_t, 2048> buf{};
  int punches = 0;
  // Drains what the silent socket received. Each PUNCH is one attempt, so the count must match the
  // number in the error message.
  while (true) {
    auto got = silent.recv_from(buf, 0ns);
    if (!got || !got->has_value()) break;
    EXPECT_EQ(as_text(buf, **got), kPunchMarker);
    ++punches;
  }
  // There are 40 cycles at most (0 … 7800 ms); slow scheduling may cost a cycle or two.
  EXPECT_GE(punches, 38);
  EXPECT_LE(punches, 40);
  EXPECT_EQ(result.error().message(),
            fmt::format("hole punch failed: no response after {} attempts to [{}]", punches,
                        text(silent)));
}

// The far side hears our first PUNCH only; everything after it is lost on the way there, while
// its own datagrams keep reaching us. Our side must not call that path usable.
TEST(Punch, OneWayPathFallsBack) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto b = bind_loopback();
  auto silent_local = bind_loopback();
  // The first filter passes only the first datagram from a toward b; the second passes everything
  // from b toward a.
  testing::UdpShim shim(
      addr(a), addr(b), [](std::string_view, std::size_t index) { return index == 0; },
      [](std::string_view, std::size_t) { return true; });
  auto b_side = std::async(std::launch::async,
                           [&] { return run_punch(b, shim.b_side(), shim.b_side(), false, 3s); });
  auto start = std::chrono::steady_clock::now();
  // a's local candidate is silent, so the answer arrives on the public path. a enters verification
  // on b's ACK, but its probes never reach b, so it fails after the 1.5 s limit, before b's 3 s.
  auto result = run_punch(a, shim.a_side(), addr(silent_local), false, 8s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            fmt::format("hole punch failed: path public to {} confirmed one-way only (no reverse "
                        "data) — falling back",
                        format_endpoint(shim.a_side())));
  EXPECT_GE(elapsed, kVerifyLimit);
  EXPECT_LT(elapsed, 3s);
  EXPECT_FALSE(b_side.get().has_value());
  EXPECT_THAT(
      state.lines(kPunchTraceFile),
      Contains(fmt::format("[punch] ❌ verify 실패(단방향) from={} path=public → 릴레이 폴백",
                           format_endpoint(shim.a_side()))));
}

TEST(Verify, OnlyTheExactPeerAddressCounts) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto peer = bind_loopback();
  auto other_port = bind_loopback();
  // The wrong-port PROBE arrives first and is dropped, showing that the exact-address rule checks
  // the port.
  ASSERT_TRUE(other_port.send_to(kProbeMarker, addr(a)));
  ASSERT_TRUE(peer.send_to(kProbeMarker, addr(a)));
  // The peer's PROBE is already queued, so verification ends in its first cycle with
  // probes_sent=1.
  EXPECT_TRUE(verify_reverse_path(a, addr(peer)));
  EXPECT_THAT(state.lines(kPunchTraceFile),
              ElementsAre(fmt::format(
                  "[verify] ✅ 역방향 확인 peer={} probes_sent=1 dropped_other_src=1", text(peer))));
  // The confirmed peer heard a probe, an ACK and then three PROBEs.
  std::array<std::uint8_t, 2048> buf{};
  std::vector<std::string> heard;
  while (true) {
    auto got = peer.recv_from(buf, 0ns);
    if (!got || !got->has_value()) break;
    heard.emplace_back(as_text(buf, **got));
  }
  EXPECT_THAT(heard,
              ElementsAre(kProbeMarker, kAckMarker, kProbeMarker, kProbeMarker, kProbeMarker));
}

TEST(Verify, SilentPeerTimesOutAfterAboutTenProbeCycles) {
  testing::TempStateDir state;
  auto a = bind_loopback();
  auto peer = bind_loopback();
  auto stranger = bind_loopback();
  ASSERT_TRUE(stranger.send_to(kProbeMarker, addr(a)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(verify_reverse_path(a, addr(peer)));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, kVerifyLimit);
  // The loop returns on its first pass after the 1.5 s deadline; the 300 ms margin covers
  // scheduling.
  EXPECT_LT(elapsed, 1800ms);
  auto lines = state.lines(kPunchTraceFile);
  ASSERT_EQ(lines.size(), 1u);
  int probes = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "[verify] ⏱️ 타임아웃 peer=%*s probes_sent=%d",
                        &probes),
            1);
  EXPECT_GE(probes, 9);
  EXPECT_LE(probes, 11);
  EXPECT_EQ(lines[0],
            fmt::format("[verify] ⏱️ 타임아웃 peer={} probes_sent={} probes_recv=0 "
                        "dropped_other_src=1 last_dropped_from=Some({}) → 단방향 판정",
                        text(peer), probes, text(stranger)));
}

// Real steady time plus an offset the test can push forward, to place an arrival a chosen time
// after the last probe cycle without depending on thread scheduling.
class OffsetClock final : public base::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset_ns_.load());
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
  void jump(std::chrono::nanoseconds d) { offset_ns_ += d.count(); }

 private:
  std::atomic<std::int64_t> offset_ns_{0};
};

// Other traffic from the peer pulls the next probe forward, but not right after a probe.
TEST(Verify, PeerTrafficAdvancesTheProbeCycleOnlyAfterThirtyMs) {
  for (bool late : {false, true}) {
    testing::TempStateDir state;
    OffsetClock clock;
    auto a = bind_loopback();
    auto peer = bind_loopback();
    auto a_addr = addr(a);
    std::chrono::steady_clock::duration gap{};
    // The script waits for the first probe and answers with an ACK. It then times the wait for the
    // next probe before sending the PROBE that ends verification.
    std::thread script([&] {
      std::array<std::uint8_t, 2048> buf{};
      auto wait_probe = [&] {
        while (true) {
          auto got = peer.recv_from(buf, 2s);
          if (!got || !got->has_value() || as_text(buf, **got) == kProbeMarker) return;
        }
      };
      wait_probe();
      // As if the ACK arrived 40 ms after the probe cycle rather than at once.
      if (late) clock.jump(40ms);
      (void)peer.send_to(kAckMarker, a_addr);
      const auto acked = std::chrono::steady_clock::now();
      wait_probe();
      gap = std::chrono::steady_clock::now() - acked;
      (void)peer.send_to(kProbeMarker, a_addr);
    });
    EXPECT_TRUE(verify_reverse_path(a, addr(peer), clock));
    script.join();
    // When late, the ACK lands 40 ms after the cycle, past the 30 ms threshold, so the next probe
    // goes out at once. When on time, the schedule holds and the next probe comes about 150 ms
    // after the first, over 100 ms after the ACK.
    if (late) {
      EXPECT_LT(gap, 100ms);
    } else {
      EXPECT_GE(gap, 100ms);
    }
  }
}

// An unreachable candidate (an unused address in our own subnet, a network behind a filter)
// makes the kernel report errors on later receives. They say nothing about the peer that does
// answer: punching and verification must pass over them.
TEST(Punch, UnreachableReportsDoNotEndPunchingOrVerification) {
  struct Case {
    const char* name;
    int code;
    std::errc reported;
  };
  const Case cases[] = {
      {"network unreachable", testing::kIcmpNetUnreachable, std::errc::network_unreachable},
      {"host unreachable", testing::kIcmpHostUnreachable, std::errc::host_unreachable},
      {"host down", testing::kIcmpHostUnknown, std::errc{EHOSTDOWN}},
      {"filtered", testing::kIcmpAdminProhibited, std::errc::host_unreachable},
      {"port closed", testing::kIcmpPortUnreachable, std::errc::connection_refused},
  };
  // Nobody listens there; the reports name it as the address that failed.
  const Endpoint lan_candidate = *parse_endpoint("127.0.0.9:9");
  for (const Case& c : cases) {
    for (bool punching : {true, false}) {
      SCOPED_TRACE(fmt::format("{} while {}", c.name, punching ? "punching" : "verifying"));
      testing::TempStateDir state;
      auto a = bind_loopback();
      ScriptedPeer peer(kAckMarker);
      // The report is waiting on the socket before the wait starts, so its first receive
      // returns it.
      auto injected = testing::inject_icmp_unreachable(a, lan_candidate, c.code);
      // Where the report cannot be injected, the test is skipped rather than failed.
      if (!injected)
        GTEST_SKIP() << "cannot send ICMP reports here: " << injected.error().message();
      if (punching) {
        // lan_candidate is the local target, so the report arrives while punching and is logged
        // once as ignorable. The scripted peer's ACK still completes the punch.
        auto result = run_punch(a, peer.addr(), lan_candidate, false, 3s);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_TRUE(same_endpoint(result->addr, peer.addr()));
        EXPECT_THAT(state.lines(kPunchTraceFile),
                    Contains(fmt::format("[punch] recv 일시 에러(무시하고 계속): {}",
                                         std::make_error_code(c.reported).message())));
      } else {
        // Verification goes straight to the peer: the waiting report is passed over, and the
        // peer's PROBE answer ends it.
        EXPECT_TRUE(verify_reverse_path(a, peer.addr()));
      }
    }
  }
}

}  // namespace
}  // namespace quonvel::transport
