// The App's session frame against quonvel-testnet agents (a separate process), turned the way
// the event loop turns it: the idle step, then a frame with the session overlay drawn by a frame
// host without a GPU. A customer's phone: its help shown once, and a text typed into the phone
// card reaching the phone with an Enter after it. A customer's PC: sharing paused and resumed,
// and capture slowed down and back to normal, with the notice's fifteen seconds counted on the
// App's clock.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app_testnet.h"
#include "base/testing/fake_clock.h"
#include "viewer/app/session_frame.h"
#include "viewer/app/testing/headless_frame_host.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kResumed = "고객이 화면 공유를 다시 시작했습니다.";
constexpr std::string_view kCaptureNormal = "원격 PC 화면 갱신이 정상으로 돌아왔습니다.";

bool shown(const char* window) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  return w != nullptr && w->Active;
}

class AppSessionE2e : public testing::AppTestnet {
 protected:
  // One clock for the App and the overlay, moved only by the test; it lives with the process,
  // as the session's threads may outlive the test.
  static base::testing::FakeClock& fake_clock() {
    static auto* clock = new base::testing::FakeClock;
    return *clock;
  }
  const base::Clock& clock() override { return fake_clock(); }

  // The frame host the event loop would install, with the real session overlay; `act_` runs
  // inside the next pass after the overlay, as the overlay's own controls would.
  void install_frame_host() {
    host_ = std::make_shared<testing::HeadlessFrameHost>();
    host_->runtime().clock = &fake_clock();
    app_->frame_host = host_;
    app_->window_focused = true;
    app_->frame_memo.session_ui = [this](gui::UiState& ui) {
      screens::draw_session_ui(ui);
      if (auto act = std::exchange(act_, nullptr)) act(ui);
    };
  }

  // A frame of the session screen. Each toast it brings is written down (with whether the
  // overlay drew it) and taken off, so one shown again later counts again.
  void frame() {
    if (!app_->screen.is<ScreenState::Session>()) return;
    app_->redraw_frame();
    if (app_->ui.toast.text) {
      toasts_.push_back(*app_->ui.toast.text);
      toasts_drawn_.push_back(shown("qv_toast"));
      app_->ui.toast.text.reset();
    }
  }
  // Idle steps and frames until `done` holds.
  template <typename Pred>
  bool frames_until(Pred done, std::chrono::milliseconds limit = 30s) {
    return turn_until(
        [&] {
          frame();
          return done();
        },
        limit);
  }
  // Idle steps and frames for `span` of real time.
  void frames_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    frames_until([&] { return std::chrono::steady_clock::now() >= end; }, span + 5s);
  }
  int toasts_of(std::string_view text) const {
    return static_cast<int>(std::count(toasts_.begin(), toasts_.end(), text));
  }

  std::uint8_t peer_kind() {
    return app_->session->view->with([](const auto& v) { return v.peer_kind; });
  }

  std::shared_ptr<testing::HeadlessFrameHost> host_;
  std::function<void(gui::UiState&)> act_;
  std::vector<std::string> toasts_;
  std::vector<bool> toasts_drawn_;
};

// The sample account with a customer's phone among its devices.
std::string phone_accounts_file(const fs::path& folder) {
  fs::path file = folder / "accounts.json";
  std::ofstream(file) << R"({"accounts": [{
    "login_id": "demo@quonvel.test", "password": "demo-password", "user_id": 1001,
    "display_name": "데모 사용자", "seat_count": 3, "otp": true,
    "devices": [
      {"device_id": "PC-0001", "alias": "사무실 PC", "online": true},
      {"device_id": "PHONE-01", "alias": "고객 휴대폰", "online": true, "peer_kind": 1}
    ]}]})";
  return file.string();
}

TEST_F(AppSessionE2e, PhoneHelpOnceAndTextTypedOnThePhoneWithEnter) {
  start({"--accounts", phone_accounts_file(root())});
  if (HasFatalFailure()) return;
  install_frame_host();
  sign_in();
  if (HasFatalFailure()) return;
  connect("PHONE-01");
  if (HasFatalFailure()) return;

  ASSERT_TRUE(frames_until([&] { return app_->ui.phone_mode; })) << process_->log();
  EXPECT_EQ(peer_kind(), 1);
  ASSERT_EQ(toasts_, std::vector<std::string>{std::string(kPhoneHelpToast)});
  EXPECT_TRUE(toasts_drawn_.at(0));
  // A phone has no Ctrl+Alt+Del, files, clipboard or curtain; gaming mode and sound it has.
  EXPECT_FALSE(app_->ui.cap_ctrl_alt_del || app_->ui.cap_file_transfer || app_->ui.cap_clipboard ||
               app_->ui.cap_curtain);
  EXPECT_TRUE(app_->ui.cap_gaming && app_->ui.cap_sound);

  // The top bar's button opens the phone card, its check box asks for Enter afterwards.
  act_ = [](gui::UiState& ui) {
    ui.phone_input_open = true;
    ui.phone_enter_after = true;
  };
  ASSERT_TRUE(frames_until([&] { return app_->chat_edit && app_->chat_edit->visible; }));
  EXPECT_TRUE(shown("mobile_input_card"));
  EXPECT_TRUE(host_->session_draws.back().blur) << "the picture is blurred behind the card";
  // A text with a Windows line break in the box, then the card's "실행" button.
  act_ = [this](gui::UiState& ui) {
    app_->chat_edit->text = "a\r\nb";
    ui.chat_send_clicked = true;
  };
  ASSERT_TRUE(frames_until([&] { return !app_->ui.phone_input_open; }));
  EXPECT_TRUE(app_->chat_edit->text.empty());
  EXPECT_TRUE(process_->wait_for(R"(agent PHONE-01: text input "a  b")", 10s)) << process_->log();
  EXPECT_TRUE(process_->wait_for(R"(agent PHONE-01: key Enter)", 10s)) << process_->log();
  const std::string log = process_->log();
  EXPECT_LT(log.find(R"(agent PHONE-01: text input "a  b")"), log.find("agent PHONE-01: key Enter"))
      << "the text first, then Enter";
  // Nothing went out as chat.
  for (const auto& line : app_->ui.chat_messages) {
    EXPECT_FALSE(line.text.starts_with("나: ")) << line.text;
  }

  // More frames: the help is not shown again, and one Enter was pressed.
  frames_for(1500ms);
  EXPECT_EQ(toasts_of(kPhoneHelpToast), 1);
  EXPECT_FALSE(process_->wait_for("agent PHONE-01: key Enter", 1s, 2)) << process_->log();
  EXPECT_TRUE(app_->ui.phone_mode);
}

TEST_F(AppSessionE2e, SharingPausedAndResumedAndCaptureSlowedDown) {
  start({});
  if (HasFatalFailure()) return;
  install_frame_host();
  sign_in();
  if (HasFatalFailure()) return;
  connect("PC-0001");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return app_->frame_size.first > 0; })) << process_->log();
  EXPECT_FALSE(app_->ui.phone_mode);
  toasts_.clear();
  auto say = [&](const std::string& text) {
    ASSERT_TRUE(app_->session->handle.chat_tx.send(text));
  };

  // The customer pauses sharing: the notice, no toast; resuming toasts once.
  say("!testnet pause");
  ASSERT_TRUE(frames_until([&] { return app_->ui.share_paused; })) << process_->log();
  frame();
  EXPECT_TRUE(shown("qv_share_paused"));
  EXPECT_TRUE(toasts_.empty()) << toasts_.front();
  say("!testnet resume");
  ASSERT_TRUE(frames_until([&] { return !app_->ui.share_paused; })) << process_->log();
  EXPECT_EQ(toasts_, std::vector<std::string>{std::string(kResumed)});
  EXPECT_TRUE(toasts_drawn_.back());
  frames_for(1500ms);
  EXPECT_EQ(toasts_of(kResumed), 1);
  EXPECT_FALSE(shown("qv_share_paused"));
  toasts_.clear();

  // Capture slows down to 3 pictures a second: the notice for 15 s on the App's clock, the top
  // bar's badge as long as it lasts.
  say("!testnet slow 3");
  ASSERT_TRUE(frames_until([&] { return app_->ui.display_throttled; })) << process_->log();
  const Instant started = fake_clock().steady_now();
  EXPECT_EQ(app_->ui.throttle_notice_until, std::optional<Instant>(started + 15s));
  EXPECT_EQ(app_->ui.throttle_fps, 3);
  frame();
  EXPECT_TRUE(shown("qv_display_throttle"));
  EXPECT_TRUE(host_->gui.texts().painted("원격 PC 화면이 초당 3번만 갱신되고 있습니다"));
  EXPECT_TRUE(host_->gui.texts().painted("화면 3fps"));
  fake_clock().advance(14900ms);
  frame();
  EXPECT_TRUE(shown("qv_display_throttle"));
  fake_clock().advance(100ms);  // 15 s
  frame();
  EXPECT_FALSE(shown("qv_display_throttle"));
  EXPECT_TRUE(host_->gui.texts().painted("화면 3fps"));
  frames_for(500ms);
  EXPECT_TRUE(app_->ui.display_throttled) << "still slow, only the notice is over";
  EXPECT_TRUE(toasts_.empty());

  say("!testnet slow normal");
  ASSERT_TRUE(frames_until([&] { return !app_->ui.display_throttled; })) << process_->log();
  EXPECT_EQ(app_->ui.throttle_notice_until, std::nullopt);
  EXPECT_EQ(toasts_, std::vector<std::string>{std::string(kCaptureNormal)});
  frame();
  EXPECT_FALSE(host_->gui.texts().painted("화면 3fps"));
  frames_for(1000ms);
  EXPECT_EQ(toasts_of(kCaptureNormal), 1);
}

}  // namespace
}  // namespace quonvel::viewer::app
