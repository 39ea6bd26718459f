/*
 * Tests the gateway operations end to end against two scripted TLS gateways, reached through a
 * resolver that maps test host names to loopback ports. Each scripted handler records the request
 * text it read into a shared Recorder and answers from a list of replies. Tests render results as
 * strings, either the answer fields or the error's display text, and compare them. join_handlers()
 * must come before a Recorder is read, so every handler has finished writing to it.
 */
#include "client_core/gateway_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "client_core/testing/fake_gateway.h"
#include "client_core/testing/run_task.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::CertSpec;
using testing::FakeGateway;
using testing::FakeGatewayConn;
using testing::run_task;
using testing::ScopedCaFile;

// Both test names are on the certificate, so either gateway's certificate matches whichever host
// the client asked for.
const CertSpec kCert{.dns_names = {"gw-a.test", "gw-b.test"}, .ip_addresses = {}};

// What a scripted gateway received, safe to read after join_handlers().
struct Recorder {
  // Guards requests, since the handlers of both gateways can write to one Recorder.
  std::mutex mutex;
  std::vector<std::string> requests;
  void add(std::string r) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
  }
};

// Reads the request, sends the replies in order, then closes the stream or waits for the
// client to go.
FakeGateway::Handler answer(std::shared_ptr<Recorder> rec, std::vector<std::string> replies,
                            bool then_close = false) {
  // Copies rec and replies into the handler so they outlive answer(). Waiting on read keeps the
  // stream open, so the client ends the conversation; with then_close the gateway's close becomes
  // the client's failure, which lets the walk move on.
  return [=](FakeGatewayConn& c) {
    if (auto req = c.read_text()) rec->add(*req);
    for (const auto& r : replies) c.send_text(r);
    if (then_close) {
      c.close();
    } else {
      c.read(10s);
    }
  };
}

// Two scripted gateways reachable as gw-a.test and gw-b.test; gw-refused.test refuses.
struct TwoGateways {
  // ca joins both gateways' CA certificates so the client accepts either gateway.
  TwoGateways(FakeGateway::Handler a_handler, FakeGateway::Handler b_handler)
      : a(std::move(a_handler), {.cert = kCert}),
        b(std::move(b_handler), {.cert = kCert}),
        ca(a.pki().ca_cert_pem + b.pki().ca_cert_pem) {}

  GatewayOpOptions options(std::chrono::milliseconds deadline = 5s) {
    asio::io_context ioc;
    // Port 0 picks a free loopback port; the acceptor is closed when options() returns, so
    // connects to gw-refused.test are refused.
    tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::map<std::string, std::uint16_t> ports = {
        {"gw-a.test", a.port()},
        {"gw-b.test", b.port()},
        {"gw-refused.test", closed.local_endpoint().port()}};
    GatewayOpOptions o;
    o.discover_deadline = deadline;
    o.request_deadline = deadline;
    // Unknown hosts resolve to no endpoints; the requested port is ignored, so tests can pass any
    // port, such as 1 or 9443.
    o.connect.resolve = [ports](const std::string& host, std::uint16_t) {
      std::vector<tcp::endpoint> out;
      if (auto it = ports.find(host); it != ports.end()) {
        out.emplace_back(asio::ip::make_address("127.0.0.1"), it->second);
      }
      return out;
    };
    return o;
  }

  FakeGateway a;
  FakeGateway b;
  ScopedCaFile ca;
};

// "<entry point>|<user_id>|<name>|<token>" for a login, "otp|<email>" or the error's text.
std::string login_text(const std::expected<Answered<LoginResult>, CoreError>& r) {
  if (!r) return r.error().display();
  // Example: a login on gw-b with no device token renders as "gw-b.test|7|<name>|-".
  if (auto* in = std::get_if<LoginResult::LoggedIn>(&r->value.value)) {
    return fmt::format("{}|{}|{}|{}", r->entry_point, in->user_id, in->display_name,
                       in->device_token.value_or("-"));
  }
  return "otp|" + std::get<LoginResult::OtpRequired>(r->value.value).email_masked;
}

// The operations are started from plain lambdas, so no temporary argument lives inside a
// coroutine (g++ 12 mishandles those).
std::string do_login(std::vector<std::string> eps, GatewayOpOptions options) {
  // The lambda captures by reference, so eps and options must outlive run_task, which runs the
  // operation to completion.
  return login_text(run_task([&] { return login_op(eps, 9443, "user", "pw", "tok", options); }));
}

template <typename T>
std::string text_of(const std::expected<T, CoreError>& r, std::string ok) {
  return r ? ok : r.error().display();
}

const std::string kLoginOk =
    R"({"type":"login_ok","user_id":7,"display_name":"상담원","seat_count":2,"in_use_slots":[1]})";

TEST(GatewayOps, EmptyEntryPointListFailsAtOnce) {
  // No connection is made; the error is the walk's starting value.
  EXPECT_EQ(do_login({}, {}), "signaling: 물어볼 진입점이 없음");
}

TEST(GatewayOps, MovesOnAfterConnectFailureAndClosedStream) {
  auto rec = std::make_shared<Recorder>();
  // gw-refused.test fails to connect and gw-a reads the login, then closes; both failures let the
  // walk move on, so gw-b answers, and each gateway records one login.
  TwoGateways gw(answer(rec, {}, /*then_close=*/true), answer(rec, {kLoginOk}));
  EXPECT_EQ(do_login({"gw-refused.test", "gw-a.test", "gw-b.test"}, gw.options()),
            "gw-b.test|7|상담원|-");
  gw.a.join_handlers();
  gw.b.join_handlers();
  const std::string login =
      R"({"type":"login","login_id":"user","password":"pw","device_token":"tok"})";
  EXPECT_EQ(rec->requests, (std::vector<std::string>{login, login}));

  // Alone, the closed stream is the failure.
  EXPECT_EQ(do_login({"gw-a.test"}, gw.options()), "signaling: ws closed");
}

TEST(GatewayOps, RefusalIsFinal) {
  auto rec = std::make_shared<Recorder>();
  TwoGateways gw(answer(rec, {R"({"type":"login_failed","reason":"비밀번호 오류"})"}),
                 answer(rec, {kLoginOk}));
  // gw-a's refusal is final even though gw-b would have signed in.
  EXPECT_EQ(do_login({"gw-a.test", "gw-b.test"}, gw.options()), "rejected: 비밀번호 오류");
  // accepted() of zero proves gw-b was never contacted.
  EXPECT_EQ(gw.b.accepted(), 0);
}

TEST(GatewayOps, LoginRepliesAndPassedOverFrames) {
  struct Case {
    std::vector<std::string> replies;
    std::string result;
  };
  // The last case sends a JSON escape of U+0085, which arrives as the bytes C2 85 and is caught by
  // the C1 check.
  const Case cases[] = {
      {{R"({"type":"login_failed","reason":"잠김","locked":true})"}, "locked: 잠김"},
      {{R"({"type":"error","reason":"bad"})"}, "rejected: bad"},
      {{R"({"type":"login_otp_required","email_masked":"a***@b.kr"})"}, "otp|a***@b.kr"},
      // Unrelated replies, frames that do not decode and binary-looking text are passed over.
      {{R"({"type":"console_session","session_token":"s"})", R"({"type":"rejected","reason":"r"})",
        "not json", R"({"type":"login_ok"})", kLoginOk},
       "gw-a.test|7|상담원|-"},
      // A device token is stored in the settings file as a line: one that holds a control
      // character (which would add lines of its own) refuses the sign-in.
      {{R"({"type":"login_ok","user_id":7,"display_name":"d","seat_count":1,"in_use_slots":[],)"
        R"("device_token":"t-1"})"},
       "gw-a.test|7|d|t-1"},
      {{R"({"type":"login_ok","user_id":7,"display_name":"d","seat_count":1,"in_use_slots":[],)"
        R"("device_token":"t\ntok:other:x\nmid:vwr1"})"},
       "rejected: " + std::string(kBadDeviceTokenText)},
      {{R"({"type":"login_ok","user_id":7,"display_name":"d","seat_count":1,"in_use_slots":[],)"
        R"("device_token":"t\r"})"},
       "rejected: " + std::string(kBadDeviceTokenText)},
      {{R"({"type":"login_ok","user_id":7,"display_name":"d","seat_count":1,"in_use_slots":[],)"
        R"("device_token":"t\u0085x"})"},
       "rejected: " + std::string(kBadDeviceTokenText)},
  };
  // Each case builds fresh gateways; gw-b staying untouched shows that both a success and a
  // refusal end the walk at gw-a.
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    TwoGateways gw(answer(rec, c.replies), answer(rec, {}));
    EXPECT_EQ(do_login({"gw-a.test", "gw-b.test"}, gw.options()), c.result);
    EXPECT_EQ(gw.b.accepted(), 0);
  }
}

TEST(GatewayOps, PingDuringLoginWaitIsAnswered) {
  std::atomic<bool> ponged{false};
  TwoGateways gw(
      [&](FakeGatewayConn& c) {
        c.read_text();
        c.ping("p-1");
        ponged = c.wait_pong("p-1");
        c.send_text(kLoginOk);
        c.read(10s);
      },
      [](FakeGatewayConn&) {});
  EXPECT_EQ(do_login({"gw-a.test"}, gw.options()), "gw-a.test|7|상담원|-");
  gw.a.join_handlers();
  EXPECT_TRUE(ponged);
}

TEST(GatewayOps, EveryOperationTimesOutWithItsText) {
  auto rec = std::make_shared<Recorder>();
  // console_session answers none of these requests, so every wait runs to its deadline on both
  // gateways.
  auto silent = answer(rec, {R"({"type":"console_session","session_token":"s"})"});
  TwoGateways gw(silent, silent);
  auto options = gw.options(300ms);
  const std::vector<std::string> eps = {"gw-a.test", "gw-b.test"};
  std::vector<std::string> results;
  auto start = std::chrono::steady_clock::now();
  // A timeout lets the walk move on, so discovery waits on both gateways before failing.
  auto d = run_task([&] { return discover_gate_op(eps, 1, {}, options); });
  results.push_back(d ? *d : d.error().display());
  // Two entry points, each given the whole deadline after its request.
  results.push_back(std::chrono::steady_clock::now() - start >= 600ms ? "waited" : "too quick");
  // Both the refresh and the e-mail code wait through wait_login_result, so both time out with the
  // login text.
  results.push_back(
      login_text(run_task([&] { return login_refresh_op(eps, 1, "u", "p", "", options); })));
  results.push_back(login_text(
      run_task([&] { return verify_otp_op(eps, 1, "u", "p", "1", "n", "d", false, options); })));
  results.push_back(
      text_of(run_task([&] { return device_list_op(eps, 1, "u", "p", options); }), "list"));
  results.push_back(text_of(run_task([&] {
                              return wake_device_op(eps, 1, "u", "p", "d", "relay", std::nullopt,
                                                    std::nullopt, options);
                            }),
                            "woke"));
  // remove and rename succeed with the host string, which text_of replaces with a fixed label.
  results.push_back(text_of(
      run_task([&] { return remove_device_op(eps, 1, "u", "p", "d", options); }), "removed"));
  results.push_back(text_of(
      run_task([&] { return rename_device_op(eps, 1, "u", "p", "d", "x", options); }), "renamed"));
  EXPECT_EQ(results, (std::vector<std::string>{
                         "signaling: discover timeout", "waited", "signaling: login timeout",
                         "signaling: login timeout", "signaling: device_list timeout",
                         "signaling: wake_device timeout", "signaling: remove_device timeout",
                         "signaling: rename_device timeout"}));
}

TEST(GatewayOps, GateDiscovery) {
  struct Case {
    std::vector<std::string> exclude;
    std::string reply;
    std::string result;
  };
  const Case cases[] = {
      {{}, R"({"type":"gate_assigned","server_domain":"gate7.example"})", "gate7.example"},
      {{}, R"({"type":"gate_unavailable","reason":"full"})", "gw-a.test"},
      {{}, R"({"type":"error","reason":"no gates"})", "rejected: no gates"},
      {{"gate7.example"}, R"({"type":"error","reason":"no gates"})", "gw-a.test"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    // gw-a answers every case, so gw-b only serves to show the walk never reaches it.
    TwoGateways gw(answer(rec, {c.reply}), answer(rec, {}));
    auto options = gw.options();
    auto d = run_task([&] {
      return discover_gate_op({"gw-a.test", "gw-b.test"}, 1, c.exclude, options);
    });
    std::string result = d ? *d : d.error().display();
    EXPECT_EQ(result, c.result);
    gw.a.join_handlers();
    // An empty exclude list is left out of the request altogether.
    EXPECT_EQ(rec->requests.at(0), c.exclude.empty()
                                       ? R"({"type":"discover_gate"})"
                                       : R"({"type":"discover_gate","exclude":["gate7.example"]})");
  }
}

TEST(GatewayOps, LoginThenEmailCode) {
  auto rec = std::make_shared<Recorder>();
  // Counts connections to gw-a: the first, from login_op, gets an e-mail code request, and the
  // second, from verify_otp_op, signs in.
  std::atomic<int> conn_no{0};
  TwoGateways gw(
      [&](FakeGatewayConn& c) {
        auto req = c.read_text();
        if (req) rec->add(*req);
        if (conn_no++ == 0) {
          c.send_text(R"({"type":"login_otp_required","email_masked":"h***@q.kr"})");
        } else {
          c.send_text(
              R"({"type":"login_ok","user_id":-3,"display_name":"홍","seat_count":1,"in_use_slots":[],"device_token":"dt"})");
        }
        c.read(10s);
      },
      [](FakeGatewayConn&) {});
  auto options = gw.options();
  auto first = run_task([&] { return login_op({"gw-a.test"}, 1, "hong", "pw", "", options); });
  auto second = run_task([&] {
    return verify_otp_op({"gw-a.test"}, 1, "hong", "pw", "123456", "내 PC", "dev-9", true, options);
  });
  std::vector<std::string> results = {login_text(first), login_text(second)};
  // The masked e-mail goes back as it came; the second result names gw-a and carries the new
  // device token.
  EXPECT_EQ(results, (std::vector<std::string>{"otp|h***@q.kr", "gw-a.test|-3|홍|dt"}));
  gw.a.join_handlers();
  ASSERT_EQ(rec->requests.size(), 2u);
  EXPECT_EQ(
      rec->requests[1],
      R"({"type":"verify_otp","login_id":"hong","password":"pw","code":"123456","trust_device":true,"kind":"viewer","device_name":"내 PC","device_id":"dev-9"})");
}

TEST(GatewayOps, RemoveAndRenameReplies) {
  struct Case {
    bool rename;
    std::string reply;
    std::string result;
  };
  const Case cases[] = {
      {false, R"({"type":"device_removed","ok":true})", "gw-a.test"},
      {false, R"({"type":"device_removed","ok":false})", "rejected: 삭제 실패"},
      {false, R"({"type":"device_removed","ok":false,"reason":"busy"})", "rejected: busy"},
      {true, R"({"type":"device_renamed","ok":true,"reason":null})", "gw-a.test"},
      {true, R"({"type":"device_renamed","ok":false,"reason":null})", "rejected: 이름 변경 실패"},
      {true, R"({"type":"login_failed","reason":"x","locked":true})", "locked: x"},
      // A removal answer does not end a rename.
      {true, R"({"type":"device_removed","ok":true})", "signaling: rename_device timeout"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    TwoGateways gw(answer(rec, {c.reply}), answer(rec, {}));
    // A short deadline keeps the last case, which only ends by timeout, quick.
    auto options = gw.options(500ms);
    auto r = run_task([&] {
      return c.rename ? rename_device_op({"gw-a.test"}, 1, "u", "p", "d", "새 이름", options)
                      : remove_device_op({"gw-a.test"}, 1, "u", "p", "d", options);
    });
    std::string result = r ? *r : r.error().display();
    EXPECT_EQ(result, c.result) << c.reply;
  }
}

TEST(GatewayOps, DeviceListSkipsAListThatDoesNotDecode) {
  auto rec = std::make_shared<Recorder>();
  TwoGateways gw(
      answer(
          rec,
          {R"({"type":"device_list_result","devices":[{"device_id":"d0","alias":"x"}]})",
           R"({"type":"device_list_result","devices":[{"device_id":"d1","alias":"a","busy":false}],"device_limit":3})"}),
      answer(rec, {}));
  auto options = gw.options();
  auto r = run_task([&] { return device_list_op({"gw-a.test"}, 1, "u", "p", options); });
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->entry_point, "gw-a.test");
  ASSERT_EQ(r->value.devices.size(), 1u);
  EXPECT_EQ(r->value.devices[0].device_id, "d1");
  // device_limit is optional; this reply carries it, so it must come through as 3.
  EXPECT_EQ(r->value.device_limit, 3u);
  gw.a.join_handlers();
  EXPECT_EQ(rec->requests.at(0), R"({"type":"device_list","login_id":"u","password":"p"})");
}

TEST(GatewayOps, WakeDevice) {
  auto rec = std::make_shared<Recorder>();
  TwoGateways gw(
      answer(rec,
             {R"({"type":"wake_result","status":"sent","method":"relay","via_alias":"집 PC"})"}),
      answer(rec, {}));
  auto options = gw.options();
  auto r = run_task([&] {
    return wake_device_op({"gw-a.test"}, 1, "u", "p", "d", "relay", std::nullopt, std::nullopt,
                          options);
  });
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->entry_point, "gw-a.test");
  EXPECT_EQ(r->value.status, "sent");
  EXPECT_EQ(r->value.method, "relay");
  EXPECT_EQ(r->value.via_alias, "집 PC");
  gw.a.join_handlers();
  // Empty optionals for ddns_host and forward_port are sent as null, not left out.
  EXPECT_EQ(
      rec->requests.at(0),
      R"({"type":"wake_device","login_id":"u","password":"p","device_id":"d","method":"relay","ddns_host":null,"forward_port":null})");
}

}  // namespace
}  // namespace quonvel::client_core
