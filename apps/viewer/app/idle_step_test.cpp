// The idle step on a headless App with a fake clock and a fake window.

#include "viewer/app/idle_step.h"

#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/key_map.h"
#include "viewer/app/testing/closed_port.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using Kind = WaitMode::Kind;
using protocol::InputEvent;

using testing::closed_port;

class IdleStep : public testing::HeadlessAppTest {
 protected:
  IdleStep() : HeadlessAppTest(AppConfig{"127.0.0.1", closed_port(), 9444}) {}

  Instant now() const { return clock_.steady_now(); }
  WaitMode turn() { return run_idle_step(*app_); }

  // Turns until `done` holds (worker threads run on real time), at most 20 s.
  template <typename Pred>
  bool turn_until(Pred done) {
    for (int i = 0; i < 2000; ++i) {
      turn();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(IdleStep, FirstTurnDrawsTheFirstFrameOnce) {
  EXPECT_FALSE(app_->first_redraw_done);
  turn();
  EXPECT_TRUE(app_->first_redraw_done);
  EXPECT_EQ(window_->shows, 1);
  turn();
  EXPECT_EQ(window_->shows, 1);
}

TEST_F(IdleStep, WakeUpTable) {
  struct Case {
    const char* name;
    ScreenState screen;
    bool overlay;
    std::optional<std::chrono::milliseconds> repaint_in;
    // 0 none, 1 login, 2 connect, 3 device list, 4 registered PC, 5 phone, 6 console refreshed
    int outstanding;
    bool alt_right_held;
    WaitMode::Kind kind;
    std::chrono::milliseconds until;  // from now, for WaitUntil
  };
  const Case cases[] = {
      {"overlay with a repaint time", ScreenState::Session{}, true, 300ms, 0, false,
       Kind::WaitUntil, 300ms},
      {"overlay without one: the 1 s session tick", ScreenState::Session{}, true, std::nullopt, 0,
       false, Kind::WaitUntil, 1000ms},
      // Without sign-in data the device list never starts; the sign-in refresh just did.
      {"overlay on the console without one", ScreenState::Console{}, true, std::nullopt, 0, false,
       Kind::WaitUntil, 5000ms},
      // The session screen sleeps until its repaint time; pictures and input wake it earlier.
      {"session with a repaint time", ScreenState::Session{}, false, 300ms, 0, false,
       Kind::WaitUntil, 300ms},
      {"session without one: the 1 s tick", ScreenState::Session{}, false, std::nullopt, 0, false,
       Kind::WaitUntil, 1000ms},
      {"session while a connection runs", ScreenState::Session{}, false, 300ms, 2, false,
       Kind::WaitUntil, 16ms},
      {"session while a reconnection is pending", ScreenState::Session{}, false, std::nullopt, 4,
       false, Kind::WaitUntil, 16ms},
      // The console's own requests wake the loop when their workers end: no polling for them.
      {"login outstanding", ScreenState::LoggingIn{}, false, 500ms, 1, false, Kind::WaitUntil,
       500ms},
      {"connection outstanding", ScreenState::Waiting{}, false, std::nullopt, 2, false,
       Kind::WaitUntil, 16ms},
      {"device list outstanding", ScreenState::Login{}, false, std::nullopt, 3, false, Kind::Wait,
       0ms},
      {"registered PC reconnection", ScreenState::Waiting{}, false, std::nullopt, 4, false,
       Kind::WaitUntil, 16ms},
      {"phone reconnection", ScreenState::Waiting{}, false, std::nullopt, 5, false, Kind::WaitUntil,
       16ms},
      {"idle with a repaint time", ScreenState::Login{}, false, 500ms, 0, false, Kind::WaitUntil,
       500ms},
      {"idle", ScreenState::Login{}, false, std::nullopt, 0, false, Kind::Wait, 0ms},
      // Refreshed a second ago: the device list is due in 2 s, the sign-in refresh in 4 s.
      {"console waits for its next refresh", ScreenState::Console{}, false, std::nullopt, 6, false,
       Kind::WaitUntil, 2000ms},
      {"console repaint before the refresh", ScreenState::Console{}, false, 500ms, 6, false,
       Kind::WaitUntil, 500ms},
      {"right-Alt over a session", ScreenState::Session{}, false, std::nullopt, 0, true,
       Kind::WaitUntil, 25ms},
      {"right-Alt over an overlay", ScreenState::Session{}, true, 300ms, 0, true, Kind::WaitUntil,
       25ms},
      {"right-Alt over an outstanding request", ScreenState::LoggingIn{}, false, std::nullopt, 1,
       true, Kind::WaitUntil, 25ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_unique<App>(clock_, AppConfig{});
    app_->window = window_;
    app_->first_redraw_done = true;
    app_->screen = c.screen;
    app_->ui.settings_open = c.overlay;
    if (c.repaint_in) app_->next_repaint_at = now() + *c.repaint_in;
    auto login = base::make_channel<LoginEvent>();
    auto connect = base::make_channel<ConnectEvent>();
    auto devices = base::make_channel<std::vector<client_core::DeviceEntry>>();
    if (c.outstanding == 1) app_->login_rx = std::move(login.receiver);
    if (c.outstanding == 2) app_->connect_rx = std::move(connect.receiver);
    if (c.outstanding == 3) app_->device_list_rx = std::move(devices.receiver);
    if (c.outstanding == 4) {
      app_->reconnect_deadline = now() + 90s;
      app_->reconnect_device = "PC-1";
      app_->connecting = true;  // an attempt runs: supervision starts no other
    }
    if (c.outstanding == 5) app_->mobile_reconnect_deadline = now() + 60s;
    if (c.outstanding == 6) {
      app_->device_list_requested_at = now() - 1s;
      app_->login_refreshed_at = now() - 1s;
    }
    if (c.alt_right_held) app_->deferred_alt_right_at = now();
    WaitMode mode = turn();
    EXPECT_EQ(mode.kind, c.kind);
    if (c.kind == Kind::WaitUntil) {
      EXPECT_EQ(mode.until, now() + c.until);
    }
  }
}

// A request the screen shows as busy redraws at every turn; the same request run unseen (the
// console's sign-in refresh, a code card that is not checking) wakes the loop but draws nothing.
TEST_F(IdleStep, OnlyAScreenThatShowsARequestRedrawsWhileItRuns) {
  struct Case {
    const char* name;
    ScreenState screen;
    bool otp_busy;
    bool connect;  // a connection rather than a sign-in is outstanding
    bool redraws;
  };
  const Case cases[] = {
      {"signing in", ScreenState::LoggingIn{}, false, false, true},
      {"connecting", ScreenState::Waiting{}, false, true, true},
      {"code being checked", ScreenState::OtpPrompt{}, true, false, true},
      {"code card, nothing checked", ScreenState::OtpPrompt{}, false, false, false},
      {"console's sign-in refresh", ScreenState::Console{}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_unique<App>(clock_, AppConfig{});
    app_->window = window_;
    app_->first_redraw_done = true;
    app_->screen = c.screen;
    app_->otp_busy = c.otp_busy;
    app_->device_list_requested_at = now();
    app_->login_refreshed_at = now();
    auto login = base::make_channel<LoginEvent>();
    auto connect = base::make_channel<ConnectEvent>();
    if (c.connect) {
      app_->connect_rx = std::move(connect.receiver);
    } else {
      app_->login_rx = std::move(login.receiver);
    }
    const int before = window_->redraw_requests;
    const WaitMode mode = turn();
    EXPECT_EQ(window_->redraw_requests > before, c.redraws);
    // A connection's news is looked for every 16 ms; a sign-in request's worker wakes the loop
    // when it ends, so the loop does not poll for it.
    const bool polls = mode.kind == Kind::WaitUntil && mode.until == now() + 16ms;
    EXPECT_EQ(polls, c.connect);
  }
}

TEST_F(IdleStep, HeldRightAltIsFlushedAfter25MsOrOnAnImeReport) {
  attach_session();
  // Right Alt is held, its press the remote PC's once the hold ends.
  app_->hands.key_pressed(SDL_SCANCODE_RALT, KeyRoute{.remote = true});
  app_->deferred_alt_right_at = now();
  app_->deferred_alt_right_ime_count = 4;
  app_->helper_ime->count = 4;
  clock_.advance(24ms);
  turn();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(app_->deferred_alt_right_at.has_value());
  // 25 ms without an IME report: the right Alt itself goes out.
  clock_.advance(1ms);
  turn();
  EXPECT_EQ(sent(), std::vector{InputEvent::key_down(kVkAltRight)});
  EXPECT_FALSE(app_->deferred_alt_right_at.has_value());
  EXPECT_TRUE(app_->alt_right_down());

  // An IME report before then: the reported key is tapped instead, at once.
  app_->hands.key_pressed(SDL_SCANCODE_RALT, KeyRoute{.remote = true});
  app_->deferred_alt_right_at = now();
  app_->helper_ime->vk = 0x15;
  app_->helper_ime->count.fetch_add(1, std::memory_order_release);
  turn();
  EXPECT_EQ(sent(), (std::vector{InputEvent::key_down(0x15), InputEvent::key_up(0x15)}));
  EXPECT_FALSE(app_->deferred_alt_right_at.has_value());
  EXPECT_FALSE(app_->alt_right_down());
}

TEST_F(IdleStep, ConsoleTimers) {
  app_->screen = ScreenState::Console{};
  app_->login_id = " user ";
  app_->password_used = "secret";
  app_->login_info = LoginInfo{"name", {}, std::nullopt, 7, 2};

  // A login request outstanding: no refresh. The device list is asked for on the first turn.
  auto login = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(login.receiver);
  Instant t0 = now();
  turn();
  EXPECT_EQ(app_->device_list_requested_at, t0);
  EXPECT_TRUE(app_->device_list_rx.has_value());
  EXPECT_FALSE(app_->login_refreshed_at.has_value());

  // The service is not there: the worker ends without a list and its receiver is dropped.
  ASSERT_TRUE(turn_until([&] { return !app_->device_list_rx; }));
  clock_.advance(2999ms);
  turn();
  EXPECT_EQ(app_->device_list_requested_at, t0);
  clock_.advance(1ms);
  turn();
  EXPECT_EQ(app_->device_list_requested_at, t0 + 3s);

  // Never while a list is outstanding.
  auto devices = base::make_channel<std::vector<client_core::DeviceEntry>>();
  app_->device_list_rx = std::move(devices.receiver);
  clock_.advance(10s);
  turn();
  EXPECT_EQ(app_->device_list_requested_at, t0 + 3s);

  // Once the login receiver has gone, the refresh starts, then every 5 s.
  login.sender.reset();
  Instant t1 = now();
  turn();  // drains the abandoned receiver
  turn();
  EXPECT_EQ(app_->login_refreshed_at, t1);
  ASSERT_TRUE(turn_until([&] { return !app_->login_rx; }));
  clock_.advance(4999ms);
  turn();
  EXPECT_EQ(app_->login_refreshed_at, t1);
  clock_.advance(1ms);
  turn();
  EXPECT_EQ(app_->login_refreshed_at, t1 + 5s);
  ASSERT_TRUE(turn_until([&] { return !app_->login_rx; }));
}

TEST_F(IdleStep, LoginValidation) {
  struct Case {
    const char* id;
    const char* password;
  } refused[] = {{" \t\u3000", "pw"}, {"user", ""}, {"", ""}};
  for (const auto& c : refused) {
    app_->login_id = c.id;
    app_->password = c.password;
    app_->login_requested = true;
    turn();
    EXPECT_FALSE(app_->login_requested);
    EXPECT_EQ(app_->screen,
              ScreenState(ScreenState::LoginMessage{"아이디와 비밀번호를 입력하세요."}));
    EXPECT_FALSE(app_->login_rx.has_value());
    EXPECT_FALSE(app_->login_busy);
  }

  // A second press while a login runs changes nothing.
  app_->screen = ScreenState::LoggingIn{};
  app_->login_busy = true;
  app_->login_id = "user";
  app_->password = "pw";
  app_->login_requested = true;
  turn();
  EXPECT_FALSE(app_->login_requested);
  EXPECT_FALSE(app_->login_rx.has_value());
  EXPECT_TRUE(app_->password_used.empty());
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::LoggingIn{}));

  // A support request without a login.
  app_->support_requested = true;
  turn();
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::LoginMessage{"로그인이 필요합니다."}));
  EXPECT_FALSE(app_->connecting);
}

TEST_F(IdleStep, ASupportRequestAfterARegisteredPcsSessionIsNoLongerThatPcs) {
  app_->login_info = LoginInfo{"name", {}, std::nullopt, 7, 2};
  app_->device_session = true;
  app_->reconnect_device = "PC-0001";
  app_->support_requested = true;
  turn();
  EXPECT_TRUE(app_->connecting);
  EXPECT_FALSE(app_->device_session);
  EXPECT_FALSE(app_->reconnect_device.has_value());
  ASSERT_TRUE(turn_until([&] { return !app_->connecting; }));  // the closed port fails it
}

TEST_F(IdleStep, EdgePan) {
  EXPECT_FLOAT_EQ(edge_pan_factor(40, 10, 0, 800), -0.75f);
  EXPECT_FLOAT_EQ(edge_pan_factor(40, 790, 0, 800), 0.75f);
  EXPECT_FLOAT_EQ(edge_pan_factor(40, 400, 0, 800), 0.0f);

  app_->first_redraw_done = true;
  attach_session();
  app_->screen = ScreenState::Session{};
  app_->view_mode = ViewMode::Original;
  app_->pointer_inside = true;
  window_->rect = {0, 0, 800, 644};  // 600 under the 44-pixel top bar
  app_->video_rect = {0, 44, 800, 600};
  app_->frame_size = {1600, 600};
  app_->cursor_pos = {10, 300};
  app_->pan = {100, 0};

  turn();  // arms the timer only
  Instant armed = now();
  EXPECT_EQ(app_->pan_timer, armed);
  EXPECT_FLOAT_EQ(app_->pan.first, 100);
  clock_.advance(7ms);
  turn();  // under 8 ms: nothing, the timer stays
  EXPECT_EQ(app_->pan_timer, armed);
  EXPECT_FLOAT_EQ(app_->pan.first, 100);
  clock_.advance(13ms);
  turn();  // 20 ms at 1,125 px/s
  EXPECT_FLOAT_EQ(app_->pan.first, 100 - 22.5f);
  EXPECT_FLOAT_EQ(app_->pan.second, 0);
  clock_.advance(200ms);
  turn();  // at most 50 ms a step
  EXPECT_FLOAT_EQ(app_->pan.first, 100 - 22.5f - 56.25f);
  // Each step moves the remote pointer with the picture.
  auto moves = sent();
  ASSERT_EQ(moves.size(), 2u);
  for (const InputEvent& e : moves) {
    EXPECT_EQ(e.tag, static_cast<std::uint8_t>(protocol::InputEventTag::MouseMove));
  }
  // Laid out again: the shown part follows the pan.
  EXPECT_EQ(app_->video_rect, (std::array<std::uint32_t, 4>{0, 44, 800, 600}));
  EXPECT_FLOAT_EQ(app_->uv_rect[0], 21.0f / 1600);
  clock_.advance(50ms);
  turn();
  EXPECT_FLOAT_EQ(app_->pan.first, 0);  // stops at 0
  clock_.advance(50ms);
  turn();
  EXPECT_FLOAT_EQ(app_->pan.first, 0);
  EXPECT_EQ(sent().size(), 1u);  // nothing sent once it stands

  // A picture narrower than the rectangle never pans sideways.
  app_->frame_size = {700, 600};
  app_->pan = {0, 0};
  turn();
  EXPECT_FALSE(app_->pan_timer.has_value());
  // The pointer leaving the rectangle unsets the timer too.
  app_->frame_size = {1600, 600};
  turn();
  EXPECT_TRUE(app_->pan_timer.has_value());
  app_->cursor_pos = {800, 300};
  turn();
  EXPECT_FALSE(app_->pan_timer.has_value());
}

// When an overlay stops taking input the modifiers are released, but for what the operator
// still holds: a Ctrl and a button pressed on the picture before the file manager opened stay
// down at the remote PC, and their own releases reach it later.
TEST_F(IdleStep, EndOfOverlayCaptureReleasesWhatTheRemoteSideHolds) {
  app_->first_redraw_done = true;
  attach_session();
  app_->screen = ScreenState::Session{};
  app_->video_rect = {0, 0, 1000, 500};
  auto route = [&](SDL_Event e) { handle_app_event(*app_, e, nullptr); };
  SDL_Event ctrl{};
  ctrl.type = SDL_KEYDOWN;
  ctrl.key.keysym.scancode = SDL_SCANCODE_LCTRL;
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_MIDDLE;
  press.button.x = 250;
  press.button.y = 250;
  route(ctrl);
  route(press);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA2),
                                             InputEvent::mouse_down(2, 0.25f, 0.5f)}));
  app_->ui.fm_open = true;
  turn();
  EXPECT_TRUE(app_->overlay_was_open);
  EXPECT_TRUE(app_->helper_keys_blocked->load());
  // The operator closes it with a click on its close button.
  SDL_Event close = press;
  close.button.button = SDL_BUTTON_LEFT;
  close.button.x = 900;
  close.button.y = 40;
  route(close);
  close.type = SDL_MOUSEBUTTONUP;
  route(close);
  app_->ui.fm_open = false;
  turn();
  // The eleven modifiers but the left Ctrl and the Ctrl it counts as; no button.
  std::vector<InputEvent> want;
  for (std::uint16_t vk : {0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C, 0x10, 0x12}) {
    want.push_back(InputEvent::key_up(vk));
  }
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(app_->buttons_down(), (std::array<bool, 3>{false, false, true}));
  EXPECT_TRUE(app_->ctrl_down());
  ctrl.type = SDL_KEYUP;
  press.type = SDL_MOUSEBUTTONUP;
  route(ctrl);
  route(press);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_up(0xA2),
                                             InputEvent::mouse_up(2, 0.25f, 0.5f)}));
  EXPECT_FALSE(app_->helper_keys_blocked->load());  // control is on and nothing captures
  // The pointer is the interface's for a moment, drawn at the display's pace all along.
  int blocked_turns = 0;
  while (app_->ui_block_countdown != 0 && blocked_turns < 100) {
    clock_.advance(16ms);
    int before = window_->redraw_requests;
    turn();
    EXPECT_GT(window_->redraw_requests, before);
    ++blocked_turns;
  }
  EXPECT_EQ(blocked_turns, 11);
  EXPECT_TRUE(sent().empty());  // released once
}

// The click block after the operator closed a window lasts a time (and the two turns whose
// events were made while the window still showed), not a count of passes: on a slow machine,
// where a pass takes half a second, a click made a second after the close reaches the remote PC.
TEST_F(IdleStep, AClosedWindowBlocksClicksForAMomentHoweverLongThePassesTake) {
  app_->first_redraw_done = true;
  attach_session();
  app_->screen = ScreenState::Session{};
  app_->video_rect = {0, 0, 1000, 500};
  auto route = [&](SDL_Event e) { handle_app_event(*app_, e, nullptr); };
  auto click = [&](int x, int y) {
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.x = x;
    b.button.y = y;
    route(b);
    b.type = SDL_MOUSEBUTTONUP;
    route(b);
  };
  struct Case {
    const char* name;
    std::chrono::milliseconds pass;  // the time one loop turn takes
    int blocked_turns;               // the turns whose clicks the interface takes
  };
  for (const Case& c :
       {Case{"60 Hz", 16ms, 11}, Case{"20 Hz", 50ms, 4}, Case{"a slow machine", 500ms, 2}}) {
    SCOPED_TRACE(c.name);
    // The file manager, closed with a click on its close button.
    app_->ui.fm_open = true;
    turn();
    click(900, 40);
    app_->ui.fm_open = false;
    clock_.advance(c.pass);
    turn();
    (void)sent();
    int blocked = 0;
    for (int i = 0; i < 20; ++i) {
      clock_.advance(c.pass);
      click(250, 250);  // the events read in this turn
      const bool reached = !sent().empty();
      turn();
      if (reached) break;
      ++blocked;
    }
    EXPECT_EQ(blocked, c.blocked_turns);
    EXPECT_EQ(app_->ui_block_countdown, 0u);
  }
}

// A transfer panel that goes away by itself (its files were ready) leaves the pointer the
// picture's at once: a click right after reaches the remote PC, also when the operator had
// clicked on the panel before without closing it. One the operator cancelled with a click keeps
// the pointer the interface's for a few passes.
TEST_F(IdleStep, APanelThatWentAwayByItselfBlocksNoClick) {
  app_->first_redraw_done = true;
  attach_session();
  app_->screen = ScreenState::Session{};
  app_->video_rect = {0, 0, 1000, 500};
  auto route = [&](SDL_Event e) { handle_app_event(*app_, e, nullptr); };
  auto click = [&](int x, int y) {
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.x = x;
    b.button.y = y;
    route(b);
    b.type = SDL_MOUSEBUTTONUP;
    route(b);
  };
  app_->ui_rects = {gui::Rect{400, 200, 600, 300}};  // the panel
  struct Case {
    const char* name;
    bool clicked_on_panel;
    bool cancelled;
  };
  for (const Case& c : {Case{"went away by itself", false, false},
                        Case{"clicked on, then went away by itself", true, false},
                        Case{"cancelled by a click", true, true}}) {
    SCOPED_TRACE(c.name);
    app_->ui.clip_transfer = gui::ClipTransferSnapshot{1000, 0, 1, 3, true, true};
    turn();
    if (c.clicked_on_panel) click(500, 250);
    // The cancel button's pass hides the panel before the clipboard thread has ended the push.
    if (c.cancelled) app_->clip_cancelled_gen = 3;
    app_->ui.clip_transfer.reset();
    turn();
    app_->clip_cancelled_gen.reset();
    (void)sent();
    click(250, 250);
    EXPECT_EQ(sent().size(), c.cancelled ? 0u : 2u);
    while (app_->ui_block_countdown != 0) {
      clock_.advance(16ms);
      turn();
    }
  }
}

TEST_F(IdleStep, WindowRequests) {
  app_->first_redraw_done = true;

  // Maximise in full screen restores the saved rectangle instead.
  app_->fullscreen = true;
  app_->ui.fullscreen = true;
  app_->saved_window_rect = WindowRect{5, 6, 700, 500};
  app_->toggle_maximize_requested = true;
  turn();
  EXPECT_FALSE(app_->fullscreen);
  EXPECT_FALSE(app_->ui.fullscreen);
  EXPECT_FALSE(app_->saved_window_rect.has_value());
  ASSERT_EQ(window_->placed.size(), 1u);
  EXPECT_EQ(window_->placed[0], (WindowRect{5, 6, 700, 500}));
  EXPECT_TRUE(window_->maximize_calls.empty());

  // Otherwise it toggles.
  app_->toggle_maximize_requested = true;
  turn();
  EXPECT_TRUE(app_->maximized);
  EXPECT_EQ(window_->maximize_calls, std::vector<bool>{true});

  // Dragging a maximised window restores it under the pointer first, centred at the width it had
  // before it was maximised (700, the rectangle placed above).
  window_->pointer = std::make_pair(500, 400);
  window_->rect = {0, 0, 1101, 720};
  app_->left_press_at = std::make_pair(480, 12);
  app_->window_move_requested = true;
  turn();
  EXPECT_FALSE(app_->maximized);
  EXPECT_EQ(window_->maximize_calls, (std::vector<bool>{true, false}));
  ASSERT_EQ(window_->moves.size(), 1u);
  EXPECT_EQ(window_->moves[0], std::make_pair(500 - 350, 400 - 22));
  EXPECT_EQ(window_->move_drags, 1);
  EXPECT_EQ(window_->move_drag_held_at, std::nullopt) << "the restored window is under the pointer";

  // A maximise asked for that the window system never carried out (no window manager): the drag
  // leaves the window where it is, with no restore to throw it under the pointer.
  app_->maximized = true;
  window_->maximized_state = false;
  app_->window_move_requested = true;
  turn();
  EXPECT_EQ(window_->maximize_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(window_->moves.size(), 1u);
  EXPECT_EQ(window_->move_drags, 2);
  // A window in place keeps the point the press took hold of under the pointer, however far the
  // pointer went before the drag was handed over.
  EXPECT_EQ(window_->move_drag_held_at, std::make_pair(480, 12));

  // Not in full screen, nor while the end-connection confirmation is open.
  app_->fullscreen = true;
  app_->window_move_requested = true;
  turn();
  app_->fullscreen = false;
  app_->ui.end_dialog_open = true;
  app_->window_move_requested = true;
  turn();
  EXPECT_EQ(window_->move_drags, 2);
  EXPECT_FALSE(app_->window_move_requested);
}

}  // namespace
}  // namespace quonvel::viewer::app
