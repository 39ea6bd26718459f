#include "viewer/app/idle_step.h"

#include <algorithm>
#include <cmath>

#include "recorder/settings.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/input_forwarding.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/worker_results.h"
#include "viewer/gui/ui_map.h"
#include "viewer/pipeline/picture_pacing.h"

namespace quonvel::viewer::app {

namespace {

using namespace std::chrono_literals;
using std::chrono::duration;

constexpr auto kAltRightHold = 25ms;
constexpr auto kOutstandingPoll = 16ms;
constexpr float kPanSpeed = 1500.0f;  // picture pixels per second at full factor

// 1. A held-back right-Alt goes out once the helper reported an IME key or 25 ms passed.
void deferred_alt_right(App& app) {
  if (!app.deferred_alt_right_at) return;
  bool ime_moved =
      app.helper_ime->count.load(std::memory_order_acquire) != app.deferred_alt_right_ime_count;
  if (ime_moved || app.now() - *app.deferred_alt_right_at >= kAltRightHold) {
    app.flush_deferred_alt_right();
  }
}

// 2. Edge auto-pan of the 1:1 view: the picture scrolls while the pointer rests in a band
// along an edge, and the remote pointer follows so it stays under the local one.
void edge_pan(App& app) {
  if (app.view_mode != ViewMode::Original || !app.screen.is<ScreenState::Session>() ||
      !app.pointer_inside || app.pointer_over_ui()) {
    app.pan_timer.reset();
    return;
  }
  auto [rx, ry, rw, rh] = app.video_rect;
  auto [fw, fh] = app.frame_size;
  auto [cx, cy] = app.cursor_pos;
  if (rw == 0 || rh == 0 || fw == 0 || fh == 0 || cx < rx || cx >= double(rx) + rw || cy < ry ||
      cy >= double(ry) + rh) {
    app.pan_timer.reset();
    return;
  }
  float margin = 40.0f * static_cast<float>(app.window ? app.window->scale_factor() : 1.0);
  float fx =
      fw > rw ? edge_pan_factor(margin, static_cast<float>(cx), float(rx), float(rx + rw)) : 0.0f;
  float fy =
      fh > rh ? edge_pan_factor(margin, static_cast<float>(cy), float(ry), float(ry + rh)) : 0.0f;
  if (fx == 0.0f && fy == 0.0f) {
    app.pan_timer.reset();
    return;
  }
  Instant now = app.now();
  if (!app.pan_timer) {
    app.pan_timer = now;  // the first turn in the band only arms the timer
    return;
  }
  auto elapsed = std::max(now - *app.pan_timer, Instant::duration::zero());
  if (elapsed < 8ms) return;
  app.pan_timer = now;
  float dt = elapsed > 50ms ? 0.05f : duration<float>(elapsed).count();

  auto step = [&](float pan, float factor, std::uint32_t picture, std::uint32_t rect) {
    float limit = std::max(static_cast<float>(picture) - static_cast<float>(rect), 0.0f);
    return std::clamp(pan + factor * kPanSpeed * dt, 0.0f, limit);
  };
  std::pair<float, float> next{step(app.pan.first, fx, fw, rw), step(app.pan.second, fy, fh, rh)};
  if (next == app.pan) return;
  app.pan = next;
  app.update_video_layout();
  app.pointer_video = app.window_to_video_coords(cx, cy);
  if (app.pointer_captured) app.capture_pos = app.pointer_video;
  app.last_input_at = now;
  app.send_input(
      protocol::InputEvent::mouse_move(app.pointer_video.first, app.pointer_video.second));
  app.request_redraw();
}

// 3. While the end-connection confirmation, the file manager or the settings window is open,
// the loop follows events instead of polling.
void overlay_window_flag(App& app) {
  bool open = app.ui.end_dialog_open || app.ui.fm_open || app.ui.settings_open;
  if (open != app.overlay_window_open) {
    app.overlay_window_open = open;
    app.request_redraw();
  }
}

// 6. The pre-session title bar's drag.
void window_move_request(App& app) {
  if (!app.window_move_requested) return;
  app.window_move_requested = false;
  if (app.fullscreen || app.ui.end_dialog_open || !app.window) return;
  AppWindow& window = *app.window;
  // The window system's word, not the request's: with no window manager a maximise asked for
  // never happens, and a restore from it would throw the window under the pointer.
  std::optional<std::pair<std::int32_t, std::int32_t>> held_at = app.left_press_at;
  if (window.is_maximized()) {
    window.set_maximized(false);
    app.maximized = false;
    window.show();
    // The restored window comes under the pointer, centred, its top 22 pixels above it.
    auto pointer = window.global_pointer();
    auto rect = app.rect_before_maximize ? app.rect_before_maximize : window.outer_rect();
    if (pointer && rect) window.move_to(pointer->first - rect->w / 2, pointer->second - 22);
    held_at.reset();  // the restored window sits under the pointer as it is now
  }
  window.begin_move_drag(held_at);
  app.request_redraw();
}

// 7. Maximise toggle; in full screen it leaves full screen for the saved rectangle instead.
void toggle_maximize_request(App& app) {
  if (!app.toggle_maximize_requested) return;
  app.toggle_maximize_requested = false;
  if (!app.window) return;
  if (app.fullscreen) {
    app.fullscreen = false;
    app.ui.fullscreen = false;
    if (app.saved_window_rect) {
      WindowRect rect = *app.saved_window_rect;
      app.saved_window_rect.reset();
      app.window->place(rect);
    }
  } else {
    app.maximized = !app.window->is_maximized();
    if (app.maximized) app.rect_before_maximize = app.window->outer_rect();
    app.window->set_maximized(app.maximized);
    app.window->show();
  }
  app.request_redraw();
}

// 8. The login button.
void login_request(App& app) {
  if (!app.login_requested) return;
  app.login_requested = false;
  if (app.login_busy) return;
  std::string id = trimmed_string(app.login_id);
  std::string password = app.password;
  if (id.empty() || password.empty()) {
    app.screen = ScreenState::LoginMessage{"아이디와 비밀번호를 입력하세요."};
    return;
  }
  app.login_busy = true;
  app.password_used = password;
  app.screen = ScreenState::LoggingIn{};
  auto [tx, rx] = base::make_channel<LoginEvent>();
  app.login_rx = std::move(rx);
  spawn_login_worker(std::move(tx),
                     GatewayAccess{gateway_hosts(app.server), app.signal_port, id, password});
}

// 9. The console's support button.
void support_request(App& app) {
  bool requested = std::exchange(app.support_requested, false);
  if (!requested || app.connecting) return;
  if (!app.login_info) {
    app.screen = ScreenState::LoginMessage{"로그인이 필요합니다."};
    return;
  }
  app.slot_held = true;
  app.slot_no = app.support_slot;
  // A support session is never a registered PC's, whatever the last connection was: it shows the
  // chat, and a drop resumes it instead of reconnecting to that PC.
  app.device_session = false;
  app.reconnect_device.reset();
  app.connecting = true;
  app.screen = ScreenState::Waiting{};
  auto [tx, rx] = base::make_channel<ConnectEvent>();
  app.connect_rx = std::move(rx);
  if (app.cancel_flag) app.cancel_flag->store(true);
  app.cancel_flag = std::make_shared<base::WatchedFlag>();
  app.reconnect_params.reset();
  app.support_peer_resuming->store(false);
  app.start_support_connection(std::move(tx));
}

// 11. The console's timers: the device list every 3 s, the login refresh every 5 s while no
// login request is outstanding.
constexpr auto kDeviceListPeriod = 3s;
constexpr auto kLoginRefreshPeriod = 5s;

void console_timers(App& app) {
  if (!app.screen.is<ScreenState::Console>()) return;
  Instant now = app.now();
  if (!app.device_list_requested_at || now - *app.device_list_requested_at >= kDeviceListPeriod) {
    app.start_device_list_refresh();
  }
  if (!app.login_rx &&
      (!app.login_refreshed_at || now - *app.login_refreshed_at >= kLoginRefreshPeriod)) {
    app.login_refreshed_at = now;
    app.start_login_refresh();
  }
}

// 17. When an overlay stops taking input, the modifiers are released but for those the operator
// still holds: a key or button still held stays down at the remote PC, and every release made
// while the overlay showed went out already (a release follows its press wherever it happens).
// The pointer is the interface's for a moment when the operator closed it (the click that
// closed it lands nowhere else): a time, not a count of passes, which on a slow machine would
// last seconds and take clicks made long after the window went. A panel that went away by itself
// (its transfer ended, however the operator had clicked on it before) leaves the picture the
// next click at once.
void end_of_overlay_capture(App& app, bool captured) {
  KeyDestination& to = app.hands.destination();
  if (!captured && app.overlay_was_open) {
    if (!std::exchange(app.overlay_outlived_session, false)) release_let_go_modifiers(app);
    const bool panel_went_by_itself =
        app.only_transfer_panel_was_open && !app.clip_cancelled_gen.has_value();
    if (to.acted_since_overlay_shown() && !panel_went_by_itself) {
      app.ui_block_countdown = kUiBlockTurns;
      app.ui_block_until = app.now() + kUiBlockAfterClose;
      app.request_redraw();
    }
  }
  if (captured && !app.overlay_was_open) {
    to.overlay_shown();
    app.overlay_outlived_session = false;
  }
  app.overlay_was_open = captured;
  app.only_transfer_panel_was_open = gui::only_transfer_panel_captures(app.ui);
}

// 14. A changed view state (a new picture, cursor, monitors...) is worth a redraw, whatever has
// the keyboard: the session screen is drawn only when something changed, so a change skipped
// here would stay off screen until some other change came (about once a second, the tick).
// Typing is not disturbed by these frames: keys and texts reach the field pass by pass in the
// order they came (gui::ImeEvents), the composition is drawn by us, and the input method is told
// of the caret only when it moves (session_frame).
// While the receive thread works through a backlog the change waits for the newer picture
// behind it (pipeline::draw_changed_view); the thread moves the counter again once it caught up.
bool view_state_changed(App& app) {
  if (!app.screen.is<ScreenState::Session>() || !app.session || !app.session->view) return false;
  auto [counter, catching_up] = app.session->view->with([](const pipeline::SessionViewState& v) {
    return std::pair{v.change_counter, v.catching_up};
  });
  if (counter == app.view_change_seen) return false;
  const Instant now = app.now();
  if (!pipeline::draw_changed_view(catching_up, app.view_drawn_at, app.redraw_took, now))
    return false;
  app.view_change_seen = counter;
  app.view_drawn_at = now;
  return true;
}

// 22. How the loop waits.
WaitMode choose_wait_mode(const App& app, Instant now) {
  auto until_tick = [&] {
    return app.next_repaint_at ? WaitMode{WaitMode::Kind::WaitUntil, *app.next_repaint_at}
                               : WaitMode{WaitMode::Kind::Wait, {}};
  };
  WaitMode mode;
  if (app.overlay_window_open) {
    mode = until_tick();
  } else if (app.screen.is<ScreenState::Session>()) {
    // The session screen draws when something changed: a picture or anything else the receive
    // thread puts into the view state wakes the loop, input comes as events, and the screen's
    // own animations and the 1 s tick arm the repaint deadline. Only the edge auto-pan moves
    // every pass; and what other threads leave without waking the loop (a paste the helper
    // caught, files moving, a reconnection) is looked at every 16 ms.
    if (app.pan_timer) {
      mode = {WaitMode::Kind::Poll, {}};
    } else if (app.transfer_mode || app.helper_paste_watch->load() || app.connect_rx ||
               app.reconnection_pending()) {
      mode = {WaitMode::Kind::WaitUntil, now + kOutstandingPoll};
    } else {
      mode = until_tick();
    }
  } else if (app.connect_rx || app.reconnection_pending()) {
    // A connection attempt and the reconnection timers leave their news without waking the
    // loop. The console's sign-in and list requests wake it when their workers end.
    mode = {WaitMode::Kind::WaitUntil, now + kOutstandingPoll};
  } else {
    mode = until_tick();
  }
  // The console's refreshes are due on their own: the loop wakes for them, not only for input.
  // A refresh that has never started (no sign-in data yet) waits for the input that brings it.
  if (app.screen.is<ScreenState::Console>() && mode.kind != WaitMode::Kind::Poll) {
    std::optional<Instant> due;
    auto sooner = [&](Instant t) { due = due ? std::min(*due, t) : t; };
    if (app.device_list_requested_at) sooner(*app.device_list_requested_at + kDeviceListPeriod);
    if (!app.login_rx && app.login_refreshed_at) {
      sooner(*app.login_refreshed_at + kLoginRefreshPeriod);
    }
    if (due && (mode.kind == WaitMode::Kind::Wait || *due < mode.until)) {
      mode = {WaitMode::Kind::WaitUntil, std::max(*due, now)};
    }
  }
  if (app.deferred_alt_right_at) mode = {WaitMode::Kind::WaitUntil, now + kAltRightHold};
  return mode;
}

}  // namespace

float edge_pan_factor(float margin, float p, float lo, float hi) {
  if (margin > p - lo) return -(1.0f - (p - lo) / margin);
  if (margin > hi - p) return 1.0f - (hi - p) / margin;
  return 0.0f;
}

WaitMode run_idle_step(App& app) {
  deferred_alt_right(app);            // 1
  edge_pan(app);                      // 2
  overlay_window_flag(app);           // 3
  if (app.ui_block_countdown != 0) {  // 4
    if (app.ui_block_countdown > 1 || app.now() >= app.ui_block_until) --app.ui_block_countdown;
    app.request_redraw();
  }
  if (!app.first_redraw_done) app.redraw_frame();                        // 5
  window_move_request(app);                                              // 6
  toggle_maximize_request(app);                                          // 7
  login_request(app);                                                    // 8
  support_request(app);                                                  // 9
  if (auto device = std::exchange(app.pending_connect, std::nullopt)) {  // 10
    app.start_device_connection(*device);
  }
  console_timers(app);                                       // 11
  bool changed = drain_worker_results(app);                  // 12
  if (!app.supervise_session_early()) return app.wait_mode;  // 13
  changed |= view_state_changed(app);                        // 14
  Instant now = app.now();
  if (app.next_repaint_at && *app.next_repaint_at <= now) {  // 15
    app.next_repaint_at.reset();
    changed = true;
  }
  bool captured = gui::input_captured_by_overlay(app.ui);  // 16
  // A request the screen shows as busy redraws its animation; the console's own refreshes run
  // unseen and wake the loop only to take their results.
  bool outstanding =
      (app.login_rx.has_value() || app.connect_rx.has_value()) &&
      (app.screen.is<ScreenState::LoggingIn>() || app.screen.is<ScreenState::Waiting>() ||
       (app.screen.is<ScreenState::OtpPrompt>() && app.otp_busy));
  end_of_overlay_capture(app, captured);                             // 17
  app.helper_keys_blocked->store(captured || app.ui.end_dialog_open  // 18
                                     ? true
                                     : !app.ui.control_enabled);
  app.supervise_session_late();                                         // 19
  if (app.screen.is<ScreenState::Session>() && !app.next_repaint_at) {  // 20
    app.next_repaint_at = now + 1s;
  }
  if (changed || outstanding) app.request_redraw();  // 21
  gui::ui_map_set_video_rect(app.video_rect);        // for tests driving the program from outside
  app.wait_mode = choose_wait_mode(app, now);        // 22
  return app.wait_mode;
}

}  // namespace quonvel::viewer::app
