// The App's connection workers against quonvel-testnet as a separate process, driven through the
// idle step turn by turn: a registered PC from the console to the session screen with its
// keepalive, the channel slot it takes, and the refusals made before any worker starts; a
// disabled PC; a customer's phone in a support session that drops out and is reconnected; the
// reconnection's refusals and its time limit.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app_testnet.h"
#include "base/testing/fake_clock.h"
#include "viewer/app/idle_step.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppConnectE2e : public testing::AppTestnet {
 protected:
  // A clock that moves only when told to; it lives with the process, as the session's threads
  // may outlive the test.
  const base::Clock& clock() override {
    static auto* clock = new base::testing::FakeClock;
    return *clock;
  }

  // The sample account with a disabled PC beside its first.
  std::string accounts_file() {
    fs::path file = config_dir() / "accounts.json";
    std::ofstream(file) << R"({"accounts": [{
      "login_id": "demo@quonvel.test", "password": "demo-password", "user_id": 1001,
      "display_name": "데모 사용자", "seat_count": 3, "otp": true,
      "devices": [
        {"device_id": "PC-0001", "alias": "사무실 PC", "online": true},
        {"device_id": "PC-0009", "alias": "사용 중지 PC", "online": true, "locked": true}
      ]}]})";
    return file.string();
  }

  std::uint8_t peer_kind() {
    return app_->session->view->with([](const auto& v) { return v.peer_kind; });
  }

  bool waiting_with_text() {
    auto* w = std::get_if<ScreenState::Waiting>(&app_->screen.value);
    return w != nullptr && w->text.has_value();
  }

  // Asks for a support session on channel 1 and follows it to the session screen: Waiting,
  // Waiting with the issued key, Session.
  void support_session(std::string_view label) {
    app_->support_slot = 1;
    app_->support_requested = true;
    run_idle_step(*app_);
    EXPECT_EQ(app_->screen, ScreenState(ScreenState::Waiting{}));
    ASSERT_TRUE(turn_until([&] { return waiting_with_text() || app_->session.has_value(); }))
        << process_->log();
    ASSERT_TRUE(waiting_with_text()) << "the key is shown before the customer joins";
    std::string key = *std::get<ScreenState::Waiting>(app_->screen.value).text;
    EXPECT_TRUE(process_->wait_for("issued session " + key.substr(0, 4) + R"(\S* \(slot 1\))", 5s))
        << key << "\n"
        << process_->log();
    ASSERT_TRUE(turn_until([&] { return app_->session.has_value(); }, 60s)) << process_->log();
    EXPECT_EQ(app_->screen, ScreenState(ScreenState::Session{}));
    EXPECT_EQ(app_->session->key, key);
    EXPECT_EQ(app_->session->path_label, label);
    EXPECT_FALSE(app_->session->resume_token.empty());
    ASSERT_TRUE(app_->reconnect_params);
    EXPECT_EQ(app_->reconnect_params->session_key, key);
    EXPECT_TRUE(process_->wait_for(
        "keepalive of session " + key.substr(0, 4) + "\\S* on path " + std::string(label), 10s))
        << process_->log();
  }

  // What the session supervision does when a phone's session is lost: end the session, then
  // start a reconnection worker with the lost session's resume information.
  ReconnectParams end_lost_session_and_reconnect() {
    ReconnectParams lost = *app_->reconnect_params;
    app_->session->shut_down();
    app_->session.reset();
    app_->mobile_reconnect_deadline = app_->now() + 60s;
    app_->screen = ScreenState::Waiting{};
    app_->connecting = true;
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    app_->connect_rx = std::move(rx);
    app_->start_reconnect_worker(std::move(tx), lost);
    return lost;
  }

  // One reconnection attempt on a channel of the test's own: its one event and how long it took.
  std::pair<ConnectEvent, std::chrono::steady_clock::duration> reconnect_once(ReconnectParams p) {
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    auto start = std::chrono::steady_clock::now();
    app_->start_reconnect_worker(std::move(tx), p);
    auto got = rx.recv_timeout(60s);
    EXPECT_TRUE(got) << "no event";
    return {got ? std::move(*got.value) : ConnectEvent{ConnectEvent::Failed{"none"}},
            std::chrono::steady_clock::now() - start};
  }
};

TEST_F(AppConnectE2e, RegisteredPcToTheSessionScreen) {
  start({});
  sign_in();
  ASSERT_TRUE(app_->login_info);
  EXPECT_EQ(app_->login_info->seat_count, 3);

  // This PC is refused before the login is looked at.
  app_->own_device_id = "PC-0001";
  app_->pending_connect = "PC-0001";
  run_idle_step(*app_);
  EXPECT_EQ(app_->screen,
            ScreenState(ScreenState::LoginMessage{"같은 PC는 원격 제어할 수 없습니다."}));
  EXPECT_FALSE(app_->connect_rx);
  app_->own_device_id.reset();

  // Slots 1 and 3 in use: the attempt takes 2.
  app_->login_info->in_use_slots = {1, 3};
  app_->pending_connect = "PC-0001";
  run_idle_step(*app_);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Waiting{}));
  EXPECT_TRUE(app_->connecting);
  EXPECT_EQ(app_->slot_no, 2);
  ASSERT_TRUE(app_->cancel_flag);
  auto first_cancel = app_->cancel_flag;

  // A second request while the first runs changes nothing.
  app_->pending_connect = "PC-0002";
  run_idle_step(*app_);
  EXPECT_EQ(app_->reconnect_device, std::optional<std::string>("PC-0001"));
  EXPECT_EQ(app_->cancel_flag, first_cancel);

  ASSERT_TRUE(turn_until([&] { return app_->session.has_value(); }, 60s)) << process_->log();
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Session{}));
  EXPECT_FALSE(app_->connecting);
  EXPECT_EQ(app_->session->path_label, "LOCAL-ONLY PUNCH");
  EXPECT_EQ(app_->ui.route_kind, "LOCAL-ONLY PUNCH");
  EXPECT_TRUE(app_->session->resume_token.empty());
  EXPECT_EQ(app_->session->gate_host, "127.0.0.1");
  EXPECT_TRUE(process_->wait_for(R"(issued session \S+ \(slot 2\))", 5s)) << process_->log();
  EXPECT_TRUE(process_->wait_for(R"(keepalive of session \S+ on path LOCAL-ONLY PUNCH)", 10s))
      << process_->log();
  EXPECT_TRUE(process_->wait_for(R"(viewer says hello \(demo@quonvel\.test\))", 10s))
      << process_->log();
}

TEST_F(AppConnectE2e, DisabledPcGetsItsSentenceAndTheLastSeatIsUsable) {
  start({"--accounts", accounts_file()});
  sign_in();
  app_->pending_connect = "PC-0009";
  run_idle_step(*app_);
  ASSERT_TRUE(turn_until([&] { return !app_->connecting; })) << process_->log();
  EXPECT_EQ(app_->screen,
            ScreenState(ScreenState::LoginMessage{
                "이 PC는 사용 중지 상태입니다. 등록한 PC가 채널 수에 비해 많아, 홈페이지 내 계정 › "
                "사용 현황·채널에서 고른 PC만 원격 접속할 수 있습니다."}));
  EXPECT_FALSE(app_->session);

  // Seats 1 and 2 taken: the third, the account's last, is issued.
  app_->login_info->in_use_slots = {1, 2};
  app_->pending_connect = "PC-0001";
  run_idle_step(*app_);
  EXPECT_EQ(app_->slot_no, 3);
  ASSERT_TRUE(turn_until([&] { return app_->session.has_value(); }, 60s)) << process_->log();
  EXPECT_TRUE(process_->wait_for(R"(issued session \S+ \(slot 3\))", 5s)) << process_->log();
}

// A customer's phone joins a support session, drops out for 3 s and resumes; the gateway tells
// the session's keepalive, and the reconnection worker brings the session back. When the phone
// then ends the session, it cannot be resumed again.
class PhoneSupportE2e : public AppConnectE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(PhoneSupportE2e, PhoneDropsOutAndTheSessionIsResumed) {
  bool relayed = GetParam();
  std::vector<std::string> args = {"--support-agent", "phone", "--support-delay-ms", "1000"};
  if (relayed) args.push_back("--force-relay");
  start(args);
  sign_in();
  std::string label = relayed ? "relay" : "LOCAL-ONLY PUNCH";
  support_session(label);
  ASSERT_TRUE(app_->session);
  ASSERT_TRUE(turn_until([&] { return peer_kind() == 1; }, 10s)) << "PeerKind of the phone";
  EXPECT_EQ(app_->session->relay_stop != nullptr, relayed);
  std::string key = app_->session->key;
  std::string k4 = key.substr(0, 4);

  app_->session->handle.chat_tx.send("!testnet drop 3000");
  ASSERT_TRUE(process_->wait_for("agent phone-" + k4 + ": dropping out for 3000 ms", 10s))
      << process_->log();
  auto dropped_at = std::chrono::steady_clock::now();
  // The support keepalive raises the App's flag when the gateway reports the phone resuming.
  auto deadline = dropped_at + 20s;
  while (!app_->support_peer_resuming->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(app_->support_peer_resuming->exchange(false)) << process_->log();
  EXPECT_GE(std::chrono::steady_clock::now() - dropped_at, 2s) << "not before the drop's time";
  EXPECT_TRUE(process_->wait_for("session " + k4 + R"(\S*: peer resuming)", 1s));

  auto lost = end_lost_session_and_reconnect();
  EXPECT_EQ(lost.session_key, key);
  ASSERT_TRUE(turn_until([&] { return app_->session.has_value(); }, 60s)) << process_->log();
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Session{}));
  EXPECT_EQ(app_->session->key, key);
  EXPECT_EQ(app_->session->path_label, label);
  EXPECT_EQ(app_->session->relay_stop != nullptr, relayed);
  EXPECT_EQ(app_->ui.toast.text, std::optional<std::string>("휴대폰과 다시 연결되었습니다."));
  EXPECT_FALSE(app_->mobile_reconnect_deadline);
  ASSERT_TRUE(turn_until([&] { return peer_kind() == 1; }, 10s));
  EXPECT_TRUE(process_->wait_for("agent phone-" + k4 + ": session " + k4 + R"(\S* ready)", 5s, 2))
      << process_->log();
  // The resumed session has no keepalive of its own: the gateway heard only the first one.
  EXPECT_FALSE(process_->wait_for("keepalive of session " + k4, 2s, 2)) << process_->log();

  app_->session->handle.chat_tx.send("!testnet end");
  // Polled without idle steps: this is the receive thread's news, whatever the App makes of it.
  auto view = app_->session->view;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!view->with([](const auto& v) { return v.session_ended; }) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(view->with([](const auto& v) { return v.session_ended; })) << process_->log();
  auto [event, took] = reconnect_once(lost);
  auto* failed = std::get_if<ConnectEvent::Failed>(&event.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "재연결 실패: rejected: session_ended");
}

INSTANTIATE_TEST_SUITE_P(Paths, PhoneSupportE2e, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Relayed" : "Punched"; });

// Resumes of a support session that the gateway refuses at once, and one whose customer never
// comes back, which the worker gives up after its 20 s limit.
TEST_F(AppConnectE2e, ReconnectionRefusalsAndTimeLimit) {
  start({"--support-agent", "pc", "--support-delay-ms", "0"});
  sign_in();
  support_session("LOCAL-ONLY PUNCH");
  ASSERT_TRUE(app_->session && app_->reconnect_params);
  EXPECT_EQ(peer_kind(), 0);
  ReconnectParams params = *app_->reconnect_params;
  std::string k4 = params.session_key.substr(0, 4);

  struct Case {
    const char* what;
    ReconnectParams params;
    const char* text;
  };
  const Case cases[] = {
      {"wrong token",
       {params.gate_host, params.session_key, "0000"},
       "재연결 실패: rejected: resume_denied"},
      {"unknown session",
       {params.gate_host, "00112233445566778899", params.resume_token},
       "재연결 실패: rejected: session_ended"},
  };
  // Refused at once: the worker reports the gateway's one refusal (the gateway logs each), with
  // no second try, and long before its time limit would have ended it.
  const std::regex refusal("gateway: resume of session \\S+ refused");
  auto refusals = [&] {
    const std::string log = process_->log();
    return std::distance(std::sregex_iterator(log.begin(), log.end(), refusal),
                         std::sregex_iterator());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused_before = refusals();
    auto [event, took] = reconnect_once(c.params);
    auto* failed = std::get_if<ConnectEvent::Failed>(&event.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, c.text);
    EXPECT_TRUE(process_->wait_for("gateway: resume of session \\S+ refused", 10s,
                                   static_cast<int>(refused_before) + 1));
    EXPECT_EQ(refusals(), refused_before + 1) << process_->log();
    EXPECT_LT(took, app_->connect_env.reconnect_limit);
  }

  // The customer's PC vanishes and never resumes: the gateway leaves the viewer's resume
  // unanswered, and the worker gives up after 20 s (the peer wait alone would allow 120 s).
  app_->session->handle.chat_tx.send("!testnet drop 0");
  ASSERT_TRUE(process_->wait_for("agent pc-" + k4 + R"(: session \S+ ended)", 10s))
      << process_->log();
  app_->session->shut_down();
  app_->session.reset();
  auto [event, took] = reconnect_once(params);
  auto* failed = std::get_if<ConnectEvent::Failed>(&event.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "재연결 시도 시간 초과");
  EXPECT_GE(took, 20s);
  EXPECT_LT(took, 22s);
}

}  // namespace
}  // namespace quonvel::viewer::app
