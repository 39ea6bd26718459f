#include "viewer/app/session_supervision.h"

#include "viewer/app/recording.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/diag.h"
#include "platform/key_injector.h"
#include "viewer/app/connect_log.h"
#include "viewer/app/input_forwarding.h"
#include "viewer/app/session_frame.h"
#include "viewer/app/transfer_cut_off.h"

namespace quonvel::viewer::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kDeviceReconnectLimit = 90s;
constexpr auto kDeviceRetry = 3s;
constexpr auto kMobileReconnectLimit = 60s;
constexpr auto kMobileRetry = 2s;
constexpr std::uint32_t kTransferFps = 10;
constexpr std::uint32_t kTransferBitrate = 600'000;

void connect_log(std::string_view text) { base::debug_log_write(kConnectLog, text); }

template <typename Fn>
auto with_view(const ConnectedSession& session, Fn fn) {
  return session.view->with([&](const pipeline::SessionViewState& v) { return fn(v); });
}

// 1. The customer's side sent SessionEnd. False ends the turn.
bool peer_ended(App& app) {
  if (!with_view(*app.session, [](const auto& v) { return v.session_ended; })) return true;
  connect_log("정상 종료: 고객이 원격을 종료(SessionEnd)");
  end_session(app);
  app.cancel_support_connection();
  app.reconnect_deadline.reset();
  app.reconnect_retry_at.reset();
  app.refresh_window_state();
  app.screen = ScreenState::LoginMessage{"고객이 원격 연결을 종료했습니다. 다시 로그인해 주세요."};
  app.request_redraw();
  return false;
}

// The viewer ended the session itself: the KCP driver stopped on a stream it could not read
// (a message over the limit, a broken length), so no more data will come. Told at once with its
// cause, rather than shown as connected until the silence limit; a registered PC or a phone is
// reconnected as after silence, and the waiting screen says why.
void viewer_ended(App& app) {
  const ConnectedSession& session = *app.session;
  std::optional<std::string> cause = session.stop ? session.stop->cause() : std::nullopt;
  if (!cause) return;
  const bool phone =
      app.reconnect_params && with_view(session, [](const auto& v) { return v.peer_kind == 1; });
  connect_log(fmt::format("세션 종료(뷰어): {}", *cause));
  end_session(app);
  const Instant now = app.now();
  if (app.device_session && app.reconnect_device) {
    app.reconnect_deadline = now + kDeviceReconnectLimit;
    app.reconnect_retry_at = now;
    app.viewer_end_cause = std::move(cause);
    app.screen = ScreenState::Waiting{};
  } else if (phone) {
    app.mobile_reconnect_deadline = now + kMobileReconnectLimit;
    app.mobile_reconnect_retry_at = now;
    app.viewer_end_cause = std::move(cause);
    app.screen = ScreenState::Waiting{};
  } else {
    app.cancel_support_connection();
    app.refresh_window_state();
    app.screen = ScreenState::LoginMessage{fmt::format("{} 다시 로그인해 주세요.", *cause)};
  }
  app.request_redraw();
}

// 2. Silence: no datagram at all for more than 15 s after data has flowed, or the gateway
// reporting that a phone peer is resuming on a new path.
void silence_watch(App& app) {
  const ConnectedSession& session = *app.session;
  const Instant now = app.now();
  if (session.handle.frame_received_at && now - session.handle.frame_received_at->copy() < 1s) {
    app.received_any = true;
  }
  const auto silence =
      session.last_receive ? now - session.last_receive->get() : Instant::duration::zero();
  const bool phone =
      app.reconnect_params && with_view(session, [](const auto& v) { return v.peer_kind == 1; });
  const bool signal = app.support_peer_resuming->exchange(false);
  if (!((app.received_any && silence > kSilenceLimit) || (signal && phone))) return;

  connect_log(fmt::format("끊김 감지: UDP 무수신 {}초(received_any={}) 휴대폰 재연결 신호={}",
                          std::chrono::duration_cast<std::chrono::seconds>(silence).count(),
                          app.received_any, signal));
  end_session(app);
  if (app.device_session && app.reconnect_device) {
    app.reconnect_deadline = now + kDeviceReconnectLimit;
    app.reconnect_retry_at = now;
    app.screen = ScreenState::Waiting{};
    connect_log(fmt::format("끊김 → self-remote 자동 재연결 시작(최대 {}초)",
                            kDeviceReconnectLimit.count()));
  } else if (phone) {
    app.mobile_reconnect_deadline = now + kMobileReconnectLimit;
    app.mobile_reconnect_retry_at = now;
    app.screen = ScreenState::Waiting{};
    connect_log("끊김 → 모바일 고객 자동 재연결 시작(최대 60초)");
  } else {
    app.cancel_support_connection();
    app.refresh_window_state();
    app.screen = ScreenState::LoginMessage{
        "고객과의 연결이 끊어졌습니다. 고객이 프로그램을 종료했거나 네트워크 경로가 차단되었을 수 "
        "있습니다. 다시 로그인해 주세요."};
  }
  app.request_redraw();
}

// 3. Reconnection to a registered PC: an attempt at most every 3 s and only after the previous
// one ended, until 90 s have passed outside the session screen.
void device_reconnection(App& app) {
  if (!app.reconnect_deadline) return;
  const Instant now = app.now();
  if (now >= *app.reconnect_deadline && !app.screen.is<ScreenState::Session>()) {
    app.reconnect_deadline.reset();
    app.reconnect_retry_at.reset();
    app.viewer_end_cause.reset();
    app.connecting = false;
    app.refresh_window_state();
    app.screen = ScreenState::LoginMessage{
        "원격 연결이 끊어진 뒤 자동 재연결에 실패했습니다. 네트워크 상태를 확인하고 다시 로그인해 "
        "주세요."};
    app.request_redraw();
    return;
  }
  if (app.connecting || (app.reconnect_retry_at && now < *app.reconnect_retry_at)) return;
  std::optional<std::string> device = app.reconnect_device;
  if (!device) {
    app.reconnect_deadline.reset();
    return;
  }
  app.reconnect_retry_at = now + kDeviceRetry;
  app.start_device_list_refresh();
  app.start_device_connection(*device);
  app.request_redraw();
}

// 4. Reconnection to a customer's phone through the lost session's resume information.
void mobile_reconnection(App& app) {
  if (!app.mobile_reconnect_deadline) return;
  const Instant now = app.now();
  if (now >= *app.mobile_reconnect_deadline && !app.screen.is<ScreenState::Session>()) {
    app.mobile_reconnect_deadline.reset();
    app.mobile_reconnect_retry_at.reset();
    app.viewer_end_cause.reset();
    app.connect_rx.reset();
    app.connecting = false;
    app.cancel_support_connection();
    app.refresh_window_state();
    app.screen = ScreenState::LoginMessage{
        "휴대폰 네트워크가 끊긴 뒤 다시 연결하지 못했습니다. 고객의 네트워크 상태를 확인하고 다시 "
        "로그인해 주세요."};
    app.request_redraw();
    return;
  }
  if (app.connecting || (app.mobile_reconnect_retry_at && now < *app.mobile_reconnect_retry_at)) {
    return;
  }
  app.mobile_reconnect_retry_at = now + kMobileRetry;
  if (app.reconnect_params) {
    app.connecting = true;
    auto [tx, rx] = base::make_channel<ConnectEvent>();
    app.connect_rx = std::move(rx);
    app.start_reconnect_worker(std::move(tx), *app.reconnect_params);
  }
  app.request_redraw();
}

bool transfer_active(const App& app) {
  if (!app.session) return false;
  const auto& handle = app.session->handle;
  if (handle.clip_shared) {
    std::lock_guard lock(handle.clip_shared->status_mutex);
    if (handle.clip_shared->status.active) return true;
  }
  if (handle.file_state) {
    std::lock_guard lock(handle.file_state->mutex);
    if (handle.file_state->progress_label) return true;
  }
  return false;
}

// 5. Reduced quality while files move; the user's settings again afterwards. Written only when
// the state changes.
void transfer_quality(App& app) {
  const bool active = transfer_active(app);
  if (active == app.transfer_mode) return;
  app.transfer_mode = active;
  if (!app.session) return;
  const auto& handle = app.session->handle;
  std::uint32_t fps = active ? kTransferFps : fps_after_transfer(app.ui.fps_limit);
  std::uint32_t bitrate = active ? kTransferBitrate : bitrate_after_transfer(app.ui.bitrate_mbps);
  if (handle.fps_request) handle.fps_request->store(fps);
  if (handle.bitrate_request) handle.bitrate_request->store(bitrate);
  (void)handle.input_tx.send(protocol::InputEvent::wake());
}

platform::KeyInjector* key_injector(App& app) {
  if (!app.key_injector) app.key_injector = platform::make_xtest_key_injector();
  return app.key_injector.get();
}

// 6. The clipboard's shared cells and the helper's paste requests.
void clipboard_paste(App& app) {
  if (!app.session || !app.session->handle.clip_shared) {
    app.helper_paste_watch->store(false);
    return;
  }
  const auto& handle = app.session->handle;
  clipfiles::ClipShared& clip = *handle.clip_shared;
  const bool sharing_allowed = app.ui.clipboard_shared && app.ui.cap_clipboard;

  // 1. Clipboard watch.
  follow_clipboard_sharing(app);
  // 2. The helper watches other programs for Ctrl+V while remote files are on our clipboard.
  app.helper_paste_watch->store(!app.window_focused && sharing_allowed &&
                                clip.remote_owns_clipboard.load() && clip.files_on_offer.load());
  // 3.
  if (app.helper_paste_request->exchange(false)) {
    clip.paste_local_request.store(true);
    clip.wake_thread();
    app.request_redraw();
  }
  // 4. The remote files are in place: the local program gets its Ctrl+V again.
  if (clip.local_paste_count.exchange(0) != 0) {
    if (auto* injector = key_injector(app)) injector->ctrl_v();
  }
  // 5. The held-back Ctrl+V goes to the remote side, what the operator did behind it after it.
  const bool paste_was_held = app.ctrl_v_held;
  if (clip.remote_paste_count.exchange(0) != 0) type_held_ctrl_v(app);
  // 6. Every other end of the hold lets what waited behind it go at once. Control switched off
  // sends none of it, but releases what the remote side still has down. The clipboard thread
  // takes no push while sharing is off (the window lost the focus, or the operator turned it
  // off), so the paste would wait for nothing. A push that moves keeps the paste, whatever its
  // size (the clipboard thread ends one that stops); with no transfer shown, the operator's
  // input waits no longer than kHeldPasteLimit.
  const bool aborted = clip.remote_paste_abort_count.exchange(0) != 0;
  bool transfer_shown = false;
  {
    std::lock_guard lock(clip.status_mutex);
    transfer_shown = clip.status.active;
  }
  if (!app.ui.control_enabled) {
    discard_held_ctrl_v(app);
  } else if (aborted || !app.clipboard_sharing || held_ctrl_v_overdue(app, transfer_shown)) {
    drop_held_ctrl_v(app);
  }
  // The clipboard thread closed the transfer panel before it let the paste go or dropped it,
  // but the panel's picture is copied only when a frame is drawn: the keys typed right after
  // the paste would meet the closed panel and be dropped. So the picture is brought up to date.
  if (paste_was_held && !app.ctrl_v_held) copy_clip_transfer_status(app);
  // 7.
  std::optional<std::string> notice;
  {
    std::lock_guard lock(clip.notice_mutex);
    notice = std::exchange(clip.notice, std::nullopt);
  }
  if (notice) {
    gui::show_toast(app.ui, std::move(*notice), app.now());
    app.request_redraw();
  }
  // 8.
  if (app.ctrl_v_held || clip.paste_local_request.load()) app.request_redraw();
}

}  // namespace

void follow_clipboard_sharing(App& app) {
  if (!app.session) return;
  const auto& handle = app.session->handle;
  const bool share = app.window_focused && app.ui.control_enabled && app.ui.clipboard_shared &&
                     app.ui.cap_clipboard;
  // The session's flag, not the App's copy, tells whether the thread saw sharing off: a new
  // session's flag starts off whatever the last one had.
  const bool was = handle.clip_sharing_active ? handle.clip_sharing_active->exchange(share)
                                              : app.clipboard_sharing;
  app.clipboard_sharing = share;
  // The thread sleeps until something happens; what was copied meanwhile goes at its next look.
  if (share && !was && handle.clip_shared) handle.clip_shared->wake_thread();
}

void cancel_clip_transfer(App& app, std::uint32_t gen) {
  if (!app.session || !app.session->handle.clip_shared) return;
  auto& clip = *app.session->handle.clip_shared;
  clip.cancel_gen.store(gen);
  clip.wake_thread();
  // The panel closes now, not when the clipboard thread has taken the cancel: the keys typed
  // right after the click are the operator's, for the remote screen.
  app.clip_cancelled_gen = gen;
  if (app.ui.clip_transfer && app.ui.clip_transfer->transfer_id == gen) {
    app.ui.clip_transfer->visible = false;
  }
  // A paste held for the files will not get them: what waited behind it goes now.
  drop_held_ctrl_v(app);
  app.request_redraw();
}

void end_session(App& app) {
  note_cut_off_transfers(app);
  // A paste held for files the session no longer carries will not happen: what the operator did
  // behind it goes in its order, as when the push stalls, before everything is let go.
  drop_held_ctrl_v(app);
  // Nothing stays pressed on the remote PC: what it has down is let go while the path still runs.
  release_all_at_remote(app);
  // The parts recorded so far carry the end of control.
  finish_recordings(app);
  if (app.session) app.session->shut_down();
  {
    std::lock_guard lock(app.helper_input_tx->mutex);
    app.helper_input_tx->sender.reset();
  }
  leave_pointer_capture(app);
  forget_held_ctrl_v(app);
  app.overlay_outlived_session = app.overlay_was_open;
  app.session.reset();
  // The next session's clipboard sharing starts off: its first idle step switches it on, and
  // tells that session's clipboard thread (a copy made after a reconnection is offered).
  app.clipboard_sharing = false;
  app.received_any = false;
  app.connecting = false;
}

std::uint32_t fps_after_transfer(std::uint32_t fps_setting) {
  return std::clamp<std::uint32_t>(fps_setting, 10, 60);
}

std::uint32_t bitrate_after_transfer(float mbps_setting) {
  const double bits = static_cast<double>(mbps_setting) * 1'000'000.0;
  std::uint32_t value = 0;
  if (std::isnan(bits) || bits <= 0) {
    value = 0;
  } else if (bits >= 4'294'967'295.0) {
    value = 4'294'967'295u;
  } else {
    value = static_cast<std::uint32_t>(bits);
  }
  return std::max<std::uint32_t>(value, 200'000);
}

bool App::supervise_session_early() {
  if (screen.is<ScreenState::Session>() && session && session->view) {
    if (!peer_ended(*this)) return false;  // 1
    viewer_ended(*this);
    if (session) silence_watch(*this);  // 2
  }
  device_reconnection(*this);     // 3
  mobile_reconnection(*this);     // 4
  tell_cut_off_transfers(*this);  // what a session's end cut off, once there is a place to say it
  return true;
}

void App::supervise_session_late() {
  // Control switched off: the remote PC first lets go of every key and button it has down, then
  // gets nothing more (a paste typed in this same step included).
  if (!ui.control_enabled) release_all_at_remote(*this);
  transfer_quality(*this);  // 5
  clipboard_paste(*this);   // 6
}

}  // namespace quonvel::viewer::app
