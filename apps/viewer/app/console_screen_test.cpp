// The pre-session frame on a headless App: dispatch by screen, repaint pacing, the after-frame
// steps in their order, the code submission and the console's request starters, with the
// workers, the end of the program and the clipboard replaced by recorders.
#include "viewer/app/console_screen.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/testing/closed_port.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::closed_port;

// Runs the frame's passes on a headless ImGui context.
class HeadlessFrame final : public ConsoleFrameHost {
 public:
  explicit HeadlessFrame(gui::testing::HeadlessGui& gui) : gui_(gui) {}
  void pass(const std::function<void()>& body) override {
    ++passes;
    gui_.bare_pass(body);
  }
  void present() override { ++presented; }
  gui::GuiRuntime& runtime() override { return gui_.runtime(); }
  int passes = 0, presented = 0;

 private:
  gui::testing::HeadlessGui& gui_;
};

struct Calls {
  std::vector<std::pair<GatewayAccess, OtpSubmission>> otp;
  std::vector<base::Sender<LoginEvent>> otp_senders;
  std::vector<WakeRequest> wakes;
  std::vector<base::Sender<WakeOutcome>> wake_senders;
  std::vector<std::string> removes;
  std::vector<std::pair<std::string, std::string>> renames;
  int exits = 0;
  std::vector<std::string> copied;
};

class ConsoleScreen : public testing::HeadlessAppTest {
 protected:
  ConsoleScreen() : HeadlessAppTest(AppConfig{"127.0.0.1", closed_port(), 9444}) {
    saved_ = console_services();
    ConsoleServices& s = console_services();
    s.verify_otp = [this](base::Sender<LoginEvent> tx, GatewayAccess a, OtpSubmission o) {
      calls_.otp.emplace_back(std::move(a), std::move(o));
      calls_.otp_senders.push_back(std::move(tx));
    };
    s.wake_device = [this](base::Sender<WakeOutcome> tx, GatewayAccess, WakeRequest r) {
      calls_.wakes.push_back(std::move(r));
      calls_.wake_senders.push_back(std::move(tx));
    };
    s.remove_device = [this](base::Sender<DeviceOpResult>, GatewayAccess, std::string id) {
      calls_.removes.push_back(std::move(id));
    };
    s.rename_device = [this](base::Sender<DeviceOpResult>, GatewayAccess, std::string id,
                             std::string alias) { calls_.renames.emplace_back(id, alias); };
    s.exit_app = [this](App&) { ++calls_.exits; };
    s.copy_text = [this](const std::string& t) { calls_.copied.push_back(t); };
    s.machine_id = [] { return std::string("vwr-test"); };
    s.device_name = [] { return std::string("desk-1"); };
  }
  ~ConsoleScreen() override { console_services() = saved_; }
  void signed_in() {
    app_->login_id = " alice ";
    app_->password_used = "pw";
    app_->login_info = LoginInfo{"홍길동", {2}, std::nullopt, 7, 6};
    app_->screen = ScreenState::Console{};
  }
  std::optional<std::string> toast() const { return app_->ui.toast.text; }

  ConsoleServices saved_;
  Calls calls_;
};

TEST_F(ConsoleScreen, SubmitOtpChecksTheCodeThenStartsTheWorker) {
  app_->screen = ScreenState::OtpPrompt{};
  app_->login_id = " alice ";
  app_->password_used = "pw";
  app_->trust_device = false;
  app_->otp_code = "12345";
  submit_otp(*app_);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::LoginMessage{"6자리 인증 코드를 입력하세요."}));
  EXPECT_EQ(app_->otp_code, "12345");
  EXPECT_TRUE(calls_.otp.empty());
  EXPECT_FALSE(app_->otp_busy);

  app_->screen = ScreenState::OtpPrompt{};
  auto [old_tx, old_rx] = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(old_rx);
  app_->otp_code = " 123456 ";
  submit_otp(*app_);
  EXPECT_TRUE(app_->otp_busy);
  ASSERT_EQ(calls_.otp.size(), 1u);
  const auto& [access, otp] = calls_.otp[0];
  EXPECT_EQ(access.hosts, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(access.port, app_->signal_port);
  EXPECT_EQ(access.login_id, "alice");
  EXPECT_EQ(access.password, "pw");
  EXPECT_EQ(otp.code, "123456");
  EXPECT_FALSE(otp.trust_device);
  EXPECT_EQ(otp.device_name, "desk-1");
  EXPECT_EQ(otp.device_id, "vwr-test");
  // The new channel replaced the old one: the old sender has nobody to talk to.
  EXPECT_FALSE(old_tx.send(LoginEvent::Failed{"old"}));
  calls_.otp_senders[0].send(LoginEvent::Failed{"new"});
  auto got = app_->login_rx->try_recv();
  ASSERT_TRUE(got.value);
  EXPECT_EQ(*got.value, LoginEvent(LoginEvent::Failed{"new"}));

  // While a verification is in flight the frame's submit does nothing.
  ConsoleActions again;
  again.otp_submit = true;
  apply_console_actions(*app_, again);
  EXPECT_EQ(calls_.otp.size(), 1u);
}

TEST_F(ConsoleScreen, BackOrExitGoesBackOnlyFromTheCodeCard) {
  app_->screen = ScreenState::OtpPrompt{};
  app_->login_id = "alice";
  app_->remember_id = true;
  app_->trust_device = false;
  app_->password = app_->password_used = "pw";
  app_->otp_code = "123";
  app_->login_busy = app_->otp_busy = true;
  ConsoleActions back;
  back.back_or_exit = true;
  apply_console_actions(*app_, back);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Login{}));
  EXPECT_EQ(app_->password, "");
  EXPECT_EQ(app_->password_used, "");
  EXPECT_EQ(app_->otp_code, "");
  EXPECT_FALSE(app_->login_busy || app_->otp_busy);
  EXPECT_EQ(app_->login_id, "alice");
  EXPECT_TRUE(app_->remember_id);
  EXPECT_FALSE(app_->trust_device);
  EXPECT_EQ(calls_.exits, 0);

  for (ScreenState s :
       {ScreenState(ScreenState::Console{}), ScreenState(ScreenState::Waiting{"123456"}),
        ScreenState(ScreenState::Waiting{}), ScreenState(ScreenState::Login{})}) {
    app_->screen = s;
    apply_console_actions(*app_, back);
  }
  EXPECT_EQ(calls_.exits, 4);
}

TEST_F(ConsoleScreen, ActionsSetTheirAppFields) {
  signed_in();
  ConsoleActions a;
  a.window_move = a.window_minimize = a.window_toggle_maximize = a.login_request = true;
  a.slot_pick = 3;
  a.connect = "pc-9";
  a.open_remove = std::pair<std::string, std::string>("pc-1", "거실");
  a.open_rename = std::pair<std::string, std::string>("pc-2", "서재");
  a.copy_text = "123456";
  apply_console_actions(*app_, a);
  EXPECT_TRUE(app_->window_move_requested);
  EXPECT_EQ(window_->minimizes, 1);
  EXPECT_TRUE(app_->toggle_maximize_requested);
  EXPECT_TRUE(app_->login_requested);
  EXPECT_TRUE(app_->support_requested);
  EXPECT_EQ(app_->support_slot, 3);
  EXPECT_EQ(app_->pending_connect, std::optional<std::string>("pc-9"));
  EXPECT_EQ(app_->remove_confirm, a.open_remove);
  EXPECT_EQ(app_->rename_dialog.target, std::optional<std::string>("pc-2"));
  EXPECT_EQ(app_->rename_dialog.text, "서재");
  EXPECT_EQ(calls_.copied, std::vector<std::string>{"123456"});
  EXPECT_EQ(calls_.exits, 0);

  // A newer connect replaces an older one; close ends the program.
  ConsoleActions b;
  b.connect = "pc-8";
  b.close = true;
  apply_console_actions(*app_, b);
  EXPECT_EQ(app_->pending_connect, std::optional<std::string>("pc-8"));
  EXPECT_EQ(calls_.exits, 1);
}

TEST_F(ConsoleScreen, StartersNeedSignInData) {
  app_->screen = ScreenState::Console{};
  app_->login_id = "  ";
  app_->password_used = "pw";
  start_wake_request(*app_, WakeRequest{"pc-1", "relay", {}, {}});
  EXPECT_EQ(toast(), "로그인 정보가 없어 깨울 수 없습니다.");
  app_->login_id = "alice";
  app_->password_used = "";
  start_remove_request(*app_, "pc-1");
  EXPECT_EQ(toast(), "로그인 정보가 없어 삭제할 수 없습니다.");
  start_rename_request(*app_, "pc-1", "새 이름");
  EXPECT_EQ(toast(), "로그인 정보가 없어 이름을 바꿀 수 없습니다.");
  EXPECT_TRUE(calls_.wakes.empty() && calls_.removes.empty() && calls_.renames.empty());
  EXPECT_FALSE(app_->wake_rx || app_->remove_rx || app_->rename_rx);
}

TEST_F(ConsoleScreen, RemovalAndRenameInFlightIgnoreASecondRequest) {
  signed_in();
  start_remove_request(*app_, "pc-1");
  EXPECT_EQ(toast(), "목록에서 삭제하는 중…");
  app_->ui.toast.text.reset();
  start_remove_request(*app_, "pc-2");
  EXPECT_EQ(calls_.removes, std::vector<std::string>{"pc-1"});
  EXPECT_FALSE(toast());

  start_rename_request(*app_, "pc-1", "거실");
  EXPECT_EQ(toast(), "이름을 바꾸는 중…");
  app_->ui.toast.text.reset();
  start_rename_request(*app_, "pc-1", "서재");
  EXPECT_EQ(calls_.renames.size(), 1u);
  EXPECT_FALSE(toast());
}

TEST_F(ConsoleScreen, TwoWakesBothStartTheSecondReplacesTheChannel) {
  signed_in();
  start_wake_request(*app_, WakeRequest{"pc-1", "relay", {}, {}});
  EXPECT_EQ(toast(), "연계 WOL 신호를 보내는 중…");
  start_wake_request(*app_, WakeRequest{"pc-1", "router", "home.example.net", 9});
  EXPECT_EQ(toast(), "공유기 WOL 신호를 보내는 중…");
  ASSERT_EQ(calls_.wakes.size(), 2u);
  EXPECT_EQ(calls_.wakes[1].forward_port, std::optional<std::uint16_t>(9));
  EXPECT_FALSE(calls_.wake_senders[0].send(client_core::WakeReply{"sent", "relay", {}}));
  EXPECT_TRUE(calls_.wake_senders[1].send(client_core::WakeReply{"sent", "router", {}}));
  auto got = app_->wake_rx->try_recv();
  ASSERT_TRUE(got.value);
  EXPECT_EQ((*got.value)->method, "router");
}

TEST(ConsolePacing, LeastDelayBySCreen) {
  const auto logging_in = ScreenState(ScreenState::LoggingIn{});
  const auto console = ScreenState(ScreenState::Console{});
  EXPECT_EQ(console_repaint_delay(logging_in, 0ns), std::optional<std::chrono::nanoseconds>(33ms));
  EXPECT_EQ(console_repaint_delay(console, 0ns), std::optional<std::chrono::nanoseconds>(500ms));
  EXPECT_EQ(console_repaint_delay(ScreenState(ScreenState::Waiting{}), 100ms),
            std::optional<std::chrono::nanoseconds>(500ms));
  EXPECT_EQ(console_repaint_delay(console, 2s), std::optional<std::chrono::nanoseconds>(2s));
  EXPECT_EQ(console_repaint_delay(console, std::nullopt), std::nullopt);
}

TEST_F(ConsoleScreen, FrameDispatchesByScreenAndPacesTheNextRedraw) {
  gui::testing::HeadlessGui gui(ImVec2(1100, 720));
  HeadlessFrame frame(gui);
  draw_console_screen(*app_, nullptr);  // no window integration yet: nothing

  // Signing in: only the spinner, redrawn after 33 ms.
  app_->screen = ScreenState::LoggingIn{};
  draw_console_screen(*app_, &frame);
  EXPECT_TRUE(gui.texts().painted("로그인 중..."));
  EXPECT_EQ(frame.presented, 1);
  EXPECT_EQ(app_->next_repaint_at, std::optional(clock_.steady_now() + 33ms));

  // The console with PCs: the side panel, the card and the toast (console only).
  signed_in();
  app_->devices = {client_core::DeviceEntry{"pc-1", "거실", false, true}};
  gui::show_toast_str(app_->ui, "알림", app_->now());
  draw_console_screen(*app_, &frame);
  draw_console_screen(*app_, &frame);
  EXPECT_TRUE(gui.texts().painted("고정형 PC"));
  EXPECT_TRUE(gui.texts().painted("채널 번호 선택"));
  EXPECT_TRUE(gui.texts().painted("알림"));
  EXPECT_EQ(gui.texts().find("접속 가능")->colour, gui::GREEN);
  // An idle console asks for no redraw unless something (the toast's end) wants one.
  app_->ui.toast.text.reset();
  draw_console_screen(*app_, &frame);
  draw_console_screen(*app_, &frame);
  EXPECT_EQ(app_->next_repaint_at, std::nullopt);

  // No PCs: no side panel. The sign-in card with a message, no toast there.
  app_->devices.clear();
  draw_console_screen(*app_, &frame);
  EXPECT_FALSE(gui.texts().painted("고정형 PC"));
  gui::show_toast_str(app_->ui, "알림", app_->now());
  app_->screen = ScreenState::LoginMessage{"로그인이 필요합니다."};
  draw_console_screen(*app_, &frame);
  EXPECT_EQ(gui.texts().find("로그인이 필요합니다.")->colour, gui::RED);
  EXPECT_FALSE(gui.texts().painted("알림"));

  // Waiting with a number: the name in the title bar, the spinner at 500 ms.
  app_->screen = ScreenState::Waiting{"123456"};
  draw_console_screen(*app_, &frame);
  EXPECT_TRUE(gui.texts().painted("홍길동"));
  EXPECT_TRUE(gui.texts().painted("원격 인증 번호"));
  EXPECT_EQ(app_->next_repaint_at, std::optional(clock_.steady_now() + 500ms));

  // The session screen is not drawn here.
  const int passes = frame.passes;
  app_->screen = ScreenState::Session{};
  draw_console_screen(*app_, &frame);
  EXPECT_EQ(frame.passes, passes);
}

TEST_F(ConsoleScreen, AClickOnAFreeSlotRequestsSupportAfterTheFrame) {
  gui::testing::HeadlessGui gui(ImVec2(1100, 720));
  HeadlessFrame frame(gui);
  signed_in();
  draw_console_screen(*app_, &frame);
  draw_console_screen(*app_, &frame);
  auto one = gui.texts().find("1");
  ASSERT_TRUE(one);
  gui.move_mouse(one->pos.x + 4, one->pos.y + 8);
  draw_console_screen(*app_, &frame);
  gui.mouse_down(true);
  draw_console_screen(*app_, &frame);
  EXPECT_FALSE(app_->support_requested);
  gui.mouse_down(false);
  draw_console_screen(*app_, &frame);
  EXPECT_TRUE(app_->support_requested);
  EXPECT_EQ(app_->support_slot, 1);
}

// A pass draws what the operator asked for only after it: a dialog opened from a row's menu,
// another screen. Such a pass asks for the next one at once, and so does the pass in which a
// dialog first sizes itself (shown by the pass after); a console with nothing new asks for none,
// so an idle console is not drawn at all.
TEST_F(ConsoleScreen, APassThatOpensSomethingAsksForTheNextAtOnce) {
  gui::testing::HeadlessGui gui(ImVec2(1100, 720));
  HeadlessFrame frame(gui);
  signed_in();
  app_->devices = {client_core::DeviceEntry{"pc-1", "거실", false, true}};
  draw_console_screen(*app_, &frame);
  draw_console_screen(*app_, &frame);
  const int before = window_->redraw_requests;
  draw_console_screen(*app_, &frame);
  EXPECT_EQ(window_->redraw_requests, before) << "nothing new";

  app_->rename_dialog = RenameDialog{"pc-1", "거실"};
  draw_console_screen(*app_, &frame);
  EXPECT_EQ(window_->redraw_requests, before + 1) << "the dialog measured itself";
  draw_console_screen(*app_, &frame);
  EXPECT_EQ(window_->redraw_requests, before + 1) << "the dialog is on screen";
  close_rename_dialog(app_->rename_dialog);
  draw_console_screen(*app_, &frame);

  auto one = gui.texts().find("1");
  ASSERT_TRUE(one);
  gui.move_mouse(one->pos.x + 4, one->pos.y + 8);
  draw_console_screen(*app_, &frame);
  gui.mouse_down(true);
  draw_console_screen(*app_, &frame);
  const int clicked = window_->redraw_requests;
  gui.mouse_down(false);
  draw_console_screen(*app_, &frame);
  EXPECT_TRUE(app_->support_requested);
  EXPECT_EQ(window_->redraw_requests, clicked + 1) << "the click's request";
}

// The identifier sent with a code when viewer.cfg cannot be used: a new one each time, and
// the file stays byte for byte.
TEST_F(ConsoleScreen, MachineIdLeavesAnUnusableViewerCfgAlone) {
  const fs::path absent = config_.path() / "no_device_id";
  const auto now = std::chrono::system_clock::now();
  const std::string not_utf8 = "1\nalice\xff\nmid:vwr-old\ntok:alice:t";
  ASSERT_TRUE(base::ensure_private_dir(viewer_cfg_path().parent_path()));
  ASSERT_TRUE(base::write_private_file(viewer_cfg_path(), not_utf8));
  const std::string id = machine_id(now, absent);
  EXPECT_TRUE(id.starts_with("vwr")) << id;
  EXPECT_NE(id, "vwr-old");
  EXPECT_EQ(base::read_file(viewer_cfg_path()).value_or(""), not_utf8);

  // viewer.cfg is a folder: unreadable, and it stays a folder.
  fs::remove(viewer_cfg_path());
  fs::create_directory(viewer_cfg_path());
  EXPECT_TRUE(machine_id(now, absent).starts_with("vwr"));
  EXPECT_TRUE(fs::is_directory(viewer_cfg_path()));

  // The configuration folder cannot be made (its parent is a file): an identifier all the same.
  const fs::path file = config_.path() / "plain";
  ASSERT_TRUE(base::write_private_file(file, "x"));
  ::setenv("XDG_CONFIG_HOME", file.c_str(), 1);
  EXPECT_TRUE(machine_id(now, absent).starts_with("vwr"));
  EXPECT_EQ(base::read_file(file).value_or(""), "x");
}

}  // namespace
}  // namespace quonvel::viewer::app
