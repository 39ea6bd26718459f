// The connection workers with the network replaced: the support flow's gate table, the device
// flow's refusal texts and job fields, the reconnection's texts and time limit, and the fate of
// a session path that fails to start or that nobody takes.

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/diag.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "session_crypto/testing/session_pair.h"
#include "transport/udp.h"
#include "viewer/app/app.h"
#include "viewer/app/connection_workers.h"
#include "viewer/pipeline/testing/fake_decoders.h"

namespace quonvel::viewer::app {
namespace {

namespace asio = boost::asio;
namespace cc = client_core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Threads of this process with the given name.
int threads_named(const std::string& name) {
  // Each entry under /proc/self/task is one thread of this process and its comm file holds that
  // thread's name on one line, so this count works only on Linux and matches whole names.
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

// Threads whose name starts with `prefix` (names are cut at 15 bytes).
int threads_starting(const std::string& prefix) {
  // The same scan with a prefix match; wait_for_quiet uses it so that a name that was cut still
  // counts.
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line.starts_with(prefix)) ++n;
  }
  return n;
}

// Polls every 10 ms; the last pred() after the deadline gives one more check, so a state reached
// during the final sleep still counts as success.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A ready connection on a loopback socket whose peer is another loopback socket (kept so the
// datagrams have somewhere to go); `open` false gives a closed socket.
cc::DeviceConnection loopback_connection(bool open, transport::UdpSocket& peer) {
  // Port 0 lets the system pick a free port, so repeated or parallel runs do not collide.
  auto loopback = *transport::parse_endpoint("127.0.0.1:0");
  cc::DeviceConnection c;
  // With `open` false the socket stays default-constructed, which is what makes establish_session
  // fail in EstablishSession.
  if (open) c.socket = std::move(*transport::UdpSocket::bind(loopback));
  // `peer` is replaced on every call, so only the newest connection's peer socket is kept by the
  // Script.
  peer = std::move(*transport::UdpSocket::bind(loopback));
  c.peer_addr = *peer.local_endpoint();
  // These values come back on a Connected: GateTable checks the key, the token and the path label
  // that reads "LOCAL-ONLY PUNCH".
  c.key = "123456";
  c.resume_token = "TOKEN";
  c.cipher = session_crypto::testing::make_session_pair().initiator;
  c.path_label = cc::kLabelLocalOnlyPunch;
  return c;
}

// A scripted network: each connect call takes the next outcome; the calls are recorded.
struct Script {
  // A default Outcome is a quick success with an open socket; when the deque is empty, connect
  // also uses a default Outcome, so any calls beyond the script succeed.
  struct Outcome {
    std::optional<cc::CoreError> error;  // none: a loopback connection
    bool show_key = false;               // call on_progress with "123456" first
    bool hang = false;                   // never finish
    bool open_socket = true;
  };
  // Guards every field below, since the connect and discover coroutines run on the worker's
  // io_context thread while the test thread reads the records.
  std::mutex mutex;
  std::deque<Outcome> outcomes;
  std::vector<cc::ConnectParams> calls;
  std::vector<std::vector<std::string>> discover_excludes;
  std::optional<std::string> discovered;  // none: discovery fails
  transport::UdpSocket peer;

  ConnectEnv env() {
    ConnectEnv e = default_connect_env();
    // The parameters are recorded before the outcome is chosen, so failed and hanging calls also
    // appear in `calls`.
    e.connect = [this](cc::ConnectParams p) -> asio::awaitable<ConnectResult> {
      Outcome o;
      {
        std::lock_guard lock(mutex);
        calls.push_back(p);
        if (!outcomes.empty()) {
          o = outcomes.front();
          outcomes.pop_front();
        }
      }
      // Progress is reported before the hang, so CancelStopsTheAttempt receives the Status and
      // only then raises the cancel flag while the timer waits.
      if (o.show_key && p.on_progress) p.on_progress("123456");
      if (o.hang) {
        // A one-hour timer stands for "never"; only the worker's cancel handling or its reconnect
        // limit ends the attempt.
        asio::steady_timer t(co_await asio::this_coro::executor, 1h);
        co_await t.async_wait(asio::use_awaitable);
      }
      if (o.error) co_return std::unexpected(*o.error);
      // The lock is held here because building the connection writes `peer`.
      std::lock_guard lock(mutex);
      co_return loopback_connection(o.open_socket, peer);
    };
    // The entry points and port are ignored; only the exclude list is recorded, so a case can
    // check which gates a retry leaves out.
    e.discover = [this](std::vector<std::string>, std::uint16_t, std::vector<std::string> exclude)
        -> asio::awaitable<std::expected<std::string, cc::CoreError>> {
      std::lock_guard lock(mutex);
      discover_excludes.push_back(exclude);
      if (discovered) co_return *discovered;
      co_return std::unexpected(cc::signaling("no answer"));
    };
    e.pipeline_deps = pipeline::testing::fake_media_deps();
    // Shortens the keepalive's TCP connect wait, so keepalive threads started by the connected
    // cases end quickly.
    e.keepalive.connect.tcp_connect_limit = 200ms;
    return e;
  }
};

// Lets the session and keepalive threads the test started end before the next test.
void wait_for_quiet() {
  // Session and keepalive threads are found by their names; all three prefixes must be gone before
  // the next test starts.
  EXPECT_TRUE(wait_until([] {
    return threads_starting("kcp-driver") == 0 && threads_starting("support-keep") == 0 &&
           threads_starting("device-keep") == 0;
  }));
  // A further pause after the named threads have gone.
  std::this_thread::sleep_for(200ms);
}

std::vector<ConnectEvent> take_all(base::Receiver<ConnectEvent>& rx) {
  std::vector<ConnectEvent> out;
  while (auto e = rx.recv_timeout(5s)) out.push_back(std::move(*e.value));
  return out;
}

std::string failed_text(const ConnectEvent& e) {
  auto* f = std::get_if<ConnectEvent::Failed>(&e.value);
  // An event of another kind yields a marker text, so EXPECT_EQ prints the wrong kind instead of
  // dereferencing null.
  return f ? f->text : std::string("(not Failed)");
}

SupportJob support_job(base::Sender<ConnectEvent> tx, std::vector<std::string> hosts) {
  SupportJob job;
  job.events = std::move(tx);
  job.gateway_hosts = std::move(hosts);
  job.cancel_flag = std::make_shared<base::WatchedFlag>();
  job.support_peer_resuming = std::make_shared<std::atomic<bool>>(false);
  job.signal_port = 1;  // nothing listens there: the keepalive ends at once
  return job;
}

TEST(SupportConnection, GateTable) {
  const cc::CoreError sig = cc::signaling("ws refused");
  const cc::CoreError rejected = cc::CoreError::Rejected{"x"};
  struct Case {
    const char* name;
    std::vector<std::string> hosts;
    std::optional<std::string> discovered;
    std::vector<Script::Outcome> outcomes;
    // Filled from the recorded gateway URLs, cut down to their hosts.
    std::vector<std::string> gates_tried;  // the websocket URLs' hosts
    std::vector<std::vector<std::string>> excludes;
    std::string status;  // "" for none
    std::string failed;  // "" for Connected
  };
  std::vector<Case> cases = {
      {"signalling failure before the key: second gate",
       {"127.0.0.2"},
       "127.0.0.1",
       {{sig}, {}},
       {"127.0.0.1", "127.0.0.1"},
       {{}, {"127.0.0.1"}},
       "",
       ""},
      {"second failure ends",
       {"127.0.0.2"},
       "127.0.0.1",
       {{sig}, {sig}},
       {"127.0.0.1", "127.0.0.1"},
       {{}, {"127.0.0.1"}},
       "",
       "연결 실패: " + sig.display()},
      {"failure after the key: no retry",
       {"127.0.0.2"},
       "127.0.0.1",
       {{sig, true}},
       {"127.0.0.1"},
       {{}},
       "123456",
       "연결 실패: " + sig.display()},
      {"rejected: at once",
       {"127.0.0.2"},
       "127.0.0.1",
       {{rejected}},
       {"127.0.0.1"},
       {{}},
       "",
       "연결 실패: rejected: x"},
      {"discovery fails: the first entry point",
       {"127.0.0.2", "127.0.0.3"},
       std::nullopt,
       {{}},
       {"127.0.0.2"},
       {{}},
       "",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.discovered = c.discovered;
    script.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    // The thread takes the sender by move, so the worker holds the job's only sender.
    std::thread worker([&, tx = std::move(tx)]() mutable {
      run_support_connection(support_job(std::move(tx), c.hosts), script.env());
    });
    auto events = take_all(rx);
    worker.join();
    std::vector<std::string> gates;
    for (const auto& p : script.calls)
      gates.push_back(p.gateway_url.substr(6, p.gateway_url.rfind(':') - 6));
    EXPECT_EQ(gates, c.gates_tried);
    EXPECT_EQ(script.discover_excludes, c.excludes);
    ASSERT_FALSE(events.empty());
    std::size_t i = 0;
    if (!c.status.empty()) {
      auto* s = std::get_if<ConnectEvent::Status>(&events[0].value);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->text, c.status);
      i = 1;
    }
    // Exactly one final event after the optional Status: a worker sends one Connected or Failed
    // per attempt.
    ASSERT_EQ(events.size(), i + 1);
    if (c.failed.empty()) {
      auto* done = std::get_if<ConnectEvent::Connected>(&events[i].value);
      ASSERT_TRUE(done) << failed_text(events[i]);
      EXPECT_EQ(done->session.path_label, "LOCAL-ONLY PUNCH");
      EXPECT_EQ(done->session.resume_token, "TOKEN");
      EXPECT_EQ(done->session.key, "123456");
      // Each delivered session is shut down here, so its driver and keepalive threads can end
      // before wait_for_quiet.
      done->session.shut_down();
    } else {
      EXPECT_EQ(failed_text(events[i]), c.failed);
    }
  }
  wait_for_quiet();
}

// No gateway host at all: discovery fails, the empty gate is refused, excluded, refused again.
TEST(SupportConnection, NoHostIsRefusedTwice) {
  Script script;
  auto [tx, rx] = base::make_channel<ConnectEvent>();
  // This run happens on the test thread; the worker returns only after sending its single event.
  run_support_connection(support_job(std::move(tx), {}), script.env());
  auto events = take_all(rx);
  ASSERT_EQ(events.size(), 1u);
  // The expected text is built from the same gate_addrs check, so the test follows that function's
  // wording.
  auto bad_host = cc::gate_addrs("", 1, 2);
  ASSERT_FALSE(bad_host);
  EXPECT_EQ(failed_text(events[0]), "연결 실패: " + bad_host.error().display());
  EXPECT_TRUE(script.calls.empty());
  // Two discovery calls: the first excludes nothing, the second excludes the empty host that was
  // refused.
  EXPECT_EQ(script.discover_excludes, (std::vector<std::vector<std::string>>{{}, {""}}));
}

// A raised cancel flag stops an attempt that waits on the network; nothing is sent.
TEST(SupportConnection, CancelStopsTheAttempt) {
  Script script;
  script.discovered = "127.0.0.1";
  // The key is shown, then the call hangs: the worker sends its Status and then blocks in connect.
  script.outcomes.push_back({std::nullopt, true, true});
  auto [tx, rx] = base::make_channel<ConnectEvent>();
  auto job = support_job(std::move(tx), {"127.0.0.2"});
  auto cancel = job.cancel_flag;
  std::atomic<bool> ended{false};
  std::thread worker([&, job = std::move(job)]() mutable {
    run_support_connection(std::move(job), script.env());
    ended = true;
  });
  // Waiting for the Status makes sure the connect is already hanging when the flag is raised.
  auto status = rx.recv_timeout(5s);
  ASSERT_TRUE(status.value);
  cancel->store(true);
  EXPECT_TRUE(wait_until([&] { return ended.load(); }, 2s));
  worker.join();
  // A cancelled attempt sends neither a Failed nor a Connected.
  EXPECT_FALSE(rx.recv_timeout(100ms).value);
  wait_for_quiet();
}

TEST(DeviceConnectWorker, RefusalTexts) {
  struct Case {
    cc::CoreError error;
    std::string text;
  };
  std::vector<Case> cases = {
      {cc::CoreError::Rejected{"device_locked"},
       "이 PC는 사용 중지 상태입니다. 등록한 PC가 채널 수에 비해 많아, 홈페이지 내 계정 › 사용 "
       "현황·채널에서 고른 PC만 원격 접속할 수 있습니다."},
      {cc::CoreError::Rejected{"x"}, "연결 실패: rejected: x"},
      {cc::signaling("down"), "연결 실패: " + cc::signaling("down").display()},
  };
  for (const auto& c : cases) {
    Script script;
    // One failing outcome per case; the worker does not retry a device connect.
    script.outcomes.push_back({c.error});
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    DeviceConnectJob job;
    job.events = std::move(tx);
    job.gate_host = "127.0.0.1";
    run_device_connect_worker(std::move(job), script.env());
    auto events = take_all(rx);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(failed_text(events[0]), c.text);
  }
}

// The App's job fields: the PC's own gate or the configured host, login only with a password.
TEST(DeviceConnectWorker, JobFieldsFromTheApp) {
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  base::testing::FakeClock clock;
  App app(clock, AppConfig{"configured.test", 9443, 9444});
  Script script;
  // Three rejections, one per run below, so no session is started and each run ends with a Failed.
  for (int i = 0; i < 3; ++i) script.outcomes.push_back({cc::CoreError::Rejected{"x"}});
  app.connect_env = script.env();
  // A relay port different from the default shows that relay_addr takes this port together with
  // the PC's own gate host.
  app.connect_env.relay_port = 19445;
  app.login_id = " op@test ";
  app.password_used = "pw";
  app.login_info = LoginInfo{"운영자", {1, 3}, std::nullopt, 77, 3};
  cc::DeviceEntry own_gate;
  own_gate.device_id = "PC-A";
  own_gate.server_domain = "pc-gate.test";
  cc::DeviceEntry no_gate;
  no_gate.device_id = "PC-B";
  app.devices = {own_gate, no_gate};

  auto run = [&](const std::string& device) {
    // Cleared before each run, because a set flag makes start_device_connection do nothing
    // (checked at the end of this test).
    app.connecting = false;
    app.start_device_connection(device);
    EXPECT_TRUE(app.connecting);
    EXPECT_EQ(app.screen, ScreenState(ScreenState::Waiting{}));
    ASSERT_TRUE(app.connect_rx);
    take_all(*app.connect_rx);
  };
  run("PC-A");
  run("PC-B");
  app.password_used.clear();
  // "PC-GONE" is not in the device list, so it falls back to the configured host; with the
  // password cleared, no login is sent.
  run("PC-GONE");
  ASSERT_EQ(script.calls.size(), 3u);
  EXPECT_EQ(script.calls[0].gateway_url, "wss://pc-gate.test:9443");
  EXPECT_EQ(script.calls[0].stun_addr, "pc-gate.test:9444");
  EXPECT_EQ(script.calls[0].relay_addr, "pc-gate.test:19445");
  EXPECT_EQ(script.calls[0].device_id, std::optional<std::string>("PC-A"));
  ASSERT_TRUE(script.calls[0].slot_request);
  EXPECT_EQ(script.calls[0].slot_request->slot_no, 2);
  EXPECT_EQ(script.calls[0].slot_request->user_id, 77);
  ASSERT_TRUE(script.calls[0].login);
  // The login id is sent with its surrounding spaces trimmed.
  EXPECT_EQ(script.calls[0].login->login_id, "op@test");
  EXPECT_EQ(script.calls[1].gateway_url, "wss://configured.test:9443");
  EXPECT_EQ(script.calls[2].gateway_url, "wss://configured.test:9443");
  EXPECT_FALSE(script.calls[2].login);
  EXPECT_FALSE(script.calls[2].resume_token);

  // A second request while one runs changes nothing; the own PC is refused before the login.
  app.connecting = true;
  app.screen = ScreenState::Console{};
  app.start_device_connection("PC-A");
  EXPECT_EQ(app.screen, ScreenState(ScreenState::Console{}));
  app.connecting = false;
  // The device's own PC is refused with a message even though login_info was reset, which shows
  // this check comes before the login check.
  app.own_device_id = "PC-A";
  app.login_info.reset();
  app.start_device_connection("PC-A");
  EXPECT_EQ(app.screen,
            ScreenState(ScreenState::LoginMessage{"같은 PC는 원격 제어할 수 없습니다."}));
  wait_for_quiet();
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ReconnectWorker, Texts) {
  {
    Script script;
    // A rejection during resume gets the reconnection prefix on its text, not the plain connect
    // prefix.
    script.outcomes.push_back({cc::CoreError::Rejected{"resume_denied"}});
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    ReconnectJob job;
    job.events = std::move(tx);
    job.gate_host = "127.0.0.1";
    job.key = "123456";
    job.resume_token = "T";
    run_reconnect_worker(std::move(job), script.env());
    auto events = take_all(rx);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(failed_text(events[0]), "재연결 실패: rejected: resume_denied");
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].key, "123456");
    EXPECT_EQ(script.calls[0].resume_token, std::optional<std::string>("T"));
    EXPECT_FALSE(script.calls[0].login);
    EXPECT_FALSE(script.calls[0].slot_request);
  }
  {
    // The limit races the connect (shortened here; the App's is 20 s).
    Script script;
    // Hangs without showing a key, so only the time limit can end the attempt.
    script.outcomes.push_back({std::nullopt, false, true});
    auto env = script.env();
    // Shortened so the race ends fast; the 5 s bound below leaves generous room.
    env.reconnect_limit = 300ms;
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    ReconnectJob job;
    job.events = std::move(tx);
    job.gate_host = "127.0.0.1";
    auto started = std::chrono::steady_clock::now();
    run_reconnect_worker(std::move(job), env);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    auto events = take_all(rx);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(failed_text(events[0]), "재연결 시도 시간 초과");
  }
}

// A closed socket: "KCP 시작 실패: …", no driver thread, and the keepalive is told to stop.
// A Connected nobody takes: the session path is shut down, its driver thread ends.
TEST(EstablishSession, FailureAndUndeliverableSession) {
  const int drivers_before = threads_named("kcp-driver");
  {
    Script script;
    // A successful connect whose socket is closed: establish_session fails after the keepalive was
    // started against port 1.
    script.outcomes.push_back({std::nullopt, false, false, false});
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    DeviceConnectJob job;
    job.events = std::move(tx);
    job.gate_host = "127.0.0.1";
    job.signal_port = 1;
    job.cancel_flag = std::make_shared<base::WatchedFlag>();
    auto cancel = job.cancel_flag;
    run_device_connect_worker(std::move(job), script.env());
    auto events = take_all(rx);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(failed_text(events[0]).starts_with("KCP 시작 실패: ")) << failed_text(events[0]);
    // The worker raises the cancel flag on failure; that same flag is the keepalive's stop.
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(threads_named("kcp-driver"), drivers_before);
  }
  {
    Script script;
    script.outcomes.push_back({});
    auto ch = base::make_channel<ConnectEvent>();
    { auto replaced = std::move(ch.receiver); }  // the App replaced its receiver
    ReconnectJob job;
    job.events = std::move(ch.sender);
    job.gate_host = "127.0.0.1";
    // Nobody can receive the Connected, so deliver_connected shuts the session down and the driver
    // thread count returns to its earlier value.
    run_reconnect_worker(std::move(job), script.env());
    EXPECT_TRUE(wait_until([&] { return threads_named("kcp-driver") == drivers_before; }));
  }
  wait_for_quiet();
}

}  // namespace
}  // namespace quonvel::viewer::app
