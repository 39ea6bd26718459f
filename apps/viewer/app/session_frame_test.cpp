// The session frame on a headless App: a fake window, a frame host without a GPU and a session
// handle made of plain channels and cells, so every step's effect can be read back.

#include "viewer/app/session_frame.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "protocol/control_msg.h"
#include "protocol/input_msg.h"
#include "viewer/app/app.h"
#include "viewer/app/frame_requests.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/testing/headless_frame_host.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/file_pane.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using protocol::InputEvent;
namespace pl = pipeline;

template <typename T>
std::vector<T> drain(base::Receiver<T>& rx) {
  std::vector<T> out;
  while (auto r = rx.try_recv().value) out.push_back(std::move(*r));
  return out;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SessionFrame : public ::testing::Test {
 protected:
  SessionFrame() {
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, AppConfig{"127.0.0.1", 9443, 9444});
    app_->window = window_;
    app_->frame_host = host_;
    app_->first_redraw_done = true;
    app_->window_focused = true;
    app_->screen = ScreenState::Session{};
    app_->frame_memo.session_ui = [this](gui::UiState& ui) {
      gui::begin_ui_pass(ui);
      if (overlay_) overlay_(ui);
    };

    auto input = base::make_channel<InputEvent>();
    auto chat = base::make_channel<std::string>();
    auto messages = base::make_channel<pl::AppMessage>();
    auto files = base::make_channel<filexfer::FileCmd>();
    auto file_msgs = base::make_channel<protocol::FileMsg>();
    input_rx_ = std::move(input.receiver);
    chat_rx_ = std::move(chat.receiver);
    message_rx_ = std::move(messages.receiver);
    file_rx_ = std::move(files.receiver);
    pl::SessionHandle h{std::move(input.sender),
                        std::move(chat.sender),
                        std::move(messages.sender),
                        std::make_shared<pl::Locked<std::vector<std::string>>>(),
                        std::move(files.sender),
                        std::move(file_msgs.sender),
                        std::make_shared<filexfer::FileTransferState>()};
    h.bitrate_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    h.fps_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    h.sas_request = std::make_shared<std::atomic<bool>>(false);
    h.end_request = std::make_shared<std::atomic<bool>>(false);
    h.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
    h.clip_shared = std::make_shared<clipfiles::ClipShared>();
    h.monitor_request = std::make_shared<std::atomic<std::int32_t>>(-1);
    h.thumbnail_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    h.audio_request = std::make_shared<std::atomic<std::int8_t>>(-1);
    h.gaming_request = std::make_shared<std::atomic<std::int8_t>>(-1);
    h.curtain_request = std::make_shared<pl::Locked<pl::CurtainRequest>>();
    ConnectedSession s;
    s.handle = std::move(h);
    s.view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
    app_->session = std::move(s);
    set_view([](pl::SessionViewState& v) {
      v.width = 1920;
      v.height = 1080;
    });
  }
  ~SessionFrame() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  template <typename Fn>
  void set_view(Fn fn) {
    app_->session->view->with([&](pl::SessionViewState& v) {
      fn(v);
      ++v.change_counter;
    });
  }
  void frame() { app_->redraw_frame(); }
  std::vector<InputEvent> moves() {
    std::vector<InputEvent> out;
    for (const auto& e : drain(input_rx_)) {
      if (e.tag == static_cast<std::uint8_t>(protocol::InputEventTag::MouseMove)) out.push_back(e);
    }
    return out;
  }

  base::testing::TempDir dir_;
  base::testing::FakeClock clock_;
  std::shared_ptr<testing::FakeAppWindow> window_ = std::make_shared<testing::FakeAppWindow>();
  std::shared_ptr<testing::HeadlessFrameHost> host_ =
      std::make_shared<testing::HeadlessFrameHost>();
  std::unique_ptr<App> app_;
  std::function<void(gui::UiState&)> overlay_;
  base::Receiver<InputEvent> input_rx_;
  base::Receiver<std::string> chat_rx_;
  base::Receiver<pl::AppMessage> message_rx_;
  base::Receiver<filexfer::FileCmd> file_rx_;
};

TEST_F(SessionFrame, DrawsThePictureInTheLaidOutRectangle) {
  set_view([](pl::SessionViewState& v) {
    v.frame = std::make_shared<codec::DecodedFrame>(
        codec::DecodedFrame{std::vector<std::uint8_t>(1920 * 1080 * 3 / 2, 16), 1920, 1080});
  });
  window_->rect = {0, 0, 1000, 600};
  frame();
  frame();
  ASSERT_EQ(host_->session_draws.size(), 2u);
  const auto& first = host_->session_draws[0];
  EXPECT_EQ(first.geom.x, 6u);
  EXPECT_EQ(first.geom.y, 44u);
  EXPECT_EQ(first.geom.w, 988u);
  EXPECT_EQ(first.geom.h, 556u);
  EXPECT_TRUE(first.new_frame);
  EXPECT_EQ(first.frame_bytes, std::optional<std::size_t>(1920 * 1080 * 3 / 2));
  EXPECT_TRUE(first.gui);
  // The picture is copied only when the counter moved.
  EXPECT_FALSE(host_->session_draws[1].new_frame);
  EXPECT_FALSE(host_->session_draws[1].frame_bytes);
  // The overlay learns where the picture lies from the previous frame's rectangle.
  ASSERT_TRUE(app_->ui.video_rect);
  EXPECT_EQ(*app_->ui.video_rect, (gui::Rect{6, 44, 994, 600}));
  EXPECT_EQ(app_->frame_size, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
}

// Frames drawn for new pictures while a text field has the keyboard tell the input method where
// the caret is only when it moved (once a frame it would reach the input method's process at the
// picture rate, in the middle of a composition).
TEST_F(SessionFrame, TheCaretReachesTheInputMethodOnlyWhenItMoves) {
  host_->ime_area = gui::Rect{120, 300, 121, 316};
  for (int i = 0; i < 3; ++i) {
    set_view([](pl::SessionViewState&) {});  // a new picture
    frame();
  }
  ASSERT_EQ(window_->text_input_rects.size(), 1u);
  EXPECT_EQ(window_->text_input_rects[0], (WindowRect{120, 300, 1, 16}));
  host_->ime_area = gui::Rect{128, 300, 129, 316};  // a character typed
  frame();
  frame();
  ASSERT_EQ(window_->text_input_rects.size(), 2u);
  EXPECT_EQ(window_->text_input_rects[1], (WindowRect{128, 300, 1, 16}));
}

// A part the overlay paints opaque reaches the renderer in whole pixels; none without one.
TEST_F(SessionFrame, TheOverlaysOpaqueCoverReachesTheRenderer) {
  overlay_ = [](gui::UiState& ui) { ui.opaque_cover = gui::Rect{60.5f, 80, 700, 500.5f}; };
  frame();
  ASSERT_EQ(host_->session_draws.size(), 1u);
  EXPECT_EQ(host_->session_draws[0].covered, (gpu::PixelRect{61, 80, 700, 500}));
  overlay_ = nullptr;
  frame();
  EXPECT_FALSE(host_->session_draws[1].covered);
}

// A picture still in the decoder's planar frame reaches the renderer as its planes.
TEST_F(SessionFrame, PlanarPictureIsDrawnFromItsPlanes) {
  const std::vector<std::uint8_t> y(72 * 40, 16), u(40 * 20, 128), v(40 * 20, 128);
  codec::DecodedFrame planar{{}, 64, 40, codec::PicturePlanes{}};
  planar.planes->data[0] = y.data();
  planar.planes->data[1] = u.data();
  planar.planes->data[2] = v.data();
  planar.planes->stride[0] = 72;
  planar.planes->stride[1] = planar.planes->stride[2] = 40;
  set_view([&](pl::SessionViewState& v) {
    v.width = 64;
    v.height = 40;
    v.frame = std::make_shared<codec::DecodedFrame>(planar);
  });
  frame();
  ASSERT_EQ(host_->session_draws.size(), 1u);
  const auto& draw = host_->session_draws[0];
  EXPECT_TRUE(draw.new_frame);
  EXPECT_FALSE(draw.frame_bytes);
  ASSERT_TRUE(draw.frame_planes);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(draw.frame_planes->data[i], planar.planes->data[i]) << "plane " << i;
    EXPECT_EQ(draw.frame_planes->stride[i], planar.planes->stride[i]) << "plane " << i;
  }
}

TEST_F(SessionFrame, NoSessionDrawsNothing) {
  app_->session.reset();
  frame();
  EXPECT_EQ(host_->passes, 0);
  EXPECT_TRUE(host_->session_draws.empty());
}

TEST_F(SessionFrame, PointerFromTheOverlayOntoThePictureSendsOneMove) {
  overlay_ = [](gui::UiState& ui) { ui.ui_rects.push_back(gui::Rect{0, 0, 1100, 44}); };
  frame();  // lays out the picture and learns the overlay's rectangles
  app_->cursor_pos = {50, 20};
  frame();
  EXPECT_TRUE(app_->pointer_over_ui_last);
  EXPECT_TRUE(moves().empty());
  app_->cursor_pos = {550, 382};  // the picture's centre
  frame();
  frame();
  auto sent = moves();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NEAR(sent[0].x(), 0.5f, 0.002f);
  EXPECT_NEAR(sent[0].y(), 0.5f, 0.002f);
  EXPECT_FALSE(app_->pointer_over_ui_last);
}

TEST_F(SessionFrame, LocalCursorGivesWayToTheDrawnOneAfterASecondWithoutInput) {
  set_view([](pl::SessionViewState& v) {
    v.cursor_visible = true;
    v.cursor_shape = 1;
    v.cursor_x = 0.25f;
    v.cursor_y = 0.75f;
  });
  app_->last_input_at = clock_.steady_now();
  frame();
  EXPECT_TRUE(window_->cursor_visible);
  EXPECT_EQ(window_->cursor_shapes, std::vector<std::uint8_t>{1});  // follows the remote shape
  EXPECT_FALSE(host_->session_draws.back().cursor.draw);
  clock_.advance(999ms);
  frame();
  EXPECT_TRUE(window_->cursor_visible);
  clock_.advance(1ms);
  frame();
  EXPECT_FALSE(window_->cursor_visible);
  EXPECT_TRUE(app_->cursor_hidden);
  const auto& c = host_->session_draws.back().cursor;
  EXPECT_TRUE(c.draw);
  EXPECT_EQ(c.shape, 1);
  EXPECT_FLOAT_EQ(c.x, 0.25f);
  EXPECT_FLOAT_EQ(c.y, 0.75f);
  // Input again: the local pointer is back, the icon set once only.
  app_->last_input_at = clock_.steady_now();
  frame();
  EXPECT_TRUE(window_->cursor_visible);
  EXPECT_EQ(window_->cursor_shapes, std::vector<std::uint8_t>{1});
}

TEST_F(SessionFrame, ChatFromTheCustomerOpensThePanelAndFlashesAnUnfocusedWindow) {
  app_->session->handle.chat_inbox->set({"안녕하세요"});
  frame();
  EXPECT_EQ(window_->flashes, 0);
  ASSERT_EQ(app_->ui.chat_messages.size(), 1u);
  EXPECT_EQ(app_->ui.chat_messages[0].text, "고객: 안녕하세요");
  EXPECT_TRUE(app_->ui.chat_open);
  EXPECT_FLOAT_EQ(app_->ui.chat_flash, 1.0f);
  app_->window_focused = false;
  app_->session->handle.chat_inbox->set({"a", "b"});
  frame();
  EXPECT_EQ(window_->flashes, 1);
  EXPECT_EQ(app_->ui.chat_messages.size(), 3u);
  frame();  // nothing new: no flash
  EXPECT_EQ(window_->flashes, 1);
}

// What the PC sends is bounded where the chat keeps it: of a flood only the newest lines stay,
// and of a 1 MiB text only its start, with the rest counted.
TEST_F(SessionFrame, ChatFromThePcIsKeptBounded) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 100'000; ++i) texts.push_back("줄 " + std::to_string(i));
  texts.push_back(std::string(1 << 20, 'x'));
  app_->session->handle.chat_inbox->set(texts);
  frame();
  const auto& lines = app_->ui.chat_messages;
  ASSERT_EQ(lines.size(), gui::kChatLinesKept);
  EXPECT_EQ(lines[lines.size() - 2].text, "고객: 줄 100000");
  const std::string prefix = "고객: ";
  EXPECT_EQ(lines.back().text, prefix + std::string(gui::kChatLineKept - prefix.size(), 'x'));
  EXPECT_EQ(lines.back().left, (std::size_t{1} << 20) - (gui::kChatLineKept - prefix.size()));
}

TEST_F(SessionFrame, PhoneAndChatTextRules) {
  auto& edit = *(app_->chat_edit = std::make_shared<gui::ChatEdit>());
  // A phone: typed on the remote side, line breaks as spaces, Enter after it when asked.
  set_view([](pl::SessionViewState& v) { v.peer_kind = 1; });
  app_->ui.phone_enter_after = true;
  overlay_ = [](gui::UiState& ui) { ui.phone_input_open = ui.phone_input_open; };
  frame();
  app_->ui.phone_input_open = true;
  edit.text = "a\r\nb";
  edit.send_flag = true;
  frame();
  auto sent = drain(message_rx_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (pl::AppMessage{1, protocol::encode_text_input("a  b")}));
  EXPECT_EQ(sent[1], (pl::AppMessage{1, protocol::encode_input_event(InputEvent::key_down(13))}));
  EXPECT_EQ(sent[2], (pl::AppMessage{1, protocol::encode_input_event(InputEvent::key_up(13))}));
  EXPECT_FALSE(app_->ui.phone_input_open);
  EXPECT_TRUE(drain(chat_rx_).empty());

  // A PC: chat, one space for the line feed, and the operator's own line in the log.
  set_view([](pl::SessionViewState& v) { v.peer_kind = 0; });
  edit.text = "a\nb";
  edit.send_flag = true;
  frame();
  EXPECT_EQ(drain(chat_rx_), std::vector<std::string>{"a b"});
  EXPECT_EQ(app_->ui.chat_messages.back().text, "나: a b");
  EXPECT_TRUE(drain(message_rx_).empty());
}

TEST_F(SessionFrame, PeerStatesAndTheirNotices) {
  set_view([](pl::SessionViewState& v) {
    v.peer_kind = 1;
    v.share_paused = true;
  });
  frame();
  EXPECT_TRUE(app_->ui.phone_mode);
  EXPECT_EQ(app_->ui.toast.text, std::string(kPhoneHelpToast));
  app_->ui.toast.text.reset();
  frame();
  EXPECT_FALSE(app_->ui.toast.text);  // once only
  set_view([](pl::SessionViewState& v) { v.share_paused = false; });
  frame();
  EXPECT_EQ(app_->ui.toast.text,
            std::optional<std::string>("고객이 화면 공유를 다시 시작했습니다."));
  app_->ui.toast.text.reset();
  frame();
  EXPECT_FALSE(app_->ui.toast.text);

  // Slow capture: a 15-second notice on the way in, a toast on the way out.
  set_view([](pl::SessionViewState& v) {
    v.capture_slow = true;
    v.capture_slow_bytes = {7, 60};
  });
  frame();
  EXPECT_TRUE(app_->ui.display_throttled);
  EXPECT_EQ(app_->ui.throttle_fps, 7);
  EXPECT_EQ(app_->ui.throttle_notice_until, clock_.steady_now() + 15s);
  set_view([](pl::SessionViewState& v) { v.capture_slow = false; });
  frame();
  EXPECT_FALSE(app_->ui.throttle_notice_until);
  EXPECT_EQ(app_->ui.toast.text,
            std::optional<std::string>("원격 PC 화면 갱신이 정상으로 돌아왔습니다."));

  // A Linux PC has no curtain: a curtain switched on goes off with the flag.
  app_->ui.curtain_enabled = true;
  set_view([](pl::SessionViewState& v) { v.peer_kind = 2; });
  frame();
  EXPECT_FALSE(app_->ui.cap_curtain);
  EXPECT_FALSE(app_->ui.curtain_enabled);
  EXPECT_FALSE(app_->ui.phone_mode);
}

TEST_F(SessionFrame, ADecoderFailureIsToldOnceAndTakenDownWhenPicturesCome) {
  const std::string reason = "decoder ProcessInput: Invalid data found when processing input";
  const std::string shown = "⚠ " + reason;
  set_view([&](pl::SessionViewState& v) { v.decoder_error = reason; });
  frame();
  EXPECT_EQ(app_->ui.toast.text, shown);
  EXPECT_EQ(app_->ui.toast.expires, clock_.steady_now() + gui::kToastLongDuration);
  // Once per failure: a toast dismissed meanwhile does not come back while it lasts.
  app_->ui.toast.text.reset();
  set_view([](pl::SessionViewState&) {});
  frame();
  EXPECT_FALSE(app_->ui.toast.text);
  // Pictures again: the notice goes; another toast shown meanwhile stays.
  for (bool other_toast : {false, true}) {
    SCOPED_TRACE(other_toast ? "another toast" : "the failure's toast");
    set_view([](pl::SessionViewState& v) { v.decoder_error.clear(); });
    frame();
    set_view([&](pl::SessionViewState& v) { v.decoder_error = reason; });
    frame();
    EXPECT_EQ(app_->ui.toast.text, shown);
    if (other_toast) gui::show_toast_str(app_->ui, "알림", clock_.steady_now());
    set_view([](pl::SessionViewState& v) { v.decoder_error.clear(); });
    frame();
    EXPECT_EQ(app_->ui.toast.text, other_toast ? std::optional<std::string>("알림") : std::nullopt);
  }
}

TEST_F(SessionFrame, AThrowingOverlayCostsOneFrame) {
  int calls = 0;
  overlay_ = [&](gui::UiState&) {
    if (++calls == 1) throw std::runtime_error("overlay broke");
  };
  ::testing::internal::CaptureStderr();
  frame();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("render 패닉 — 한 프레임 건너뜀(자세한 내용은 temp/quonvel_viewer_panic.txt)"),
            std::string::npos);
  EXPECT_NE(read_all(base::private_temp_dir() / "quonvel_viewer_panic.txt").find("overlay broke"),
            std::string::npos);
  EXPECT_EQ(host_->abandoned, 1);
  EXPECT_TRUE(host_->session_draws.empty());
  frame();
  EXPECT_EQ(host_->session_draws.size(), 1u);
  EXPECT_TRUE(host_->session_draws[0].gui);
}

TEST_F(SessionFrame, FirstFramePlacesTheWindowOnEightTenthsOfTheScreen) {
  app_->first_redraw_done = false;
  window_->screen = std::pair{1920, 1080};
  frame();
  EXPECT_EQ(window_->placed, (std::vector<WindowRect>{{192, 108, 1536, 864}}));
  EXPECT_EQ(window_->shows, 1);
  EXPECT_EQ(window_->raises, 1);
  frame();
  EXPECT_EQ(window_->placed.size(), 1u);
}

TEST_F(SessionFrame, SessionRequestCells) {
  frame();
  drain(input_rx_);
  // Ctrl+Alt+Del twice before the input thread polls: one stored request.
  ::testing::internal::CaptureStderr();
  overlay_ = [](gui::UiState& ui) { ui.action_request = 1; };
  frame();
  frame();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("sas_req set"), std::string::npos);
  EXPECT_TRUE(app_->session->handle.sas_request->exchange(false));
  // Each press woke the input thread, which sends what it finds at once.
  EXPECT_EQ(drain(input_rx_), std::vector<InputEvent>(2, InputEvent::wake()));
  // Phone navigation key: a MobileNavKey control message.
  overlay_ = [](gui::UiState& ui) {
    ui.action_request = 5;
    ui.phone_key = 1;
  };
  frame();
  EXPECT_EQ(drain(message_rx_),
            (std::vector<pl::AppMessage>{
                {3, protocol::encode_control_msg(protocol::ControlMsg::MobileNavKey{1})}}));

  overlay_ = [](gui::UiState& ui) {
    ui.bitrate_request = 2'000'000;
    ui.fps_request = 30;
    ui.sound_request = false;
    ui.thumbs_wanted = true;
    ui.curtain_request = gui::CurtainRequest{true, "잠시만요"};
    ui.clip_cancel_request = 9;
    ui.remote_pane.cmds.push_back(filexfer::FileCmd{filexfer::FileCmd::ShowDrives{}});
  };
  frame();
  overlay_ = nullptr;
  auto& h = app_->session->handle;
  EXPECT_EQ(h.bitrate_request->load(), 2'000'000u);
  EXPECT_EQ(h.fps_request->load(), 30u);
  EXPECT_EQ(h.audio_request->load(), 0);
  EXPECT_EQ(h.thumbnail_request->load(), 280u);
  EXPECT_EQ(h.clip_shared->cancel_gen.load(), 9u);
  auto curtain = h.curtain_request->copy();
  EXPECT_EQ(curtain.enabled, 1);
  EXPECT_EQ(curtain.notice, std::optional<std::string>("잠시만요"));
  EXPECT_EQ(drain(file_rx_).size(), 1u);
  // Each stored request wakes the input thread, so it goes out at once: bit rate, sound, frame
  // rate, curtain and thumbnails.
  EXPECT_EQ(drain(input_rx_), std::vector<InputEvent>(5, InputEvent::wake()));
}

// Clipboard sharing switched back on in a pass (the toolbar's switch, control mode) wakes the
// clipboard thread once, as the focus's return does: it sleeps until something happens, and
// what was copied while sharing was off goes at its next look. A pass that leaves sharing as it
// was wakes nothing.
TEST_F(SessionFrame, SharingSwitchedBackOnWakesTheClipboardThread) {
  auto& h = app_->session->handle;
  int wakes = 0;
  h.clip_shared->set_thread_wake([&] { ++wakes; });
  frame();
  ASSERT_TRUE(h.clip_sharing_active->load());
  struct Case {
    const char* what;
    bool gui::UiState::*flag;
  };
  for (const Case& c : {Case{"the toolbar's switch", &gui::UiState::clipboard_shared},
                        Case{"control mode", &gui::UiState::control_enabled}}) {
    SCOPED_TRACE(c.what);
    overlay_ = [&](gui::UiState& ui) { ui.*c.flag = false; };
    frame();
    overlay_ = nullptr;
    frame();
    EXPECT_FALSE(h.clip_sharing_active->load());
    wakes = 0;
    overlay_ = [&](gui::UiState& ui) { ui.*c.flag = true; };
    frame();
    overlay_ = nullptr;
    EXPECT_TRUE(h.clip_sharing_active->load());
    EXPECT_EQ(wakes, 1) << "the thread was not told";
    frame();
    EXPECT_EQ(wakes, 1);
  }
  h.clip_shared->set_thread_wake(nullptr);
}

TEST_F(SessionFrame, OneToOneViewOpensOnThePointerAndIsRemembered) {
  window_->rect = {0, 0, 1000, 600};
  frame();
  app_->pointer_video = {0.5f, 0.5f};
  overlay_ = [](gui::UiState& ui) { ui.view_mode_request = true; };
  frame();
  EXPECT_EQ(app_->view_mode, ViewMode::Original);
  EXPECT_EQ(app_->pan, (std::pair<float, float>{460, 262}));  // the picture's centre shows
  EXPECT_EQ(read_all(dir_.path() / "quonvel" / "display.cfg"), "view_mode=original\n");
  overlay_ = nullptr;
  frame();
  EXPECT_TRUE(app_->ui.view_original);  // the interface's chip follows the mode
  // Back to fit, then 1:1 again from the top-left corner: clamped to (0, 0).
  overlay_ = [](gui::UiState& ui) { ui.view_mode_request = false; };
  frame();
  EXPECT_EQ(app_->pan, (std::pair<float, float>{0, 0}));
  EXPECT_EQ(read_all(dir_.path() / "quonvel" / "display.cfg"), "view_mode=fit\n");
  app_->pointer_video = {0, 0};
  overlay_ = [](gui::UiState& ui) { ui.view_mode_request = true; };
  frame();
  EXPECT_EQ(app_->pan, (std::pair<float, float>{0, 0}));
}

TEST_F(SessionFrame, MonitorSwitchBridge) {
  overlay_ = [](gui::UiState& ui) { ui.monitor_switch_request = 2; };
  frame();
  overlay_ = nullptr;
  EXPECT_EQ(app_->session->handle.monitor_request->load(), 2);
  EXPECT_EQ(drain(input_rx_), std::vector<InputEvent>{InputEvent::wake()});
  ASSERT_TRUE(app_->bridge_started_at);
  clock_.advance(25ms);
  frame();
  ASSERT_TRUE(app_->ui.switch_bridge);
  EXPECT_EQ(app_->ui.switch_bridge->index, 2);
  EXPECT_FLOAT_EQ(app_->ui.switch_bridge->opacity, 0.5f);  // rising over 50 ms
  // A key frame alone within 40 ms does not end it.
  set_view([](pl::SessionViewState& v) { v.keyframe_count = 1; });
  frame();
  EXPECT_TRUE(app_->bridge_started_at);
  clock_.advance(20ms);
  set_view([](pl::SessionViewState& v) { v.width = 1280; });
  frame();
  EXPECT_FALSE(app_->bridge_started_at);
  ASSERT_TRUE(app_->ui.switch_bridge);
  EXPECT_FLOAT_EQ(app_->ui.switch_bridge->opacity, 1.0f);
  clock_.advance(50ms);
  frame();
  EXPECT_FLOAT_EQ(app_->ui.switch_bridge->opacity, 0.5f);  // falling over 100 ms
  clock_.advance(50ms);
  frame();
  EXPECT_FALSE(app_->ui.switch_bridge);

  // Without a key frame it ends after 2.5 s.
  start_switch_bridge(*app_, 1);
  clock_.advance(2499ms);
  frame();
  EXPECT_TRUE(app_->bridge_started_at);
  clock_.advance(1ms);
  frame();
  EXPECT_FALSE(app_->bridge_started_at);
}

TEST_F(SessionFrame, FileManagerStateIsCopiedWhenItChanged) {
  auto& state = *app_->session->handle.file_state;
  auto publish = [&](auto fn) {
    std::lock_guard lock(state.mutex);
    fn(state);
  };
  publish([](filexfer::FileTransferState& s) {
    s.remote_path = "C:\\Users";
    s.status = "목록 받음";
    s.progress_label = "보내는 중";
    s.progress = 0.5f;
    s.notice = "알림";
    s.change_counter = 1;
  });
  frame();
  EXPECT_EQ(app_->ui.remote_pane.path, "C:\\Users");
  EXPECT_EQ(app_->ui.transfer_status, "목록 받음");
  ASSERT_TRUE(app_->ui.transfer_progress);
  EXPECT_FLOAT_EQ(app_->ui.transfer_progress->fraction, 0.5f);
  EXPECT_EQ(app_->ui.toast.text, std::optional<std::string>("알림"));
  // The overlay's own text stays until the client's status changes.
  app_->ui.transfer_status = "화면이 쓴 상태";
  app_->ui.remote_pane.path = "C:\\";
  frame();
  EXPECT_EQ(app_->ui.transfer_status, "화면이 쓴 상태");
  EXPECT_EQ(app_->ui.remote_pane.path, "C:\\");
  publish([](filexfer::FileTransferState& s) { s.status = "새 상태"; });
  frame();
  EXPECT_EQ(app_->ui.transfer_status, "새 상태");
}

// The remote rows come with the folder they were listed from: a selection keeps only names
// still listed in that folder, goes with a listing of another folder, and picks nothing while
// the pane's folder is not the rows' folder.
TEST_F(SessionFrame, TheRemoteSelectionFollowsTheFolderOfTheRows) {
  auto& state = *app_->session->handle.file_state;
  auto& pane = app_->ui.remote_pane;
  auto publish = [&](std::string path, std::string listed, std::vector<std::string> names) {
    std::lock_guard lock(state.mutex);
    state.remote_path = std::move(path);
    state.listing_path = std::move(listed);
    state.listing.clear();
    for (auto& n : names) state.listing.push_back({std::move(n), 1, 0, false});
    ++state.change_counter;
  };
  publish("C:\\", "C:\\", {"a", "b"});
  frame();
  pane.selection = {"a", "b"};
  publish("C:\\", "C:\\", {"b", "c"});  // a went
  frame();
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"b"}));
  EXPECT_EQ(gui::pane_chosen_names(pane), (std::vector<std::string>{"b"}));
  publish("C:\\sub", "C:\\", {"b", "c"});  // C:\sub taken, its rows not yet in
  frame();
  EXPECT_EQ(pane.path, "C:\\sub");
  EXPECT_TRUE(gui::pane_chosen_names(pane).empty());
  publish("C:\\sub", "C:\\sub", {"b"});
  frame();
  EXPECT_TRUE(pane.selection.empty());
}

TEST_F(SessionFrame, PreviewFrameWithSampleData) {
  app_->preview_session = true;
  ::setenv("QUONVEL_VIEW_PREVIEW", "connected", 1);
  frame();
  ::unsetenv("QUONVEL_VIEW_PREVIEW");
  EXPECT_EQ(host_->gui_only_draws, 1);
  EXPECT_TRUE(host_->session_draws.empty());
  EXPECT_EQ(app_->ui.session_seconds, 503u);
  EXPECT_EQ(app_->ui.monitors.size(), 3u);
  EXPECT_EQ(app_->next_repaint_at, clock_.steady_now() + 200ms);
}

}  // namespace
}  // namespace quonvel::viewer::app
