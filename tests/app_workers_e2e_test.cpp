// The App's console requests against quonvel-testnet as a separate process, driven through
// the idle step the way the program drives it: sign-in with the e-mail code from the
// service's log, the device list, wake, rename and remove, a refused password, and a login
// refresh once the service has gone.

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app_testnet.h"
#include "base/paths.h"
#include "base/testing/fake_clock.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppWorkersE2e : public testing::AppTestnet {
 protected:
  void SetUp() override {
    AppTestnet::SetUp();
    if (HasFatalFailure()) return;
    start();
  }
  // The workers run on real time; the App's own timing moves only when the test says so. The
  // clock lives with the process, as the workers' threads may outlive the test.
  const base::Clock& clock() override { return clock_; }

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

  base::testing::FakeClock& clock_ = *[] {
    static auto* clock = new base::testing::FakeClock;
    return clock;
  }();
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
  fs::path no_device = config_dir() / "no_device_id.txt";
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

  // The service stops answering, then goes away. The refresh due then stays out while nothing
  // answers (the stopped service leaves it unanswered, so it cannot end within the turn that
  // started it, as a refused connection may on a busy machine), and the loop does not poll for
  // it: the worker wakes the loop when it ends. It brings nothing, its receiver is dropped, and
  // the refresh after it comes 5 s later.
  ASSERT_TRUE(turn_until([&] { return !app_->login_rx && !app_->device_list_rx; }));
  ASSERT_EQ(::kill(process_->pid(), SIGSTOP), 0);
  auto slots = app_->login_info->in_use_slots;
  clock_.advance(5s);
  Instant refreshed = clock_.steady_now();
  run_idle_step(*app_);
  EXPECT_EQ(app_->login_refreshed_at, refreshed);
  EXPECT_TRUE(app_->login_rx.has_value());
  EXPECT_EQ(app_->wait_mode.kind, WaitMode::Kind::WaitUntil);
  EXPECT_GE(app_->wait_mode.until, refreshed + 1s) << "the loop polls for the refresh";
  ASSERT_EQ(::kill(process_->pid(), SIGKILL), 0);
  ASSERT_TRUE(process_->terminate(10s).has_value());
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
