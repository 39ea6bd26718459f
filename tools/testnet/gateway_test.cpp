// The gateway's answers, asked over a real TLS websocket with the project's client.

#include <mutex>

#include <gtest/gtest.h>

#include "client_core/testing/fake_gateway.h"
#include "testnet/gateway.h"
#include "testnet/gateway_link.h"

namespace quonvel::testnet {
namespace {

namespace cc = client_core;
using cc::ClientMsg;
using cc::ServerMsg;
using namespace std::chrono_literals;

// Every test account has the password "pw", an email made from its login, and two seats; only the
// OTP and locked flags differ.
Account account(std::string login, std::int64_t user_id, bool otp, bool locked) {
  Account a;
  a.login_id = std::move(login);
  a.password = "pw";
  a.email = a.login_id + "@example.test";
  a.user_id = user_id;
  a.seat_count = 2;
  a.otp = otp;
  a.locked = locked;
  return a;
}

// Aliases are "<id> alias"; only HOME is given a DDNS host, which the router wake below needs.
cc::DeviceEntry device(std::string id, bool online, std::optional<std::string> ddns = {}) {
  cc::DeviceEntry d;
  d.device_id = std::move(id);
  d.alias = d.device_id + " alias";
  d.online = online;
  d.ddns_host = std::move(ddns);
  return d;
}

class GatewayTest : public ::testing::Test {
 protected:
  // "plain" (user 1) owns ON (online), OFF (offline) and HOME (offline, DDNS host "h"); "alone"
  // (user 2) owns only the offline SOLO, so it has no neighbour to wake through; "otp" and
  // "locked" exercise the two login refusals.
  GatewayTest() {
    auto plain = account("plain", 1, false, false);
    plain.devices = {{device("ON", true)}, {device("OFF", false)}, {device("HOME", false, "h")}};
    auto alone = account("alone", 2, false, false);
    alone.devices = {{device("SOLO", false)}};
    directory_ = std::make_unique<Directory>(
        std::vector<Account>{plain, alone, account("otp", 3, true, false),
                             account("locked", 4, false, true)},
        5);
    // The relay binds an ephemeral loopback port; the gateway is then started with default
    // options.
    relay_ = std::move(*RelayServer::start(*transport::parse_endpoint("127.0.0.1:0")));
    start_gateway({});
  }

  // A new gateway on `directory_` whose agent launches are recorded, its CA trusted.
  void start_gateway(Gateway::Options options) {
    // The trusted CA file and the old gateway are dropped before the new gateway is made, and the
    // new gateway's CA is trusted afterwards.
    ca_.reset();
    gateway_.reset();
    gateway_ =
        std::make_unique<Gateway>(std::move(options), *directory_, *relay_, [this](AgentLaunch l) {
          // The launcher is called from the gateway's per-connection threads, hence the lock
          // shared with launches().
          std::lock_guard lock(mutex_);
          launches_.push_back(l);
        });
    ca_ = std::make_unique<cc::testing::ScopedCaFile>(gateway_->ca_pem());
  }

  std::vector<AgentLaunch> launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  // The launches once there are `n` of them, or after a second.
  std::vector<AgentLaunch> wait_for_launches(std::size_t n) {
    // Polls every 10 ms at most 100 times; it returns whatever is recorded, so a size check
    // afterwards reports a shortfall instead of hanging.
    for (int i = 0; i < 100 && launches().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return launches();
  }

  // Signs in as "plain" on `host` and takes its slot `slot`: the session key, or empty (a
  // failure of the test) when either is refused.
  std::string sign_in_and_issue(GatewayLink& host, std::uint8_t slot) {
    // IssueSlot's first field is 1, the user id of "plain".
    if (ask(host, ClientMsg::Login{"plain", "pw", ""}).get_if<ServerMsg::LoginOk>() == nullptr) {
      ADD_FAILURE() << "plain could not sign in";
      return {};
    }
    auto issued = ask(host, ClientMsg::IssueSlot{1, slot, false});
    auto* i = issued.get_if<ServerMsg::Issued>();
    if (i == nullptr) {
      ADD_FAILURE() << "slot " << int(slot) << " was not issued";
      return {};
    }
    return i->key;
  }

  std::unique_ptr<GatewayLink> link() {
    auto l = GatewayLink::open(fmt::format("wss://127.0.0.1:{}", gateway_->port()));
    EXPECT_TRUE(l.has_value()) << l.error().display();
    // Null when the connection fails, so callers assert on it before use.
    return l ? std::move(*l) : nullptr;
  }

  // One request on `l`, and the first reply.
  ServerMsg ask(GatewayLink& l, ClientMsg msg) {
    EXPECT_TRUE(l.send(std::move(msg)).has_value());
    // Each request waits up to five seconds for its first reply.
    auto reply = l.next(5s, "no reply");
    EXPECT_TRUE(reply.has_value()) << reply.error().display();
    // A failed reply is turned into an Error message, so the case's own check fails instead of the
    // test dereferencing an empty result.
    return reply ? *reply : ServerMsg{ServerMsg::Error{"no reply"}};
  }

  std::unique_ptr<Directory> directory_;
  std::unique_ptr<RelayServer> relay_;
  std::unique_ptr<Gateway> gateway_;
  std::unique_ptr<cc::testing::ScopedCaFile> ca_;
  std::mutex mutex_;
  std::vector<AgentLaunch> launches_;
};

// Each case runs on a fresh connection, so no sign-in carries over between cases; directory
// changes such as the rename do carry over, and later cases rely on them.
TEST_F(GatewayTest, ConsoleRequests) {
  using W = ServerMsg::WakeResult;
  struct Case {
    const char* what;
    ClientMsg request;
    std::function<void(const ServerMsg&)> check;
  };
  // Returns a checker that expects LoginFailed with the given locked flag.
  auto failed = [](bool locked) {
    return [locked](const ServerMsg& m) {
      auto* f = m.get_if<ServerMsg::LoginFailed>();
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->locked, locked);
    };
  };
  auto wake = [](const char* status, std::optional<std::string> via) {
    return [=](const ServerMsg& m) {
      auto* w = m.get_if<W>();
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->status, status);
      EXPECT_EQ(w->via_alias, via);
    };
  };
  Case cases[] = {
      {"wrong password", ClientMsg::Login{"plain", "nope", ""}, failed(false)},
      {"unknown login", ClientMsg::DeviceList{"nobody", "pw"}, failed(false)},
      {"locked account", ClientMsg::Login{"locked", "pw", ""}, failed(true)},
      {"plain login", ClientMsg::Login{"plain", "pw", ""},
       [](const ServerMsg& m) {
         auto* ok = m.get_if<ServerMsg::LoginOk>();
         ASSERT_NE(ok, nullptr);
         EXPECT_EQ(ok->user_id, 1);
         EXPECT_EQ(ok->seat_count, 2);
       }},
      {"code needed", ClientMsg::Login{"otp", "pw", "made-up-token"},
       [](const ServerMsg& m) {
         auto* o = m.get_if<ServerMsg::LoginOtpRequired>();
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(o->email_masked, "o***@example.test");
       }},
      {"wrong code", ClientMsg::VerifyOtp{"otp", "pw", "123", true, "viewer", "n", "d"},
       failed(false)},
      {"device list", ClientMsg::DeviceList{"plain", "pw"},
       [](const ServerMsg& m) {
         auto* l = m.get_if<ServerMsg::DeviceListResult>();
         ASSERT_NE(l, nullptr);
         ASSERT_EQ(l->devices.size(), 3u);
         EXPECT_TRUE(l->devices[0].online);
         EXPECT_FALSE(l->devices[1].online);
       }},
      {"rename", ClientMsg::RenameDevice{"plain", "pw", "ON", "새 이름"},
       [](const ServerMsg& m) {
         auto* r = m.get_if<ServerMsg::DeviceRenamed>();
         ASSERT_NE(r, nullptr);
         EXPECT_TRUE(r->ok);
       }},
      {"rename someone else's PC", ClientMsg::RenameDevice{"plain", "pw", "SOLO", "x"},
       [](const ServerMsg& m) {
         auto* r = m.get_if<ServerMsg::DeviceRenamed>();
         ASSERT_NE(r, nullptr);
         EXPECT_FALSE(r->ok);
         EXPECT_TRUE(r->reason);
       }},
      {"wake through a neighbour", ClientMsg::WakeDevice{"plain", "pw", "OFF", "relay", {}, {}},
       wake("sent", "새 이름")},
      {"wake with no neighbour", ClientMsg::WakeDevice{"alone", "pw", "SOLO", "relay", {}, {}},
       wake("no_relay", std::nullopt)},
      {"router wake without address",
       ClientMsg::WakeDevice{"alone", "pw", "SOLO", "router", {}, {}},
       wake("no_endpoint", std::nullopt)},
      {"router wake", ClientMsg::WakeDevice{"plain", "pw", "HOME", "router", {}, 9},
       wake("sent", std::nullopt)},
      {"remove", ClientMsg::RemoveDevice{"plain", "pw", "HOME"},
       [](const ServerMsg& m) {
         auto* r = m.get_if<ServerMsg::DeviceRemoved>();
         ASSERT_NE(r, nullptr);
         EXPECT_TRUE(r->ok);
       }},
      {"slot without sign-in", ClientMsg::IssueSlot{1, 0, false},
       [](const ServerMsg& m) { EXPECT_NE(m.get_if<ServerMsg::Rejected>(), nullptr); }},
      {"gate", ClientMsg::DiscoverGate{},
       [](const ServerMsg& m) {
         auto* g = m.get_if<ServerMsg::GateAssigned>();
         ASSERT_NE(g, nullptr);
         EXPECT_EQ(g->server_domain, "127.0.0.1");
       }},
      {"no other gate", ClientMsg::DiscoverGate{{"127.0.0.1"}},
       [](const ServerMsg& m) { EXPECT_NE(m.get_if<ServerMsg::GateUnavailable>(), nullptr); }},
      {"unsupported", ClientMsg::GamepadList{},
       [](const ServerMsg& m) { EXPECT_NE(m.get_if<ServerMsg::Error>(), nullptr); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = link();
    ASSERT_NE(l, nullptr);
    c.check(ask(*l, std::move(c.request)));
  }
  // Changes show in the next list.
  auto l = link();
  auto list = ask(*l, ClientMsg::DeviceList{"plain", "pw"});
  auto* devices = list.get_if<ServerMsg::DeviceListResult>();
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->devices.size(), 2u);
  EXPECT_EQ(devices->devices[0].alias, "새 이름");
  EXPECT_TRUE(devices->devices[1].online) << "woken";
}

TEST_F(GatewayTest, SessionSetUpPairsBothSidesWithOneKey) {
  auto host = link();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(ask(*host, ClientMsg::Login{"plain", "pw", ""}).get_if<ServerMsg::LoginOk>(), nullptr);
  // With two seats the valid slots are 1 and 2; 3, 0 and another user's id are rejected.
  EXPECT_NE(ask(*host, ClientMsg::IssueSlot{1, 3, false}).get_if<ServerMsg::Rejected>(), nullptr)
      << "slot 3 of two seats";
  EXPECT_NE(ask(*host, ClientMsg::IssueSlot{1, 0, false}).get_if<ServerMsg::Rejected>(), nullptr)
      << "slots count from 1";
  EXPECT_NE(ask(*host, ClientMsg::IssueSlot{9, 2, false}).get_if<ServerMsg::Rejected>(), nullptr)
      << "another user's slot";
  auto issued = ask(*host, ClientMsg::IssueSlot{1, 2, false});
  ASSERT_NE(issued.get_if<ServerMsg::Issued>(), nullptr);
  std::string key = issued.get_if<ServerMsg::Issued>()->key;

  auto offline = ask(*host, ClientMsg::ConnectDevice{"OFF", key, 2, false});
  ASSERT_NE(offline.get_if<ServerMsg::Rejected>(), nullptr);
  EXPECT_EQ(offline.get_if<ServerMsg::Rejected>()->reason, "device offline");
  EXPECT_NE(
      ask(*host, ClientMsg::ConnectDevice{"SOLO", key, 2, false}).get_if<ServerMsg::Rejected>(),
      nullptr)
      << "not this account's PC";

  // Sent without waiting: device_ready arrives only after the agent's TargetReady further down.
  ASSERT_TRUE(host->send(ClientMsg::ConnectDevice{"ON", key, 2, false}).has_value());
  {
    auto launched = wait_for_launches(1);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].device_id, "ON");
    EXPECT_EQ(launched[0].key, key);
  }
  // A successful connect marks the PC busy in the directory.
  auto busy = directory_->device("ON");
  EXPECT_TRUE(busy && busy->busy);

  auto agent = link();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->send(ClientMsg::TargetReady{key}).has_value());
  auto ready = host->next(5s, "no device_ready");
  ASSERT_TRUE(ready.has_value());
  ASSERT_NE(ready->get_if<ServerMsg::DeviceReady>(), nullptr);

  EXPECT_NE(ask(*agent, ClientMsg::Join{"not-a-key", {"1.1.1.1:1", "1.1.1.1:1"}})
                .get_if<ServerMsg::Rejected>(),
            nullptr);
  // Join and HostCandidates are both sent before either reply is read; pairing happens once both
  // sides' candidates are known, and each side receives the other's addresses.
  ASSERT_TRUE(agent->send(ClientMsg::Join{key, {"127.0.0.1:2000", "127.0.0.1:2000"}}));
  ASSERT_TRUE(host->send(ClientMsg::HostCandidates{{"127.0.0.1:1000", "127.0.0.1:1001"}}));
  auto to_host = host->next(5s, "no peer");
  auto to_agent = agent->next(5s, "no peer");
  ASSERT_TRUE(to_host && to_agent);
  auto* hp = to_host->get_if<ServerMsg::Peer>();
  auto* ap = to_agent->get_if<ServerMsg::Peer>();
  ASSERT_TRUE(hp && ap);
  EXPECT_EQ(hp->candidates.public_addr, "127.0.0.1:2000");
  EXPECT_EQ(ap->candidates.local_addr, "127.0.0.1:1001");
  // Both sides get the same 64-character pre-shared key, and the viewer also gets a non-empty
  // resume token.
  EXPECT_EQ(hp->psk.size(), 64u);
  EXPECT_EQ(hp->psk, ap->psk);
  EXPECT_FALSE(hp->resume.empty());

  // A resume with the wrong token is refused; the right one starts the agent again.
  auto again = link();
  // The resume comes from a new connection, as a viewer reconnecting would.
  auto denied = ask(*again, ClientMsg::Resume{key, "wrong", true, {"127.0.0.1:3", "127.0.0.1:3"}});
  ASSERT_NE(denied.get_if<ServerMsg::Rejected>(), nullptr);
  EXPECT_EQ(denied.get_if<ServerMsg::Rejected>()->reason, "resume_denied");
  ASSERT_TRUE(
      again->send(ClientMsg::Resume{key, hp->resume, true, {"127.0.0.1:3", "127.0.0.1:3"}}));
  // The correct token launches the agent a second time, now carrying the resume token.
  auto launched = wait_for_launches(2);
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[1].resume_token, hp->resume);
}

TEST_F(GatewayTest, AViewerHearsWhenItsAgentCannotJoin) {
  auto host = link();
  ASSERT_NE(host, nullptr);
  const std::string key = sign_in_and_issue(*host, 1);
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(host->send(ClientMsg::ConnectDevice{"ON", key, 1, false}).has_value());
  wait_for_launches(1);
  // agent_failed is called directly, as a failed launch would; the waiting viewer's rejection
  // carries the reason prefixed with "agent: ".
  gateway_->agent_failed(key, "no path");
  auto reply = host->next(5s, "no reply");
  ASSERT_TRUE(reply.has_value());
  auto* r = reply->get_if<ServerMsg::Rejected>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reason, "agent: no path");
}

// Support sessions get a customer's agent once the viewer's candidates are in; a customer that
// resumes is announced on the viewer's keepalive connection; resumes of sessions that are over
// and disabled PCs are refused with their reasons.
TEST_F(GatewayTest, SupportSessionsResumesAndRefusals) {
  Gateway::Options options;
  // Every support session gets a customer's agent of kind 1 (a phone), launched 250 ms after it is
  // asked for.
  options.support_agent = 1;
  options.support_delay = 250ms;
  start_gateway(options);

  auto host = link();
  ASSERT_NE(host, nullptr);
  const std::string key = sign_in_and_issue(*host, 1);
  ASSERT_FALSE(key.empty());
  // No ConnectDevice is sent: the viewer's candidates alone trigger the customer's launch, since
  // the session names no PC.
  ASSERT_TRUE(host->send(ClientMsg::HostCandidates{{"127.0.0.1:1000", "127.0.0.1:1000"}}));
  ASSERT_EQ(wait_for_launches(1).size(), 1u);
  AgentLaunch customer = launches()[0];
  EXPECT_EQ(customer.key, key);
  // A support agent's device id is its kind's word followed by the first four characters of the
  // key.
  EXPECT_EQ(customer.device_id, "phone-" + key.substr(0, 4));
  EXPECT_TRUE(customer.support);
  EXPECT_EQ(customer.peer_kind, 1);
  EXPECT_EQ(customer.delay, 250ms);
  EXPECT_FALSE(customer.resume_token);

  auto agent = link();
  ASSERT_TRUE(agent->send(ClientMsg::Join{key, {"127.0.0.1:2000", "127.0.0.1:2000"}}));
  auto to_host = host->next(5s, "no peer");
  ASSERT_TRUE(to_host && to_host->get_if<ServerMsg::Peer>());
  std::string token = to_host->get_if<ServerMsg::Peer>()->resume;
  ASSERT_TRUE(agent->next(5s, "no peer").has_value());

  // The viewer's keepalive hears that the customer is coming back; the viewer's own resume
  // then pairs the two again. No second customer is launched.
  auto keepalive = link();
  // The keepalive must be registered before the resume, hence the pause after it.
  ASSERT_TRUE(keepalive->send(ClientMsg::SessionKeepalive{key, "PUNCH", false}));
  std::this_thread::sleep_for(100ms);  // the keepalive is read before the resume below
  auto back = link();
  // A resume with the third field false plays the customer's side coming back; the keepalive is
  // told of it.
  ASSERT_TRUE(
      back->send(ClientMsg::Resume{key, token, false, {"127.0.0.1:2001", "127.0.0.1:2001"}}));
  auto told = keepalive->next(5s, "no peer_resuming");
  ASSERT_TRUE(told.has_value()) << told.error().display();
  ASSERT_NE(told->get_if<ServerMsg::PeerResuming>(), nullptr);
  EXPECT_EQ(told->get_if<ServerMsg::PeerResuming>()->key, key);
  auto viewer = link();
  ASSERT_TRUE(
      viewer->send(ClientMsg::Resume{key, token, true, {"127.0.0.1:1001", "127.0.0.1:1001"}}));
  auto paired = viewer->next(5s, "no peer");
  ASSERT_TRUE(paired && paired->get_if<ServerMsg::Peer>());
  // The viewer's resume is paired with the customer's new address 2001.
  EXPECT_EQ(paired->get_if<ServerMsg::Peer>()->candidates.public_addr, "127.0.0.1:2001");
  // Still one launch: a resuming customer does not get a second support agent.
  EXPECT_EQ(launches().size(), 1u);

  struct Case {
    const char* what;
    std::string key, token;
    const char* reason;
  };
  const Case cases[] = {
      {"wrong token", key, "wrong", "resume_denied"},
      {"unknown session", "0123456789", token, "session_ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = link();
    auto r = ask(*l, ClientMsg::Resume{c.key, c.token, true, {"127.0.0.1:3", "127.0.0.1:3"}});
    ASSERT_NE(r.get_if<ServerMsg::Rejected>(), nullptr);
    EXPECT_EQ(r.get_if<ServerMsg::Rejected>()->reason, c.reason);
  }
  // Once the agent's side has ended the session, even the correct token is refused.
  gateway_->session_ended(key);
  auto l = link();
  auto over = ask(*l, ClientMsg::Resume{key, token, true, {"127.0.0.1:3", "127.0.0.1:3"}});
  ASSERT_NE(over.get_if<ServerMsg::Rejected>(), nullptr);
  EXPECT_EQ(over.get_if<ServerMsg::Rejected>()->reason, "session_ended");
}

TEST_F(GatewayTest, DisabledPcsAreRefusedAndPhonesLaunchAsPhones) {
  auto plain = account("plain", 1, false, false);
  auto locked = device("LOCKED", true);
  locked.locked = true;
  // The PHONE entry is built with 1 as its third field, which the launch below is expected to
  // carry as peer_kind 1.
  plain.devices = {{locked}, Device{device("PHONE", true), {}, 1}};
  ca_.reset();
  gateway_.reset();  // it keeps the directory it was given
  // The directory is replaced only after the old gateway, which holds a reference to it, has been
  // destroyed.
  directory_ = std::make_unique<Directory>(std::vector<Account>{plain}, 5);
  start_gateway({});

  auto host = link();
  const std::string key = sign_in_and_issue(*host, 1);
  ASSERT_FALSE(key.empty());
  auto refused = ask(*host, ClientMsg::ConnectDevice{"LOCKED", key, 1, false});
  ASSERT_NE(refused.get_if<ServerMsg::Rejected>(), nullptr);
  EXPECT_EQ(refused.get_if<ServerMsg::Rejected>()->reason, "device_locked");
  // A refused connect leaves the locked PC not busy.
  EXPECT_FALSE(directory_->device("LOCKED")->busy);

  ASSERT_TRUE(host->send(ClientMsg::ConnectDevice{"PHONE", key, 1, false}));
  auto launched = wait_for_launches(1);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].peer_kind, 1);
  // A phone reached through ConnectDevice is an ordinary launch, not a support one.
  EXPECT_FALSE(launched[0].support);
}

TEST_F(GatewayTest, MalformedRequestsAreAnsweredWithAnError) {
  auto l = link();
  ASSERT_NE(l, nullptr);
  // A request whose fields have the wrong types, sent as the client would write it otherwise.
  EXPECT_NE(ask(*l, ClientMsg::IssueSlot{-1, 0, false}).get_if<ServerMsg::Rejected>(), nullptr);
  // The same connection then answers a valid request, so a rejected request does not close it.
  auto after = ask(*l, ClientMsg::DeviceList{"plain", "pw"});
  EXPECT_NE(after.get_if<ServerMsg::DeviceListResult>(), nullptr) << "the connection stays usable";
}

}  // namespace
}  // namespace quonvel::testnet
