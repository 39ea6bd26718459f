/*
 * Drives connect_to_device against fake gateway, STUN, relay and agent peers. A parameterized
 * end-to-end test takes each flow (registered PC, support session, resume) to a chosen path, then
 * checks that the KCP session echoes a sealed message, the gateway saw the expected requests in
 * order, the websocket ended with a close frame, and what the trace files hold. Further tests
 * check the error text each gateway answer ends a wait with, the slot-less device request,
 * transport error mapping and gate address validation.
 */
#include "client_core/device_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_core/testing/fake_agent.h"
#include "client_core/testing/fake_relay.h"
#include "client_core/testing/fake_service.h"
#include "client_core/testing/fake_stun.h"
#include "client_core/testing/run_task.h"
#include "session_crypto/session_cipher.h"
#include "transport/stun.h"
#include "transport/testing/temp_state_dir.h"
#include "transport/trace.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::FakeAgent;
using testing::FakeRelay;
using testing::FakeStun;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PairingGateway;
using testing::request_type;
using testing::run_task;
using testing::ScopedCaFile;

// Gateway waits of 500 ms keep the timeout cases fast; the 1.5 s punch limit bounds how long the
// blocked-direct cases punch before falling back to the relay.
ConnectTimings quick_timings() {
  ConnectTimings t;
  t.login_wait = t.issue_wait = t.device_ready_wait = 500ms;
  t.peer_wait = 20s;
  t.punch_limit = 1500ms;
  return t;
}

// Runs the attempt to completion with run_task and returns its result.
std::expected<DeviceConnection, CoreError> connect(ConnectParams params, ConnectTimings timings) {
  return run_task([&]() -> asio::awaitable<std::expected<DeviceConnection, CoreError>> {
    co_return co_await connect_to_device(std::move(params), timings);
  });
}

// Reads the whole trace file at trace_file_path(name) into a string.
std::string file_text(std::string_view name) {
  std::ifstream in(transport::trace_file_path(name));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the KCP driver on the viewer's side of the path and checks that a sealed message gets
// to the agent and its sealed answer comes back.
void expect_sealed_echo(DeviceConnection conn) {
  // Copied first: into_kcp_connection consumes conn, and the pump tracker is not handed to the
  // driver.
  auto relay_stop = conn.relay_stop;
  auto pumps = conn.relay_pumps;
  auto session = transport::start_kcp_driver(std::move(conn).into_kcp_connection());
  ASSERT_TRUE(session);
  // The fake agent answers a sealed batch with the same text prefixed by "echo:".
  protocol::Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  auto sealed = session_crypto::seal_batch(*session->cipher, hello);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(transport::queue_datagram(session->outbound, std::move(*sealed)),
            transport::QueueStatus::Queued);
  auto got = session->incoming.recv_timeout(5s);
  ASSERT_TRUE(got);
  auto plain = session_crypto::open_batch(*session->cipher, *got.value);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "echo:hello");
  // Stops the driver; on a relayed path this must also stop the relay pumps within 500 ms.
  session->stop->store(true);
  if (relay_stop) {
    // The driver's end raises the pumps' stop: one stop ends the whole relayed path (the pumps
    // look at it at least every 200 ms).
    EXPECT_TRUE(pumps->wait_stopped(500ms));
    EXPECT_TRUE(relay_stop->load());
  }
}

enum class Flow { RegisteredPc, Support, Resume };

struct FlowCase {
  const char* name;
  Flow flow;
  std::optional<const char*> agent_public_ip;  // what the agent's STUN reports
  // When set, the fake gateway is told to block direct traffic, and the case then expects the
  // relay fallback.
  bool block_direct;
  // The path label both ends must report.
  std::string_view label;
  // Request types the viewer must send, in order.
  std::vector<std::string> host_requests;
  // The relay answers from another address of its host.
  bool relay_multi_homed = false;
};

// Lets gtest name a failing case by its name instead of dumping its fields.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class ConnectFlows : public ::testing::TestWithParam<FlowCase> {};

// The viewer runs as Host with login and slot request; the fake agent joins as Client with the
// fixed key K1234567, so every flow ends on that key.
TEST_P(ConnectFlows, EndToEndOverTheChosenPath) {
  const FlowCase& c = GetParam();
  transport::testing::TempStateDir state;
  PairingGateway::Options gw_options;
  gw_options.block_direct = c.block_direct;
  PairingGateway gateway(gw_options);
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  FakeStun viewer_stun;
  std::optional<boost::asio::ip::address_v4> agent_ip;
  // Leaving it unset gives the agent the same public IP as the viewer, as the LOCAL-ONLY PUNCH
  // trace expectation below shows.
  if (c.agent_public_ip) agent_ip = boost::asio::ip::make_address_v4(*c.agent_public_ip);
  FakeStun agent_stun(agent_ip);
  FakeRelay relay(c.relay_multi_homed ? std::optional(boost::asio::ip::make_address("127.0.0.2"))
                                      : std::nullopt);
  const std::string relay_text = transport::format_endpoint(relay.addr());

  ConnectParams agent_params;
  agent_params.gateway_url = gateway.url();
  agent_params.stun_addr = agent_stun.addr_text();
  agent_params.relay_addr = relay_text;
  agent_params.key = "K1234567";
  agent_params.role = SessionRole::Client;
  FakeAgent agent(agent_params, quick_timings());

  ConnectParams params;
  params.gateway_url = gateway.url();
  params.stun_addr = viewer_stun.addr_text();
  params.relay_addr = relay_text;
  params.login = LoginCredentials{"agent01", "pw", "dev-token"};
  params.slot_request = SlotRequest{7, 2};
  std::vector<std::string> progress;
  // Each flow adds to the shared parameters: RegisteredPc a device id, Support a progress
  // callback, Resume a key and resume token.
  switch (c.flow) {
    case Flow::RegisteredPc:
      params.device_id = "PC-1";
      break;
    case Flow::Support:
      params.on_progress = [&](const std::string& key) { progress.push_back(key); };
      break;
    case Flow::Resume:  // login and slot request are left in: a resume must not use them
      params.key = "K1234567";
      params.resume_token = "tok-0";
      // A relay given by name is looked up once punching has failed.
      params.relay_addr = fmt::format("localhost:{}", relay.addr().port());
      break;
  }
  auto conn = connect(std::move(params), quick_timings());
  ASSERT_TRUE(conn) << conn.error().display();
  // The agent must report ok with the same label within 10 s.
  EXPECT_EQ(agent.result(10s).value_or("still connecting"), "ok " + std::string(c.label));
  EXPECT_EQ(conn->path_label, c.label);
  EXPECT_EQ(conn->relayed, c.label == kLabelRelay);
  EXPECT_EQ(conn->key, "K1234567");
  // Every flow ends with the new token tok-1, including the resume that sent tok-0.
  EXPECT_EQ(conn->resume_token, "tok-1");
  if (conn->relayed) {
    // A relayed path talks to a local bridge, never straight to the relay.
    EXPECT_TRUE(conn->peer_addr.address().is_loopback());
    EXPECT_FALSE(transport::same_endpoint(conn->peer_addr, relay.addr()));
  }
  expect_sealed_echo(std::move(*conn));

  auto sent = gateway.host_messages();
  std::vector<std::string> types;
  for (const auto& m : sent) types.push_back(request_type(m));
  EXPECT_THAT(types, ElementsAreArray(c.host_requests));
  // Only the support flow sets on_progress, and it must have been called exactly once with the
  // issued key.
  EXPECT_EQ(progress, c.flow == Flow::Support ? std::vector<std::string>{"K1234567"}
                                              : std::vector<std::string>{});
  // The websocket stays open while the path is chosen and is then closed properly.
  auto host_end = gateway.host_end();
  ASSERT_TRUE(host_end);
  EXPECT_TRUE(host_end->close_frame);
  // With direct traffic blocked the websocket outlived the whole punch limit, so it stayed open
  // until the path was chosen.
  if (c.block_direct) EXPECT_GE(host_end->after_peer, quick_timings().punch_limit);
  // Checks the JSON fields of each request type actually sent.
  for (const auto& m : sent) {
    const std::string type = request_type(m);
    if (type == "login") {
      EXPECT_THAT(m,
                  HasSubstr(R"("login_id":"agent01","password":"pw","device_token":"dev-token")"));
    }
    if (type == "issue_slot")
      EXPECT_THAT(m, HasSubstr(R"("user_id":7,"slot_no":2,"webrtc":false)"));
    if (type == "connect_device") {
      EXPECT_THAT(m,
                  HasSubstr(R"("device_id":"PC-1","key":"K1234567","slot_no":2,"webrtc":false)"));
    }
    if (type == "resume")
      EXPECT_THAT(m, HasSubstr(R"("key":"K1234567","token":"tok-0","host":true)"));
  }

  const std::string path = file_text(transport::kPathTraceFile);
  const std::string punch = file_text(transport::kPunchTraceFile);
  // Traces show only the key's prefix, as in K123….
  EXPECT_THAT(path + punch, Not(HasSubstr("K1234567"))) << "the key is never written in full";
  EXPECT_THAT(path, HasSubstr("role=Host\nkey=K123…\n"));
  EXPECT_THAT(path, HasSubstr(c.agent_public_ip ? "same_public_ip=false → PUNCH\n"
                                                : "same_public_ip=true → LOCAL-ONLY PUNCH\n"));
  // self_remote in the punch trace follows whether a device id was given.
  EXPECT_THAT(punch, HasSubstr(c.flow == Flow::RegisteredPc ? " self_remote=true "
                                                            : " self_remote=false "));
  EXPECT_THAT(punch, HasSubstr("[fire] 즉시발사 stun→fire="));
  if (c.block_direct) {
    EXPECT_THAT(path, HasSubstr("RELAY 폴백 → 원인: hole punch failed: no response after "));
  } else {
    EXPECT_THAT(path, Not(HasSubstr("RELAY")));
  }
}

// Four cases: direct punch for a registered PC, local-only punch for a support session, and resume
// over the relay, once with a single-address relay and once with a multi-homed one.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConnectFlows,
    ::testing::Values(
        FlowCase{"RegisteredPcPunch",
                 Flow::RegisteredPc,
                 "127.0.0.2",
                 false,
                 kLabelPunch,
                 {"login", "issue_slot", "connect_device", "host_candidates"}},
        FlowCase{"SupportLocalOnlyPunch",
                 Flow::Support,
                 std::nullopt,
                 false,
                 kLabelLocalOnlyPunch,
                 {"login", "issue_slot", "host_candidates"}},
        FlowCase{"ResumeOverRelay", Flow::Resume, "127.0.0.2", true, kLabelRelay, {"resume"}},
        FlowCase{"ResumeOverAMultiHomedRelay",
                 Flow::Resume,
                 "127.0.0.2",
                 true,
                 kLabelRelay,
                 {"resume"},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// For each case the fake gateway answers request types with scripted messages, and the attempt
// must fail with the given display text. The "not json" and "{}" replies show that messages a wait
// cannot use are skipped.
TEST(ConnectToDevice, GatewayWaitsEndWithTheirTexts) {
  const std::string otp = R"({"type":"login_otp_required","email_masked":"a***@example.com"})";
  const std::string rejected = R"({"type":"rejected","reason":"no slot"})";
  const std::string error = R"({"type":"error","reason":"maintenance"})";
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> replies;
    std::string expected;
  };
  const Case cases[] = {
      {"second factor",
       {{"login", {"not json", otp}}},
       "rejected: 2차 인증이 필요합니다. 로그인 화면에서 다시 로그인하세요."},
      {"locked",
       {{"login", {R"({"type":"login_failed","reason":"too many","locked":true})"}}},
       "locked: too many"},
      {"login failed",
       {{"login", {R"({"type":"login_failed","reason":"bad password"})"}}},
       "rejected: bad password"},
      {"login error", {{"login", {error}}}, "rejected: maintenance"},
      {"rejection during login is ignored", {{"login", {rejected}}}, "signaling: login timeout"},
      {"issue rejected", {{"issue_slot", {rejected}}}, "rejected: no slot"},
      {"issue error", {{"issue_slot", {error}}}, "rejected: maintenance"},
      {"issue silent", {{"issue_slot", {}}}, "signaling: issued wait timeout"},
      {"device rejected", {{"connect_device", {rejected}}}, "rejected: no slot"},
      {"device silent", {{"connect_device", {"{}"}}}, "signaling: device_ready wait timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingGateway::Options o;
    o.replies = c.replies;
    PairingGateway gateway(o);
    ScopedCaFile ca(gateway.pki().ca_cert_pem);
    ConnectParams params;
    params.gateway_url = gateway.url();
    // STUN and relay point at port 9; every case ends at a gateway wait before either is
    // contacted.
    params.stun_addr = "127.0.0.1:9";
    params.relay_addr = "127.0.0.1:9";
    params.login = LoginCredentials{"agent01", "pw", ""};
    params.slot_request = SlotRequest{7, 1};
    params.device_id = "PC-1";
    int progress_calls = 0;
    params.on_progress = [&](const std::string&) { ++progress_calls; };
    const auto start = std::chrono::steady_clock::now();
    auto conn = connect(std::move(params), quick_timings());
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().display(), c.expected);
    // Each wait is timed from its own request, not from the connections' set-up: a silent
    // gateway is given up after these timings' 500 ms (the real ones wait 15-20 s), then the
    // close handshake takes at most 1 s more.
    const auto requested = gateway.last_request_at();
    ASSERT_TRUE(requested);
    // Measured from the last request sent, so a wait timed from the start of the attempt would
    // show up here.
    EXPECT_LT(ended - *requested, 5s);
    if (c.expected.ends_with("timeout")) {
      EXPECT_GE(ended - start, 500ms);
    }
    // When login or the issue fails no key was issued, so on_progress must not have run.
    if (c.replies.contains("login") || c.replies.contains("issue_slot")) {
      EXPECT_EQ(progress_calls, 0);
    }
  }
}

// Without login or slot request only connect_device goes out, with the given key and slot 0; the
// scripted rejection ends the attempt there.
TEST(ConnectToDevice, WithoutASlotRequestTheGivenKeyIsUsedAndSlotZeroSent) {
  PairingGateway::Options o;
  o.replies["connect_device"] = {R"({"type":"rejected","reason":"stop here"})"};
  PairingGateway gateway(o);
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  ConnectParams params;
  params.gateway_url = gateway.url();
  params.key = "KGIVEN";
  params.device_id = "PC-9";
  bool progress_called = false;
  params.on_progress = [&](const std::string&) { progress_called = true; };
  auto conn = connect(std::move(params), quick_timings());
  ASSERT_FALSE(conn);
  EXPECT_FALSE(progress_called);
  auto sent = gateway.host_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      R"({"type":"connect_device","device_id":"PC-9","key":"KGIVEN","slot_no":0,"webrtc":false})");
}

// A local I/O failure while gathering candidates is an I/O error, not a STUN one.
TEST(ConnectToDevice, TransportFailuresKeepTheirKind) {
  // A default-constructed socket was never opened, so gathering fails locally with
  // bad_file_descriptor.
  transport::UdpSocket never_opened;
  auto gathered = transport::gather_candidates(never_opened, "127.0.0.1:9");
  ASSERT_FALSE(gathered);
  const std::pair<transport::TransportError, std::string> cases[] = {
      {gathered.error(), "io: " + std::make_error_code(std::errc::bad_file_descriptor).message()},
      {transport::TransportError::stun("STUN response timeout"), "stun: STUN response timeout"},
      {transport::TransportError::punch("recv: x"), "punch: recv: x"},
      {transport::TransportError::signaling("x"), "signaling: x"},
  };
  for (const auto& [error, text] : cases) {
    CoreError mapped = core_error_from_transport(error);
    EXPECT_EQ(mapped.display(), text);
  }
  // The mapping keeps the Io kind, not just its text.
  EXPECT_TRUE(core_error_from_transport(gathered.error()).is<CoreError::Io>());
}

// Accepted: a name, a bare IPv6 address (bracketed in the built addresses) and an IPv4 address.
// Rejected: empty, path, port, user info, leading hyphen, empty label, trailing dot, scoped IPv6,
// an already bracketed address and a space.
TEST(GateAddrs, OnlyHostNamesAndAddresses) {
  auto ok = gate_addrs("gate-3.example.com", 8443, 3478);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->gateway_url, "wss://gate-3.example.com:8443");
  EXPECT_EQ(ok->stun_addr, "gate-3.example.com:3478");
  EXPECT_EQ(ok->relay_addr, "gate-3.example.com:9445");
  auto v6 = gate_addrs("2001:db8::5", 8443, 3478);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->gateway_url, "wss://[2001:db8::5]:8443");
  EXPECT_EQ(v6->relay_addr, "[2001:db8::5]:9445");
  EXPECT_TRUE(gate_addrs("203.0.113.9", 1, 2));
  for (const char* bad : {"", "evil.com/x", "evil.com:1", "a@b", "-x.com", "x..com", "x.com.",
                          "fe80::1%2", "[::1]", "gate .com"}) {
    EXPECT_FALSE(gate_addrs(bad, 8443, 3478)) << bad;
  }
}

}  // namespace
}  // namespace quonvel::client_core
