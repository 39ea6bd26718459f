// The App's console requests against quonvel-testnet as a separate process, driven through
// the idle step the way the program drives it: sign-in with the e-mail code from the
// service's log, the device list, wake, rename and remove, a refused password, and a login
// refresh once the service has gone.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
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
  std::string tmpl = (fs::temp_directory_path() / "quonvel_app_e2e_XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

class AppWorkersE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_root();
    ASSERT_FALSE(root_.empty());
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    process_ = std::make_unique<e2e::TestnetProcess>(root_, std::vector<std::string>{});
    ASSERT_TRUE(process_->started());
    auto port = process_->wait_for(R"(gateway wss://127\.0\.0\.1:(\d+))", 20s);
    auto ca = process_->wait_for(R"(ca file (\S+))", 5s);
    ASSERT_TRUE(process_->wait_for("ready", 5s)) << process_->log();
    ASSERT_TRUE(port && ca);
    ::setenv(client_core::kCaFileEnv, ca->c_str(), 1);
    app_ = std::make_unique<App>(
        clock_, AppConfig{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(*port)), 9444});
    app_->window = std::make_shared<testing::FakeAppWindow>();
  }
  void TearDown() override {
    process_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    ::unsetenv(client_core::kCaFileEnv);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Turns the idle step until `done` holds; the workers run on real time (at most 30 s).
  template <typename Pred>
  bool turn_until(Pred done) {
    for (int i = 0; i < 3000; ++i) {
      run_idle_step(*app_);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  GatewayAccess access() const {
    return {gateway_hosts(app_->server), app_->signal_port, trimmed_string(app_->login_id),
            app_->password_used};
  }
  template <typename T>
  std::optional<base::Receiver<T>>& fresh(std::optional<base::Receiver<T>>& slot,
                                          base::Sender<T>& tx) {
    auto ch = base::make_channel<T>();
    slot = std::move(ch.receiver);
    tx = std::move(ch.sender);
    return slot;
  }

  fs::path root_;
  base::testing::TempDir config_;
  // The session's threads may outlive the fixture: a clock that lives as long as the process.
  base::testing::FakeClock& clock_ = *[] {
    static auto* clock = new base::testing::FakeClock;
    return clock;
  }();
  std::unique_ptr<e2e::TestnetProcess> process_;
  std::unique_ptr<App> app_;
};

TEST_F(AppWorkersE2e, ConsoleRequestsThroughTheIdleStep) {
  // A refused password: the gateway's reason alone.
  app_->login_id = " plain@quonvel.test ";
  app_->password = "wrong";
  app_->login_requested = true;
  ASSERT_TRUE(turn_until([&] { return !app_->login_busy; }));
  EXPECT_EQ(app_->screen,
            ScreenState(ScreenState::LoginMessage{"아이디 또는 비밀번호가 올바르지 않습니다."}));

  // The account with the e-mail code.
  app_->login_id = "demo@quonvel.test";
  app_->password = "demo-password";
  app_->remember_id = true;
  app_->login_requested = true;
  run_idle_step(*app_);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::LoggingIn{}));
  ASSERT_TRUE(turn_until([&] { return !app_->login_busy; }));
  ASSERT_EQ(app_->screen, ScreenState(ScreenState::OtpPrompt{}));
  EXPECT_EQ(app_->masked_email, "d***@quonvel.test");

  auto code = process_->wait_for(R"(e-mail code for demo@quonvel\.test: (\d{6}))", 5s);
  ASSERT_TRUE(code) << process_->log();
  base::Sender<LoginEvent> login_tx;
  fresh(app_->login_rx, login_tx);
  app_->otp_busy = true;
  fs::path no_device = config_.path() / "no_device_id.txt";
  spawn_verify_otp_worker(std::move(login_tx), access(),
                          {*code, true, "e2e", machine_id(clock_.wall_now(), no_device)});
  ASSERT_TRUE(turn_until([&] { return !app_->otp_busy; }));
  ASSERT_EQ(app_->screen, ScreenState(ScreenState::Console{})) << process_->log();
  ASSERT_TRUE(app_->login_info.has_value());
  EXPECT_EQ(app_->login_info->seat_count, 3);

  struct stat st {};
  ASSERT_EQ(::stat(viewer_cfg_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string cfg = base::read_file(viewer_cfg_path()).value_or("");
  EXPECT_TRUE(cfg.starts_with("1\ndemo@quonvel.test\nmid:vwr")) << cfg;
  EXPECT_NE(cfg.find("\ntok:demo@quonvel.test:"), std::string::npos) << cfg;
  EXPECT_FALSE(read_trusted_device_token("demo@quonvel.test").empty());

  // The console's first turn asked for the device list; it arrives sorted by bytes.
  ASSERT_TRUE(turn_until([&] { return !app_->devices.empty(); }));
  std::vector<std::string> order;
  for (const auto& d : app_->devices) order.push_back(d.device_id);
  EXPECT_EQ(order, (std::vector<std::string>{"PC-0001", "PC-0003", "PC-0002"}));

  // Wake, rename and remove answers as toasts.
  base::Sender<WakeOutcome> wake_tx;
  fresh(app_->wake_rx, wake_tx);
  spawn_wake_device_worker(std::move(wake_tx), access(), {"PC-0003", "relay", {}, {}});
  ASSERT_TRUE(turn_until([&] { return !app_->wake_rx; }));
  EXPECT_EQ(app_->ui.toast.text, "같은 네트워크의 '사무실 PC'을(를) 통해 신호를 보냈습니다.");

  base::Sender<DeviceOpResult> rename_tx;
  fresh(app_->rename_rx, rename_tx);
  spawn_rename_device_worker(std::move(rename_tx), access(), "PC-0002", "Board room");
  ASSERT_TRUE(turn_until([&] { return !app_->rename_rx; }));
  EXPECT_EQ(app_->ui.toast.text, "이름을 바꿨습니다.");
  ASSERT_TRUE(turn_until([&] { return app_->devices.front().alias == "Board room"; }));

  base::Sender<DeviceOpResult> remove_tx;
  fresh(app_->remove_rx, remove_tx);
  spawn_remove_device_worker(std::move(remove_tx), access(), "PC-9999");
  ASSERT_TRUE(turn_until([&] { return !app_->remove_rx; }));
  EXPECT_EQ(app_->ui.toast.text, "삭제 실패: rejected: 없는 PC");

  fresh(app_->remove_rx, remove_tx);
  spawn_remove_device_worker(std::move(remove_tx), access(), "PC-0002");
  ASSERT_TRUE(turn_until([&] { return !app_->remove_rx; }));
  EXPECT_EQ(app_->ui.toast.text, "목록에서 삭제했습니다.");

  // The service goes away. The next refresh sends nothing, its receiver is dropped, the
  // 16 ms wake-ups stop, and the refresh after it comes 5 s later.
  ASSERT_TRUE(turn_until([&] { return !app_->login_rx && !app_->device_list_rx; }));
  ASSERT_TRUE(process_->terminate(10s).has_value());
  auto slots = app_->login_info->in_use_slots;
  clock_.advance(5s);
  Instant refreshed = clock_.steady_now();
  run_idle_step(*app_);
  EXPECT_EQ(app_->login_refreshed_at, refreshed);
  EXPECT_TRUE(app_->login_rx.has_value());
  EXPECT_EQ(app_->wait_mode, (WaitMode{WaitMode::Kind::WaitUntil, refreshed + 16ms}));
  ASSERT_TRUE(turn_until([&] { return !app_->login_rx && !app_->device_list_rx; }));
  // Nothing outstanding: the loop sleeps until the next refresh is due.
  EXPECT_EQ(app_->wait_mode.kind, WaitMode::Kind::WaitUntil);
  EXPECT_LE(app_->wait_mode.until, refreshed + 5s);
  EXPECT_GT(app_->wait_mode.until, clock_.steady_now());
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Console{}));
  EXPECT_EQ(app_->login_info->in_use_slots, slots);
  clock_.advance(4999ms);
  run_idle_step(*app_);
  EXPECT_EQ(app_->login_refreshed_at, refreshed);
  clock_.advance(1ms);
  run_idle_step(*app_);
  EXPECT_EQ(app_->login_refreshed_at, refreshed + 5s);
  ASSERT_TRUE(turn_until([&] { return !app_->login_rx && !app_->device_list_rx; }));
}

}  // namespace
}  // namespace quonvel::viewer::app
