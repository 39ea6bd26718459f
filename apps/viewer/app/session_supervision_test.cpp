// Session supervision on a headless App with a fake clock and a session made of bare cells.

#include "viewer/app/session_supervision.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/fake_key_injector.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/input_forwarding.h"
#include "viewer/app/session_frame.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using protocol::InputEvent;
namespace asio = boost::asio;
namespace cc = client_core;

const std::string kLostText =
    "고객과의 연결이 끊어졌습니다. 고객이 프로그램을 종료했거나 네트워크 경로가 차단되었을 수 "
    "있습니다. 다시 로그인해 주세요.";
const std::string kDeviceExpiredText =
    "원격 연결이 끊어진 뒤 자동 재연결에 실패했습니다. 네트워크 상태를 확인하고 다시 로그인해 "
    "주세요.";
const std::string kNoChannelText = "사용 가능한 채널 번호가 없습니다.";

class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, AppConfig{"127.0.0.1", 9, 9});
    app_->window = window_;
    app_->first_redraw_done = true;
    app_->key_injector = injector_;
    open_session();
  }
  ~Supervision() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // A key event as the window delivers it.
  void route_key(SDL_Scancode code, bool pressed) {
    SDL_Event e{};
    e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    handle_app_event(*app_, e, nullptr);
  }
  // A session that has just started: nothing received yet, the last datagram now.
  void open_session() {
    auto input = base::make_channel<InputEvent>();
    input_rx_ = std::move(input.receiver);
    ConnectedSession s;
    s.handle.input_tx = input.sender;
    s.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
    s.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
    s.handle.fps_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    s.handle.bitrate_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    s.handle.file_state = std::make_shared<filexfer::FileTransferState>();
    s.handle.frame_received_at =
        std::make_shared<pipeline::Locked<pipeline::SteadyTime>>(clock_.steady_now() - 5s);
    s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    s.stop = std::make_shared<transport::KcpStop>();
    s.last_receive = std::make_shared<transport::LastReceive>(clock_.steady_now());
    stop_ = s.stop;
    clip_ = s.handle.clip_shared;
    handle_ = s.handle;
    view_ = s.view;
    app_->session = std::move(s);
    app_->screen = ScreenState::Session{};
    {
      std::lock_guard lock(app_->helper_input_tx->mutex);
      app_->helper_input_tx->sender = std::move(input.sender);
    }
    app_->cancel_flag = std::make_shared<base::WatchedFlag>();
  }
  // A datagram and a frame arrive now.
  void receive() {
    app_->session->last_receive->set(clock_.steady_now());
    app_->session->handle.frame_received_at->set(clock_.steady_now());
  }
  bool early() { return app_->supervise_session_early(); }
  std::vector<InputEvent> sent() {
    std::vector<InputEvent> out;
    while (auto r = input_rx_.try_recv().value) out.push_back(*r);
    return out;
  }
  bool screen_is_message(const std::string& text) {
    return app_->screen == ScreenState(ScreenState::LoginMessage{text});
  }
  void expect_session_ended() {
    EXPECT_FALSE(app_->session.has_value());
    EXPECT_TRUE(stop_->load());
    EXPECT_FALSE(app_->received_any);
    std::lock_guard lock(app_->helper_input_tx->mutex);
    EXPECT_FALSE(app_->helper_input_tx->sender.has_value());
  }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::shared_ptr<testing::FakeAppWindow> window_ = std::make_shared<testing::FakeAppWindow>();
  std::shared_ptr<platform::testing::FakeKeyInjector> injector_ =
      std::make_shared<platform::testing::FakeKeyInjector>();
  std::unique_ptr<App> app_;
  base::Receiver<InputEvent> input_rx_;
  std::shared_ptr<transport::KcpStop> stop_;
  std::shared_ptr<clipfiles::ClipShared> clip_;
  std::shared_ptr<pipeline::SharedViewState> view_;
  pipeline::SessionHandle handle_;
};

TEST_F(Supervision, SilenceOfMoreThan15SecondsEndsASessionThatReceivedData) {
  struct Case {
    const char* name;
    bool received;
    std::chrono::milliseconds silence;
    bool ends;
  };
  const Case cases[] = {
      {"15.000 s after data", true, 15000ms, false},
      {"15.001 s after data", true, 15001ms, true},
      {"a minute without ever receiving", false, 60000ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    app_->received_any = false;
    if (c.received) receive();
    EXPECT_TRUE(early());
    EXPECT_EQ(app_->received_any, c.received);
    clock_.advance(c.silence);
    EXPECT_TRUE(early());
    EXPECT_EQ(app_->session.has_value(), !c.ends);
    if (c.ends) {
      expect_session_ended();
      EXPECT_TRUE(screen_is_message(kLostText));
      EXPECT_EQ(app_->cancel_flag, nullptr);
      EXPECT_FALSE(app_->reconnection_pending());
    }
  }
}

TEST_F(Supervision, SessionEndFromThePeerEndsTheTurn) {
  app_->reconnect_deadline = clock_.steady_now() + 90s;
  app_->wait_mode = WaitMode{WaitMode::Kind::WaitUntil, clock_.steady_now() + 7s};
  view_->with([](pipeline::SessionViewState& v) { v.session_ended = true; });
  EXPECT_EQ(run_idle_step(*app_), (WaitMode{WaitMode::Kind::WaitUntil, clock_.steady_now() + 7s}));
  expect_session_ended();
  EXPECT_TRUE(screen_is_message("고객이 원격 연결을 종료했습니다. 다시 로그인해 주세요."));
  EXPECT_FALSE(app_->reconnect_deadline.has_value());
  EXPECT_EQ(app_->cancel_flag, nullptr);
}

// The KCP driver ended the session itself (the PC's stream broke): the same turn tells it with
// its cause, without waiting for the silence limit. A customer's PC leaves the login card with
// the cause; a registered PC is reconnected, and the cause stays with the reconnection for the
// waiting screen; each such end is told again.
TEST_F(Supervision, ASessionTheViewerEndsIsToldAtOnceWithItsCause) {
  const std::string cause = "원격 PC가 보낸 메시지가 한도를 넘었습니다.";
  receive();
  early();
  stop_->end_with(cause);
  EXPECT_TRUE(early());
  expect_session_ended();
  EXPECT_TRUE(screen_is_message(cause + " 다시 로그인해 주세요."));
  EXPECT_FALSE(app_->reconnection_pending());
  EXPECT_FALSE(app_->viewer_end_cause);

  app_->device_session = true;
  app_->reconnect_device = "PC-1";
  app_->login_info = LoginInfo{"운영자", {}, std::nullopt, 7, 0};
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    open_session();  // the session the reconnection brought
    app_->viewer_end_cause.reset();
    receive();
    early();
    stop_->end_with(cause);
    early();
    expect_session_ended();
    EXPECT_EQ(app_->viewer_end_cause, cause);
    EXPECT_TRUE(app_->reconnect_deadline.has_value());
  }
  // A stop raised by the viewer's own end of a session is no cause.
  open_session();
  stop_->store(true);
  early();
  EXPECT_TRUE(app_->session.has_value());
}

TEST_F(Supervision, RegisteredPcReconnectsEvery3SecondsWhileNoAttemptRunsUntil90Seconds) {
  app_->device_session = true;
  app_->reconnect_device = "PC-1";
  // No free channel: every attempt is refused at once by start_device_connection.
  app_->login_info = LoginInfo{"운영자", {}, std::nullopt, 7, 0};
  receive();
  early();
  clock_.advance(15001ms);
  // Each attempt leaves the refusal on the screen; the marker Waiting screen shows none ran.
  auto attempted = [&] {
    bool refused = screen_is_message(kNoChannelText);
    app_->screen = ScreenState::Waiting{};
    return refused;
  };
  // The loss and the first attempt come in the same turn.
  early();
  expect_session_ended();
  ASSERT_TRUE(app_->reconnect_deadline.has_value());
  EXPECT_TRUE(attempted());
  early();
  EXPECT_FALSE(attempted());
  EXPECT_FALSE(app_->connecting);
  clock_.advance(2999ms);
  early();
  EXPECT_FALSE(attempted());
  clock_.advance(1ms);
  early();
  EXPECT_TRUE(attempted());
  // An attempt still running holds the next one back.
  app_->connecting = true;
  clock_.advance(6s);
  early();
  EXPECT_FALSE(attempted());
  app_->connecting = false;
  early();
  EXPECT_TRUE(attempted());

  clock_.advance(90s);
  app_->screen = ScreenState::LoginMessage{kNoChannelText};
  early();
  EXPECT_TRUE(screen_is_message(kDeviceExpiredText));
  EXPECT_FALSE(app_->reconnection_pending());
}

TEST_F(Supervision, DisabledPcRefusalStopsTheReconnectionAtOnce) {
  const std::string disabled =
      "이 PC는 사용 중지 상태입니다. 등록한 PC가 채널 수에 비해 많아, 홈페이지 내 계정 › 사용 "
      "현황·채널에서 고른 PC만 원격 접속할 수 있습니다.";
  app_->session.reset();
  app_->screen = ScreenState::Waiting{};
  app_->device_session = true;
  app_->reconnect_device = "PC-1";
  app_->reconnect_deadline = clock_.steady_now() + 90s;
  app_->reconnect_retry_at = clock_.steady_now() + 3s;
  app_->connecting = true;
  auto [tx, rx] = base::make_channel<ConnectEvent>();
  app_->connect_rx = std::move(rx);
  tx.send(ConnectEvent::Failed{disabled});
  run_idle_step(*app_);
  EXPECT_TRUE(screen_is_message(disabled));
  EXPECT_FALSE(app_->reconnection_pending());
  clock_.advance(10s);
  run_idle_step(*app_);
  EXPECT_TRUE(screen_is_message(disabled));
  EXPECT_FALSE(app_->connecting);
}

TEST_F(Supervision, PhoneResumeSignalReconnectsWithoutSilenceAndADenialEndsIt) {
  app_->reconnect_params = ReconnectParams{"127.0.0.1", "KEY", "TOKEN"};
  view_->with([](pipeline::SessionViewState& v) { v.peer_kind = 1; });
  // The resumption is refused by the network.
  std::atomic<int> calls{0};
  app_->connect_env.connect = [&](cc::ConnectParams p) -> asio::awaitable<ConnectResult> {
    EXPECT_EQ(p.resume_token, "TOKEN");
    ++calls;
    co_return std::unexpected(cc::signaling("resume_denied"));
  };
  app_->support_peer_resuming->store(true);
  early();
  expect_session_ended();
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Waiting{}));
  ASSERT_TRUE(app_->mobile_reconnect_deadline.has_value());
  EXPECT_FALSE(app_->support_peer_resuming->load());

  // The next turn starts the attempt; its refusal ends the reconnection.
  early();
  EXPECT_TRUE(app_->connecting);
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    run_idle_step(*app_);
    ended = !app_->mobile_reconnect_deadline.has_value();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(screen_is_message(
      "휴대폰과의 연결이 끊어졌습니다. 고객이 원격지원을 종료했을 수 있습니다. 다시 로그인해 "
      "주세요."));
}

TEST_F(Supervision, PhoneReconnectionGivesUpAfter60Seconds) {
  app_->session.reset();
  app_->screen = ScreenState::Waiting{};
  app_->mobile_reconnect_deadline = clock_.steady_now() + 60s;
  app_->mobile_reconnect_retry_at = clock_.steady_now() + 2s;
  app_->connecting = true;  // an attempt that never ends
  auto [tx, rx] = base::make_channel<ConnectEvent>();
  app_->connect_rx = std::move(rx);
  clock_.advance(59999ms);
  early();
  EXPECT_TRUE(app_->mobile_reconnect_deadline.has_value());
  clock_.advance(1ms);
  early();
  EXPECT_FALSE(app_->reconnection_pending());
  EXPECT_FALSE(app_->connect_rx.has_value());
  EXPECT_FALSE(app_->connecting);
  EXPECT_TRUE(screen_is_message(
      "휴대폰 네트워크가 끊긴 뒤 다시 연결하지 못했습니다. 고객의 네트워크 상태를 확인하고 다시 "
      "로그인해 주세요."));
}

TEST_F(Supervision, TransfersLowerTheQualityAndTheSettingsComeBackAfterwards) {
  struct Case {
    const char* name;
    std::uint32_t fps_setting;
    float mbps_setting;
    std::uint32_t fps;
    std::uint32_t bitrate;
  };
  const Case cases[] = {
      {"below the limits", 5, 0.1f, 10, 200'000},
      {"above the frame limit", 90, 3.0f, 60, 3'000'000},
      {"not a number", 30, std::numeric_limits<float>::quiet_NaN(), 30, 200'000},
      {"negative", 30, -4.0f, 30, 200'000},
      {"beyond 32 bits", 30, 1e6f, 30, 4'294'967'295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->ui.fps_limit = c.fps_setting;
    app_->ui.bitrate_mbps = c.mbps_setting;
    {
      std::lock_guard lock(handle_.file_state->mutex);
      handle_.file_state->progress_label = "업로드";
    }
    app_->supervise_session_late();
    EXPECT_EQ(handle_.fps_request->load(), 10u);
    EXPECT_EQ(handle_.bitrate_request->load(), 600'000u);
    // Nothing is written again while the state holds (the pipeline takes the requests).
    handle_.fps_request->store(0);
    app_->supervise_session_late();
    EXPECT_EQ(handle_.fps_request->load(), 0u);
    {
      std::lock_guard lock(handle_.file_state->mutex);
      handle_.file_state->progress_label.reset();
    }
    app_->supervise_session_late();
    EXPECT_EQ(handle_.fps_request->load(), c.fps);
    EXPECT_EQ(handle_.bitrate_request->load(), c.bitrate);
  }
  // A clipboard transfer counts too.
  {
    std::lock_guard lock(clip_->status_mutex);
    clip_->status.active = true;
  }
  app_->supervise_session_late();
  EXPECT_TRUE(app_->transfer_mode);
  EXPECT_EQ(handle_.fps_request->load(), 10u);
}

TEST_F(Supervision, HeldCtrlVIsTypedOnTheRemoteSideWhenItsClipboardIsReady) {
  app_->window_focused = true;
  app_->ui.clipboard_shared = app_->ui.cap_clipboard = true;
  app_->ui.control_enabled = true;
  const InputEvent enter_down = InputEvent::key_down(0x0D), enter_up = InputEvent::key_up(0x0D);
  // The operator's Ctrl down at the remote PC (its release, if any, would go at once, not behind
  // the paste), or none there (pressed while control was off): a Ctrl of the paste's own, let go
  // at once.
  for (bool remote_has_ctrl : {false, true}) {
    SCOPED_TRACE(remote_has_ctrl ? "the remote PC has Ctrl down" : "no Ctrl at the remote PC");
    if (remote_has_ctrl) app_->send_input(InputEvent::key_down(0xA2));
    (void)sent();
    app_->ctrl_v_held = true;
    app_->send_input(enter_down);
    app_->send_input(enter_up);
    app_->supervise_session_late();
    EXPECT_TRUE(sent().empty());
    clip_->remote_paste_count.store(2);
    app_->supervise_session_late();
    std::vector<InputEvent> want;
    if (!remote_has_ctrl) want.push_back(InputEvent::key_down(0x11));
    want.push_back(InputEvent::key_down(0x56));
    want.push_back(InputEvent::key_up(0x56));
    if (!remote_has_ctrl) want.push_back(InputEvent::key_up(0x11));
    want.push_back(enter_down);
    want.push_back(enter_up);
    EXPECT_EQ(sent(), want);
    EXPECT_FALSE(app_->ctrl_v_held);
    EXPECT_EQ(clip_->remote_paste_count.load(), 0u);
  }
  // The panel that showed the files has closed by the time the paste goes (or is dropped, below):
  // the keys typed right after it must not meet the panel's last picture (copied only when a
  // frame is drawn).
  app_->ui.clip_transfer = gui::ClipTransferSnapshot{.total = 56, .visible = true};
  app_->ctrl_v_held = true;
  clip_->remote_paste_count.store(1);
  app_->supervise_session_late();
  EXPECT_FALSE(gui::input_captured_by_overlay(app_->ui));
  (void)sent();
  // A push that ends without the files drops the held Ctrl+V, and so does sharing switched off
  // (the clipboard thread takes no push then); the keys behind it go either way.
  const std::pair<const char*, std::function<void()>> endings[] = {
      {"push cancelled", [&] { clip_->remote_paste_abort_count.store(1); }},
      {"sharing off", [&] { app_->ui.clipboard_shared = false; }},
      {"focus lost", [&] { app_->window_focused = false; }},
  };
  for (const auto& [name, end_push] : endings) {
    SCOPED_TRACE(name);
    app_->window_focused = true;
    app_->ui.clipboard_shared = true;
    app_->supervise_session_late();
    app_->ctrl_v_held = true;
    app_->send_input(enter_down);
    app_->ui.clip_transfer = gui::ClipTransferSnapshot{.total = 56, .visible = true};
    end_push();
    app_->supervise_session_late();
    EXPECT_FALSE(app_->ctrl_v_held);
    EXPECT_FALSE(gui::input_captured_by_overlay(app_->ui));
    EXPECT_EQ(sent(), std::vector<InputEvent>{enter_down});
    clip_->remote_paste_count.store(1);
    app_->supervise_session_late();
    EXPECT_TRUE(sent().empty());
  }
}

// While a Ctrl+V waits for the clipboard's files, everything the operator does on the remote
// screen waits behind it in one queue, and every end of the hold lets it go at once, in order:
// the remote side never gets a click under a Ctrl already let go, nor a key before an earlier one.
TEST_F(Supervision, EveryEndOfAHeldCtrlVLetsWhatWaitedBehindItGoInOrder) {
  app_->video_rect = {0, 0, 100, 100};
  const InputEvent left_down = InputEvent::mouse_down(0, 0.2f, 0.2f);
  const InputEvent left_up = InputEvent::mouse_up(0, 0.5f, 0.5f);
  // What the operator did while the paste was held: Ctrl let go, two pointer moves (one place
  // is enough), the click's release, a wheel step, A typed. The releases of Ctrl and of the
  // button the PC has down went at once; the rest waited.
  const std::vector<InputEvent> behind = {InputEvent::mouse_move(0.5f, 0.5f), InputEvent::wheel(1),
                                          InputEvent::key_down(0x41), InputEvent::key_up(0x41)};
  // The operator's Ctrl is no longer down at the remote PC: the paste brings its own.
  const std::vector<InputEvent> paste = {InputEvent::key_down(0x11), InputEvent::key_down(0x56),
                                         InputEvent::key_up(0x56), InputEvent::key_up(0x11)};
  auto with = [](std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Nothing is down at the PC any more: control switched off has nothing to let go.
  const std::vector<InputEvent> releases = {};
  struct Case {
    const char* name;
    std::function<void()> end;
    std::vector<InputEvent> sent;
  };
  const Case cases[] = {
      {"files ready", [&] { clip_->remote_paste_count.store(1); }, with(paste, behind)},
      {"push refused or aborted", [&] { clip_->remote_paste_abort_count.store(1); }, behind},
      {"cancelled from the panel", [&] { cancel_clip_transfer(*app_, 7); }, behind},
      {"focus lost", [&] { app_->window_focused = false; }, behind},
      {"sharing switched off", [&] { app_->ui.clipboard_shared = false; }, behind},
      {"no answer for 5 s", [&] { clock_.advance(kHeldPasteLimit - 4900ms); }, behind},
      // What waited is dropped, and so is the paste when its files are ready in the same step
      // (Ctrl and the button went up at the PC as the operator let go).
      {"control switched off", [&] { app_->ui.control_enabled = false; }, releases},
      {"control switched off as the files are ready",
       [&] {
         app_->ui.control_enabled = false;
         clip_->remote_paste_count.store(1);
       },
       releases},
      // A session's end lets what waited go as a stall does; the path may still carry it.
      {"session ended", [&] { end_session(*app_); }, behind},
      // The path brought nothing for more than 15 s while the push showed (it waits for the
      // path): the session's end tells what it cut off.
      {"session lost during the push",
       [&] {
         {
           std::lock_guard lock(clip_->status_mutex);
           clip_->status = clipfiles::ClipTransferStatus{6 << 20, 1 << 20, 2, 7, true, true};
         }
         receive();
         EXPECT_TRUE(early());
         app_->supervise_session_late();
         // The transfer's lower video quality wakes the input thread: nothing of the operator's.
         EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::wake()});
         clock_.advance(15001ms);
         EXPECT_TRUE(early());
         EXPECT_FALSE(app_->session.has_value());
         EXPECT_EQ(app_->transfers_cut_off,
                   "연결이 끊겨 클립보드 파일 2개(1.0 / 6.0 MB)를 다 보내지 못했습니다.");
         app_->transfers_cut_off.reset();
       },
       behind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!app_->session) open_session();
    app_->window_focused = true;
    app_->ui.clipboard_shared = app_->ui.cap_clipboard = app_->ui.control_enabled = true;
    clip_->files_on_offer = true;
    app_->supervise_session_late();
    forward_mouse_button(*app_, 0, true, 20, 20, false);
    route_key(SDL_SCANCODE_LCTRL, true);
    route_key(SDL_SCANCODE_V, true);
    ASSERT_TRUE(app_->ctrl_v_held);
    route_key(SDL_SCANCODE_V, false);
    route_key(SDL_SCANCODE_LCTRL, false);
    forward_pointer_move(*app_, 30, 30, false);
    forward_pointer_move(*app_, 50, 50, false);
    forward_mouse_button(*app_, 0, false, 50, 50, false);
    forward_wheel(*app_, 1.0, false);
    route_key(SDL_SCANCODE_A, true);
    route_key(SDL_SCANCODE_A, false);
    clock_.advance(4900ms);
    app_->supervise_session_late();
    EXPECT_EQ(sent(), (std::vector<InputEvent>{left_down, InputEvent::key_down(0xA2),
                                               InputEvent::key_up(0xA2), left_up}));
    c.end();
    app_->supervise_session_late();
    EXPECT_EQ(sent(), c.sent);
    EXPECT_FALSE(app_->ctrl_v_held);
    EXPECT_TRUE(app_->input_behind_paste.empty());
    // Nothing waits any more: the next key goes at once.
    if (app_->session && app_->ui.control_enabled) {
      route_key(SDL_SCANCODE_B, true);
      EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0x42)});
      route_key(SDL_SCANCODE_B, false);
      (void)sent();
    }
    clip_->cancel_gen = 0;
  }
}

// A push that moves keeps the held Ctrl+V however long it takes (the clipboard thread ends one
// that stops moving); once no transfer shows, the paste is let go kHeldPasteLimit later.
TEST_F(Supervision, AHeldCtrlVLastsWhileATransferShows) {
  app_->window_focused = true;
  app_->ui.clipboard_shared = app_->ui.cap_clipboard = app_->ui.control_enabled = true;
  clip_->files_on_offer = true;
  app_->supervise_session_late();
  route_key(SDL_SCANCODE_LCTRL, true);
  route_key(SDL_SCANCODE_V, true);
  ASSERT_TRUE(app_->ctrl_v_held);
  auto show = [&](bool active) {
    std::lock_guard lock(clip_->status_mutex);
    clip_->status = clipfiles::ClipTransferStatus{1 << 30, 0, 1, 7, active, true};
  };
  show(true);
  for (int i = 0; i < 30; ++i) {
    clock_.advance(2s);
    app_->supervise_session_late();
  }
  EXPECT_TRUE(app_->ctrl_v_held) << "let go while the push moved";
  show(false);  // the push has ended; the FilesReady wait runs
  clock_.advance(kHeldPasteLimit - 1ms);
  app_->supervise_session_late();
  EXPECT_TRUE(app_->ctrl_v_held);
  clock_.advance(1ms);
  app_->supervise_session_late();
  EXPECT_FALSE(app_->ctrl_v_held);
}

// Control switched off: the remote PC first gets a release of every key and button it has down
// (a Ctrl a paste typed while the operator held Ctrl among them), then nothing more.
TEST_F(Supervision, ControlSwitchedOffLetsGoOfWhatTheRemotePcHasDownThenSendsNothing) {
  app_->video_rect = {0, 0, 100, 100};
  app_->window_focused = true;
  app_->supervise_session_late();
  route_key(SDL_SCANCODE_LCTRL, true);
  route_key(SDL_SCANCODE_B, true);
  route_key(SDL_SCANCODE_B, false);
  forward_mouse_button(*app_, 1, true, 40, 60, false);
  forward_pointer_move(*app_, 50, 50, false);
  (void)sent();
  app_->ui.control_enabled = false;
  app_->supervise_session_late();
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_up(0xA2),
                                             InputEvent::mouse_up(1, 0.5f, 0.5f)}));
  route_key(SDL_SCANCODE_A, true);
  route_key(SDL_SCANCODE_LCTRL, false);
  forward_mouse_button(*app_, 1, false, 50, 50, false);
  app_->supervise_session_late();
  EXPECT_TRUE(sent().empty());

  // The files of a Ctrl+V came while Ctrl was still held: the paste pressed no Ctrl of its own,
  // the operator's is down at the remote PC and is let go with control.
  app_->ui.control_enabled = true;
  app_->ui.clipboard_shared = app_->ui.cap_clipboard = true;
  clip_->files_on_offer = true;
  app_->supervise_session_late();
  route_key(SDL_SCANCODE_LCTRL, true);
  route_key(SDL_SCANCODE_V, true);
  ASSERT_TRUE(app_->ctrl_v_held);
  clip_->remote_paste_count.store(1);
  app_->supervise_session_late();
  (void)sent();
  EXPECT_FALSE(key_down_at_remote(*app_, 0x11));
  EXPECT_TRUE(key_down_at_remote(*app_, 0xA2));
  app_->ui.control_enabled = false;
  app_->supervise_session_late();
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_up(0xA2)}));
  EXPECT_FALSE(key_down_at_remote(*app_, 0xA2));
}

// The session after a reconnection shares the clipboard as the one before it did: its clipboard
// thread is told (a copy made after the reconnection is offered).
TEST_F(Supervision, TheSessionAfterAReconnectionSharesTheClipboard) {
  app_->window_focused = true;
  app_->ui.clipboard_shared = app_->ui.cap_clipboard = true;
  app_->supervise_session_late();
  EXPECT_TRUE(handle_.clip_sharing_active->load());
  end_session(*app_);
  open_session();
  app_->ui.clipboard_shared = app_->ui.cap_clipboard = true;
  app_->supervise_session_late();
  EXPECT_TRUE(handle_.clip_sharing_active->load());
}

// A cancel on the transfer panel closes it at once for that transfer, also in the picture the
// next frame copies while the clipboard thread has not yet taken the cancel; the thread is told.
TEST_F(Supervision, APanelCancelClosesThePanelBeforeTheClipboardThreadAnswers) {
  {
    std::lock_guard lock(clip_->status_mutex);
    clip_->status = clipfiles::ClipTransferStatus{56, 0, 1, 7, true, true};
  }
  copy_clip_transfer_status(*app_);
  ASSERT_TRUE(gui::input_captured_by_overlay(app_->ui));
  cancel_clip_transfer(*app_, 7);
  EXPECT_EQ(clip_->cancel_gen.load(), 7u);
  EXPECT_FALSE(gui::input_captured_by_overlay(app_->ui));
  copy_clip_transfer_status(*app_);
  EXPECT_FALSE(gui::input_captured_by_overlay(app_->ui));
  // The thread ended it; the next transfer shows again, even one of the same generation.
  {
    std::lock_guard lock(clip_->status_mutex);
    clip_->status = clipfiles::ClipTransferStatus{};
  }
  copy_clip_transfer_status(*app_);
  {
    std::lock_guard lock(clip_->status_mutex);
    clip_->status = clipfiles::ClipTransferStatus{99, 0, 1, 7, true, false};
  }
  copy_clip_transfer_status(*app_);
  EXPECT_TRUE(gui::input_captured_by_overlay(app_->ui));
}

TEST_F(Supervision, ClipboardCellsAndHelperPasteRequests) {
  // Sharing follows the focus and the toggle.
  app_->window_focused = true;
  app_->supervise_session_late();
  EXPECT_TRUE(handle_.clip_sharing_active->load());
  app_->ui.clipboard_shared = false;
  app_->supervise_session_late();
  EXPECT_FALSE(handle_.clip_sharing_active->load());
  app_->ui.clipboard_shared = true;
  app_->supervise_session_late();
  app_->window_focused = false;
  app_->supervise_session_late();
  EXPECT_FALSE(handle_.clip_sharing_active->load());
  EXPECT_FALSE(app_->clipboard_sharing);

  // The helper watches other programs only for remote files on our clipboard.
  EXPECT_FALSE(app_->helper_paste_watch->load());
  clip_->files_on_offer.store(true);
  clip_->remote_owns_clipboard.store(true);
  app_->supervise_session_late();
  EXPECT_TRUE(app_->helper_paste_watch->load());
  app_->ui.cap_clipboard = false;  // a phone
  app_->supervise_session_late();
  EXPECT_FALSE(app_->helper_paste_watch->load());

  // The helper's request becomes the clipboard thread's; its answer types Ctrl+V here.
  app_->helper_paste_request->store(true);
  app_->supervise_session_late();
  EXPECT_FALSE(app_->helper_paste_request->load());
  EXPECT_TRUE(clip_->paste_local_request.load());
  clip_->local_paste_count.store(3);
  app_->supervise_session_late();
  app_->supervise_session_late();
  EXPECT_EQ(injector_->count(), 1);

  // A notice becomes a toast once.
  {
    std::lock_guard lock(clip_->notice_mutex);
    clip_->notice = "클립보드 알림";
  }
  app_->supervise_session_late();
  EXPECT_EQ(app_->ui.toast.text, "클립보드 알림");
  EXPECT_FALSE(clip_->notice.has_value());

  // Without a session nothing is watched.
  app_->ui.cap_clipboard = true;
  app_->supervise_session_late();
  EXPECT_TRUE(app_->helper_paste_watch->load());
  app_->session.reset();
  app_->supervise_session_late();
  EXPECT_FALSE(app_->helper_paste_watch->load());
}

// The debug switch is read once per process: the scenario runs in a fresh process of this
// test program, with debug logging on and a private temporary folder of its own.
TEST_F(Supervision, ConnectionLogScenario) {
  if (!std::getenv("QUONVEL_TEST_SCENARIO"))
    GTEST_SKIP() << "run by ConnectionLogHoldsOnlyTheLastLine";
  app_->device_session = true;
  app_->reconnect_device = "PC-1";
  receive();
  early();
  clock_.advance(20s);
  early();
  EXPECT_TRUE(app_->reconnect_deadline.has_value());
}

TEST_F(Supervision, ConnectionLogHoldsOnlyTheLastLine) {
  base::testing::TempDir runtime;
  const std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime.path().string();
  std::array<char*, 4> env{const_cast<char*>("QUONVEL_DEBUG_LOG=1"),
                           const_cast<char*>("QUONVEL_TEST_SCENARIO=1"),
                           const_cast<char*>(runtime_env.c_str()), nullptr};
  std::array<char*, 3> argv{const_cast<char*>("/proc/self/exe"),
                            const_cast<char*>("--gtest_filter=Supervision.ConnectionLogScenario"),
                            nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(runtime.path() / "quonvel" / "quonvel_viewer_connect.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "끊김 → self-remote 자동 재연결 시작(최대 90초)");
}

}  // namespace
}  // namespace quonvel::viewer::app
