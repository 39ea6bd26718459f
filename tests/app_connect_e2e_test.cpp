// The App's connection workers against quonvel-testnet as a separate process, driven through the
// idle step turn by turn: a registered PC from the console to the session screen with its
// keepalive, the channel slot it takes, and the refusals made before any worker starts.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "client_core/gateway_ws.h"
#include "testnet_process.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/testing/fake_app_window.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_temp_root() {
  std::string tmpl = (fs::temp_directory_path() / "quonvel_connect_e2e_XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

class AppConnectE2e : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    root_ = make_temp_root();
    ASSERT_FALSE(root_.empty());
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    process_ = std::make_unique<e2e::TestnetProcess>(root_, std::move(args));
    ASSERT_TRUE(process_->started());
    auto port = process_->wait_for(R"(gateway wss://127\.0\.0\.1:(\d+))", 20s);
    auto stun = process_->wait_for(R"(stun \S+:(\d+))", 5s);
    auto relay = process_->wait_for(R"(relay \S+:(\d+))", 5s);
    auto ca = process_->wait_for(R"(ca file (\S+))", 5s);
    ASSERT_TRUE(process_->wait_for("ready", 5s)) << process_->log();
    ASSERT_TRUE(port && stun && relay && ca);
    ::setenv(client_core::kCaFileEnv, ca->c_str(), 1);
    app_ = std::make_unique<App>(
        clock_, AppConfig{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(*port)),
                          static_cast<std::uint16_t>(std::stoi(*stun))});
    app_->connect_env.relay_port = static_cast<std::uint16_t>(std::stoi(*relay));
    app_->window = std::make_shared<testing::FakeAppWindow>();
  }
  void TearDown() override {
    if (app_ && app_->session) {
      app_->session->handle.end_request->store(true);
      app_->session->handle.input_tx.send(protocol::InputEvent::wake());
      std::this_thread::sleep_for(200ms);
      app_->session->shut_down();
    }
    if (app_) app_->cancel_support_connection();
    app_.reset();
    process_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    ::unsetenv(client_core::kCaFileEnv);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  template <typename Pred>
  bool turn_until(Pred done, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      run_idle_step(*app_);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Signs in as the account with the e-mail code and waits for the device list.
  void sign_in() {
    app_->login_id = "demo@quonvel.test";
    app_->password = "demo-password";
    app_->login_requested = true;
    ASSERT_TRUE(turn_until([&] { return !app_->login_busy; }));
    ASSERT_EQ(app_->screen, ScreenState(ScreenState::OtpPrompt{})) << process_->log();
    auto code = process_->wait_for(R"(e-mail code for demo@quonvel\.test: (\d{6}))", 5s);
    ASSERT_TRUE(code) << process_->log();
    auto ch = base::make_channel<LoginEvent>();
    app_->login_rx = std::move(ch.receiver);
    app_->otp_busy = true;
    spawn_verify_otp_worker(
        std::move(ch.sender),
        {gateway_hosts(app_->server), app_->signal_port, "demo@quonvel.test", "demo-password"},
        {*code, true, "e2e", "vwr00000000000000000000000000"});
    ASSERT_TRUE(turn_until([&] { return !app_->otp_busy; }));
    ASSERT_EQ(app_->screen, ScreenState(ScreenState::Console{})) << process_->log();
    ASSERT_TRUE(turn_until([&] { return !app_->devices.empty(); }));
  }

  fs::path root_;
  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::unique_ptr<e2e::TestnetProcess> process_;
  std::unique_ptr<App> app_;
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

}  // namespace
}  // namespace quonvel::viewer::app
