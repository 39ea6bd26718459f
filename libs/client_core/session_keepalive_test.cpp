#include "client_core/session_keepalive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <pthread.h>

#include "base/testing/fake_clock.h"
#include "base/testing/thread_names.h"
#include "base/testing/wait_until.h"
#include "client_core/testing/fake_gateway.h"
#include "client_core/testing/run_task.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeGateway;
using testing::FakeGatewayConn;
using testing::run_task;
using testing::ScopedCaFile;

struct Seen {
  std::string text;
  Clock::duration at;  // since the first message
};

// Records every text frame (with its arrival time) until the client closes or goes away.
struct Recording {
  std::vector<Seen> frames;
  bool client_closed = false;
};

// `extra` runs once the `extra_at`-th frame has been recorded.
FakeGateway::Handler record_into(Recording& rec, std::function<void(FakeGatewayConn&)> extra = {},
                                 std::size_t extra_at = 1) {
  return [&rec, extra, extra_at](FakeGatewayConn& c) {
    std::optional<Clock::time_point> first;
    for (;;) {
      auto f = c.read(10s);
      if (f.kind != FakeGatewayConn::Frame::Kind::Text) break;
      auto now = Clock::now();
      if (!first) first = now;
      rec.frames.push_back({f.data, now - *first});
      if (extra && rec.frames.size() == extra_at) extra(c);
    }
    rec.client_closed = c.client_closed();
  };
}

KeepaliveOptions quick(std::chrono::milliseconds interval, std::chrono::milliseconds poll = 1s) {
  KeepaliveOptions o;
  o.heartbeat_interval = interval;
  o.fake_clock_poll = poll;
  return o;
}

const std::string kHello =
    R"({"type":"session_keepalive","key":"K1","path":"PUNCH","relayed":false})";
const std::string kBeat = R"({"type":"session_heartbeat","key":"K1"})";

// On a fake clock the grid is exact. The gateway moves the clock: nothing before 300 ms, the
// first heartbeat at 300; the clock then jumps to 700, past the 600 ms tick, which goes out late;
// the next is still due at 900 (on the grid counted from the start), not 300 ms after the late
// one. Then the stop flag: a close, nothing more.
TEST(SessionKeepalive, AnnouncesThenBeatsOnTheGridThenClosesOnStop) {
  base::testing::FakeClock clock;
  const auto start = clock.steady_now();
  auto stop = std::make_shared<base::WatchedFlag>(false);
  std::vector<std::pair<std::string, Clock::duration>> frames;
  std::vector<Clock::duration> quiet_until;  // clock readings at which nothing arrived
  bool client_closed = false;
  FakeGateway gateway([&](FakeGatewayConn& c) {
    auto take = [&](std::chrono::milliseconds wait) {
      auto f = c.read(wait);
      if (f.kind == FakeGatewayConn::Frame::Kind::Text) {
        frames.emplace_back(f.data, clock.steady_now() - start);
      } else if (wait < 1s) {
        quiet_until.push_back(clock.steady_now() - start);
      }
    };
    take(10s);  // the announcement
    for (auto [to, wait] : {std::pair{299ms, 150ms},
                            {300ms, 10000ms},
                            {700ms, 10000ms},
                            {850ms, 150ms},
                            {900ms, 10000ms}}) {
      clock.advance(start + to - clock.steady_now());
      take(std::chrono::milliseconds(wait));
    }
    stop->store(true);
    take(150ms);
    while (c.read(10s).kind != FakeGatewayConn::Frame::Kind::Closed) {
    }
    client_closed = c.client_closed();
  });
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  KeepaliveOptions options = quick(300ms, 20ms);
  options.clock = &clock;
  run_task(
      [&] { return run_session_keepalive(gateway.url(), "K1", "PUNCH", false, stop, options); });
  gateway.join_handlers();

  const std::vector<std::pair<std::string, Clock::duration>> expected = {
      {kHello, 0ms}, {kBeat, 300ms}, {kBeat, 700ms}, {kBeat, 900ms}};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(quiet_until, (std::vector<Clock::duration>{299ms, 850ms, 900ms}));
  EXPECT_TRUE(client_closed);
  EXPECT_EQ(gateway.accepted(), 1);
}

// Between heartbeats (30 s apart) an idle keepalive sleeps: it does not wake to look at its stop
// flag (it once did every second), and raising the flag is what wakes it to close. A loop blind
// to the raise would sleep on to the next heartbeat and send it.
TEST(SessionKeepalive, SleepsUntilTheStopIsRaisedThenCloses) {
  Recording rec;
  auto stop = std::make_shared<base::WatchedFlag>(false);
  std::atomic<bool> announced{false};
  FakeGateway gateway(record_into(rec, [&](FakeGatewayConn&) { announced = true; }));
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  std::thread loop([&] {
    pthread_setname_np(pthread_self(), "keepalive-idle");
    run_task([&] { return run_session_keepalive(gateway.url(), "K1", "PUNCH", false, stop, {}); });
  });
  EXPECT_TRUE(base::testing::wait_until([&] { return announced.load(); }));
  const std::uint64_t before = base::testing::settled_wakeups("keepalive-idle");
  // The span the loop is watched for: two and a half of its old stop checks.
  std::this_thread::sleep_for(2500ms);
  EXPECT_LE(base::testing::thread_wakeups("keepalive-idle") - before, 1u) << "woke while idle";
  stop->store(true);
  loop.join();
  gateway.join_handlers();
  ASSERT_EQ(rec.frames.size(), 1u);  // no heartbeat before the 30 s grid point
  EXPECT_TRUE(rec.client_closed);
}

TEST(SessionKeepalive, StopRaisedBeforeStartStillAnnounces) {
  Recording rec;
  FakeGateway gateway(record_into(rec));
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  auto stop = std::make_shared<base::WatchedFlag>(true);
  run_task(
      [&] { return run_session_keepalive(gateway.url(), "K1", "relay", true, stop, quick(50ms)); });
  gateway.join_handlers();
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].text,
            R"({"type":"session_keepalive","key":"K1","path":"relay","relayed":true})");
  EXPECT_TRUE(rec.client_closed);
}

TEST(SessionKeepalive, GatewayClosingEndsItWithoutReconnecting) {
  Recording rec;
  FakeGateway gateway(record_into(rec, [](FakeGatewayConn& c) { c.close(); }));
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  auto stop = std::make_shared<base::WatchedFlag>(false);
  auto start = Clock::now();
  run_task([&] { return run_session_keepalive(gateway.url(), "K1", "PUNCH", false, stop, {}); });
  // Well before the next beat (30 s): it ended on the close, not on a beat that found the
  // connection gone. The time also holds the connection's TLS handshake (seconds on a loaded
  // machine with the sanitizers), so the margin is wide.
  EXPECT_LT(Clock::now() - start, 10s);
  gateway.join_handlers();
  EXPECT_EQ(gateway.accepted(), 1);
}

// Without a connection it may trust, the keepalive sends nothing (not the session's key either)
// and ends by itself after one try: no address for the gate; a gate whose certificate no trusted
// authority issued; a gate with a trusted certificate for another name.
TEST(SessionKeepalive, NoConnectionMeansNothingSent) {
  struct Case {
    const char* name;
    bool has_address;
    bool ca_trusted;
    const char* host;
  };
  const Case cases[] = {
      {"no address", false, true, "localhost"},
      {"untrusted certificate", true, false, "localhost"},
      {"certificate for another name", true, true, "gate.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec;
    auto stop = std::make_shared<base::WatchedFlag>(false);
    // A keepalive that did get through would beat on until stopped: the first frame stops it,
    // so the check below fails rather than the test hanging.
    FakeGateway gateway(record_into(rec, [&](FakeGatewayConn&) { stop->store(true); }));
    std::optional<ScopedCaFile> ca;
    if (c.ca_trusted) ca.emplace(gateway.pki().ca_cert_pem);
    int resolved = 0;
    KeepaliveOptions o;
    o.connect.resolve = [&](const std::string&, std::uint16_t) {
      ++resolved;
      std::vector<asio::ip::tcp::endpoint> out;
      if (c.has_address) out.emplace_back(asio::ip::make_address("127.0.0.1"), gateway.port());
      return out;
    };
    const std::string url = fmt::format("wss://{}:{}", c.host, gateway.port());
    run_task([&] { return run_session_keepalive(url, "K1", "PUNCH", false, stop, o); });
    gateway.join_handlers();
    EXPECT_EQ(resolved, 1) << "tried again";
    EXPECT_EQ(gateway.accepted(), c.has_address ? 1 : 0);
    EXPECT_EQ(gateway.handshakes(), 0);
    EXPECT_TRUE(rec.frames.empty()) << rec.frames.front().text;
  }
}

TEST(SessionKeepalive, PeerResumingAndPings) {
  for (bool support_form : {true, false}) {
    SCOPED_TRACE(support_form);
    Recording rec;
    std::atomic<bool> ponged{false};
    auto stop = std::make_shared<base::WatchedFlag>(false);
    auto resuming = std::make_shared<std::atomic<bool>>(false);
    // The gateway raises the stop flag only once the client has shown what it made of the
    // messages: the pong, and for the support form the raised flag (messages that wait when
    // the stop is seen are never looked at).
    FakeGateway gateway(record_into(rec, [&](FakeGatewayConn& c) {
      c.send_text("garbage");
      c.send_text(R"({"type":"peer_resuming","key":"K1"})");
      c.ping("hb");
      ponged = c.wait_pong("hb", 10s);
      const auto until = Clock::now() + 10s;
      while (support_form && !resuming->load() && Clock::now() < until) {
        std::this_thread::sleep_for(5ms);
      }
      stop->store(true);
    }));
    ScopedCaFile ca(gateway.pki().ca_cert_pem);
    run_task([&] {
      return support_form ? session_keepalive_loop(gateway.url(), "K1", "PUNCH", false, stop,
                                                   resuming, quick(30s, 100ms))
                          : run_session_keepalive(gateway.url(), "K1", "PUNCH", false, stop,
                                                  quick(30s, 100ms));
    });
    gateway.join_handlers();
    EXPECT_EQ(resuming->load(), support_form);
    EXPECT_TRUE(ponged);
    EXPECT_TRUE(rec.client_closed);
  }
}

}  // namespace
}  // namespace quonvel::client_core
