#include "viewer/app/worker_results.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/diag.h"
#include "base/settings_text.h"
#include "recorder/settings.h"
#include "viewer/app/connect_log.h"
#include "viewer/app/recording.h"
#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {

namespace {

constexpr const char* kConnectEndedWithoutResult = "연결 실패: 연결 작업이 결과 없이 끝났습니다.";

// Takes every value waiting on `rx`; `gone` tells whether the sending side has gone.
template <typename T>
std::vector<T> take_waiting(base::Receiver<T>& rx, bool& gone) {
  std::vector<T> out;
  gone = false;
  for (;;) {
    auto got = rx.try_recv();
    if (got.status == base::RecvStatus::Value) {
      out.push_back(std::move(*got.value));
      continue;
    }
    gone = got.status == base::RecvStatus::Disconnected;
    return out;
  }
}

// A single-result channel: the value, if one is waiting.
template <typename T>
std::optional<T> take_one(std::optional<base::Receiver<T>>& rx, bool& gone) {
  gone = false;
  if (!rx) return std::nullopt;
  auto got = rx->try_recv();
  if (got.status == base::RecvStatus::Value) return std::move(*got.value);
  gone = got.status == base::RecvStatus::Disconnected;
  return std::nullopt;
}

void show_toast(App& app, std::string text) { gui::show_toast(app.ui, std::move(text), app.now()); }

// 1-3. The console actions' results: a toast, and the device list asked for again at once.
bool drain_console_actions(App& app) {
  bool gone = false;
  bool shown = false;
  if (auto outcome = take_one(app.wake_rx, gone)) {
    app.wake_rx.reset();
    show_toast(app, wake_outcome_text(*outcome));
    app.device_list_requested_at.reset();
    shown = true;
  }
  if (auto result = take_one(app.remove_rx, gone)) {
    app.remove_rx.reset();
    show_toast(app, remove_result_text(*result));
    app.device_list_requested_at.reset();
    shown = true;
  }
  if (auto result = take_one(app.rename_rx, gone)) {
    app.rename_rx.reset();
    show_toast(app, rename_result_text(*result));
    app.device_list_requested_at.reset();
    shown = true;
  }
  return shown;
}

// 4. The device list. A worker that ended without a list gives its receiver up, so the next
// 3 s tick can ask again. The list comes every 3 s and mostly as shown: only a different one
// is worth a pass.
bool drain_device_list(App& app) {
  bool gone = false;
  if (auto devices = take_one(app.device_list_rx, gone)) {
    sort_devices(*devices);
    app.device_list_rx.reset();
    if (*devices == app.devices) return false;
    app.devices = std::move(*devices);
    return true;
  }
  if (gone) app.device_list_rx.reset();
  return false;
}

// Whether the event changed what is shown: the 5 s refresh mostly brings the channels in use
// as they were.
bool apply_login_event(App& app, LoginEvent event) {
  bool changed = true;
  if (auto* in = std::get_if<LoginEvent::LoggedIn>(&event.value)) {
    rewrite_viewer_cfg_after_login(app.login_id, app.remember_id, in->info.device_token);
    app.login_info = std::move(in->info);
    app.screen = ScreenState::Console{};
    app.login_busy = false;
    app.otp_busy = false;
  } else if (auto* otp = std::get_if<LoginEvent::OtpRequired>(&event.value)) {
    app.masked_email = std::move(otp->masked_email);
    app.otp_code.clear();
    app.trust_device = true;
    app.screen = ScreenState::OtpPrompt{};
    app.login_busy = false;
    app.otp_busy = false;  // a code check answered with another code request
  } else if (auto* refreshed = std::get_if<LoginEvent::SessionRefreshed>(&event.value)) {
    changed = app.login_info && app.login_info->in_use_slots != refreshed->in_use_slots;
    if (changed) app.login_info->in_use_slots = std::move(refreshed->in_use_slots);
  } else if (auto* failed = std::get_if<LoginEvent::Failed>(&event.value)) {
    app.screen = ScreenState::LoginMessage{std::move(failed->text)};
    app.login_busy = false;
    app.otp_busy = false;
  }
  app.login_rx.reset();
  return changed;
}

// 5. Login events: all waiting values, in order. A receiver whose workers all ended without
// a value is dropped: it would otherwise block every later refresh.
bool drain_login(App& app) {
  if (!app.login_rx) return false;
  bool gone = false;
  auto events = take_waiting(*app.login_rx, gone);
  bool changed = false;
  for (auto& event : events) changed |= apply_login_event(app, std::move(event));
  if (events.empty() && gone) app.login_rx.reset();
  return changed;
}

// A failed attempt while a reconnection is pending keeps the Waiting screen; the retry timer of
// the reconnection decides what happens next.
void connection_failed(App& app, std::string text) {
  app.connect_rx.reset();
  app.connecting = false;
  if (app.reconnect_deadline) {
    const std::string disabled =
        "이 PC는 사용 중지 상태입니다. 등록한 PC가 채널 수에 비해 많아, 홈페이지 내 계정 › "
        "사용 현황·채널에서 고른 PC만 원격 접속할 수 있습니다.";
    if (text == disabled) {
      base::debug_log_write(kConnectLog, "재연결 거부(사용 중지 PC) → 종료");
      app.reconnect_deadline.reset();
      app.reconnect_retry_at.reset();
      app.screen = ScreenState::LoginMessage{std::move(text)};
    } else {
      base::debug_log_write(kConnectLog, fmt::format("재연결 시도 실패(재시도 대기): {}", text));
    }
    return;
  }
  if (app.mobile_reconnect_deadline) {
    if (text.find("resume_denied") != std::string::npos ||
        text.find("session_ended") != std::string::npos) {
      base::debug_log_write(kConnectLog, fmt::format("모바일 재연결 거부 → 종료: {}", text));
      app.mobile_reconnect_deadline.reset();
      app.mobile_reconnect_retry_at.reset();
      app.cancel_support_connection();
      app.refresh_window_state();
      app.screen = ScreenState::LoginMessage{
          "휴대폰과의 연결이 끊어졌습니다. 고객이 원격지원을 종료했을 수 있습니다. 다시 로그인해 "
          "주세요."};
    } else {
      base::debug_log_write(kConnectLog,
                            fmt::format("모바일 재연결 시도 실패(재시도 대기): {}", text));
    }
    return;
  }
  app.screen = ScreenState::LoginMessage{std::move(text)};
}

// 6. Connection events, all waiting values in order.
bool drain_connection(App& app) {
  if (!app.connect_rx) return false;
  bool gone = false;
  auto events = take_waiting(*app.connect_rx, gone);
  for (auto& event : events) {
    if (auto* status = std::get_if<ConnectEvent::Status>(&event.value)) {
      app.screen = ScreenState::Waiting{std::move(status->text)};
    } else if (auto* failed = std::get_if<ConnectEvent::Failed>(&event.value)) {
      connection_failed(app, std::move(failed->text));
    } else {
      apply_connected_session(app,
                              std::move(std::get<ConnectEvent::Connected>(event.value).session));
    }
  }
  // A worker that ended without its result (a cancelled attempt) counts as a failed attempt.
  bool ended_without_result =
      gone && app.connect_rx && std::none_of(events.begin(), events.end(), [](const auto& e) {
        return !std::holds_alternative<ConnectEvent::Status>(e.value);
      });
  if (ended_without_result) {
    connection_failed(app, kConnectEndedWithoutResult);
    return true;
  }
  return !events.empty();
}

// 8. The recorder's status events. Several stops in one turn end control once, with the
// latest reason.
bool drain_recorder_status(App& app) {
  if (!app.recorder) return false;
  const std::vector<recorder::RecorderStatusEvent> events =
      recorder::take_recorder_events(*app.recorder->status);
  std::optional<std::string> stop_reason;
  for (const auto& event : events) {
    if (auto* started = std::get_if<recorder::RecorderStatusEvent::Started>(&event.value)) {
      app.ui.recording_status.value = gui::RecordingUiStatus::Recording{started->path.string()};
    } else {
      stop_reason = std::get<recorder::RecorderStatusEvent::Stopped>(event.value).reason.text();
    }
  }
  if (stop_reason) {
    if (auto more = app.end_remote_control(std::nullopt)) *stop_reason += "\n" + *more;
    app.ui.recording_status.value = gui::RecordingUiStatus::Stopped{*stop_reason};
    gui::show_toast_long(app.ui, fmt::format("⚠ {}", *stop_reason), app.now());
  }
  return !events.empty();
}

// 9. The recording-folder picker.
bool drain_folder_pick(App& app) {
  bool gone = false;
  auto picked = take_one(app.folder_pick_rx, gone);
  if (picked) {
    app.folder_pick_rx.reset();
    if (*picked) {
      app.ui.rec_folder_text = std::move(**picked);
      return true;
    }
  } else if (gone) {
    app.folder_pick_rx.reset();
  }
  return false;
}

}  // namespace

std::string wake_outcome_text(const WakeOutcome& outcome) {
  if (!outcome) return fmt::format("깨우기 실패: {}", outcome.error());
  const auto& r = *outcome;
  if (r.method == "relay" && r.status == "sent") {
    return r.via_alias
               ? fmt::format("같은 네트워크의 '{}'을(를) 통해 신호를 보냈습니다.", *r.via_alias)
               : std::string("신호를 보냈습니다.");
  }
  if (r.method == "relay" && r.status == "no_relay") {
    return "이 네트워크에 신호를 보낼 수 있는 켜진 PC가 없습니다.";
  }
  if (r.method == "router" && r.status == "sent") {
    return "대상으로 신호를 전달했습니다. 켜지지 않으면 공유기 포트포워딩 설정을 확인하세요.";
  }
  if (r.method == "router" && r.status == "no_endpoint") {
    return "공유기 정보(공인IP/포트)가 등록되지 않았습니다.";
  }
  if (r.status == "unknown_mac") {
    return "이 PC의 네트워크 정보가 없어 깨울 수 없습니다 (한 번 정상 연결 후 가능).";
  }
  return fmt::format("결과: {}", r.status);
}

std::string remove_result_text(const DeviceOpResult& result) {
  if (result) return "목록에서 삭제했습니다.";
  const std::string& text = result.error();
  if (text.find("online") != std::string::npos) {
    return "접속 중인 PC는 삭제할 수 없습니다. 먼저 PC를 끄거나 연결을 종료하세요.";
  }
  if (text.find("not_found") != std::string::npos) return "이미 삭제된 항목입니다.";
  return fmt::format("삭제 실패: {}", text);
}

std::string rename_result_text(const DeviceOpResult& result) {
  if (result) return "이름을 바꿨습니다.";
  const std::string& text = result.error();
  if (text.find("not_found") != std::string::npos) return "대상 PC를 찾을 수 없습니다.";
  return fmt::format("이름 변경 실패: {}", text);
}

void sort_devices(std::vector<client_core::DeviceEntry>& devices) {
  // std::string compares bytes as unsigned char, a prefix first.
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    if (a.alias != b.alias) return a.alias < b.alias;
    return a.device_id < b.device_id;
  });
}

void apply_connected_session(App& app, ConnectedSession session) {
  Instant now = app.now();
  if (!app.helper_started) app.start_helper_link();
  {
    std::lock_guard lock(app.helper_input_tx->mutex);
    app.helper_input_tx->sender = session.handle.input_tx;
  }
  app.session_key = session.key;
  app.connected_at = now;

  auto [settings, settings_problems] = recorder::read_recording_settings();
  app.ui = gui::new_ui_state(session.path_label, session.peer_addr);
  app.ui.chat_hidden = app.device_session;
  app.ui.core_text_a = session.key;
  app.ui.rec_enabled = settings.enabled;
  app.ui.rec_folder_text = settings.dir;
  app.ui.rec_keep = settings.keep;
  app.ui.rec_keep_count = settings.keep_count;
  app.ui.rec_keep_text = std::to_string(settings.keep_count);

  app.control_started_at = app.clock().wall_now();
  app.finished_recordings.clear();
  if (!app.device_session && !session.resume_token.empty()) {
    app.reconnect_params = ReconnectParams{session.gate_host, session.key, session.resume_token};
  } else {
    app.reconnect_params.reset();
  }
  app.session = std::move(session);
  app.screen = ScreenState::Session{};
  app.connect_rx.reset();
  app.connecting = false;  // the attempt is over
  if (settings.enabled) app.start_recording();
  // A recording settings file that could not be read whole is named: its recording may have
  // been on, and the session would otherwise go unrecorded without a word. A notice of the
  // other settings files found at start comes with it, once.
  std::vector<std::string> notices = std::exchange(app.settings_notices, {});
  if (!settings_problems.empty()) {
    notices.insert(
        notices.begin(),
        fmt::format(
            "⚠ 녹화 설정 파일을 읽지 못해 {}: {}\n녹화 탭에서 설정을 확인하고 다시 "
            "저장해 주세요.",
            settings.enabled ? "읽은 값만 썼습니다" : "녹화를 켜지 않았습니다",
            base::settings_problems_text(recorder::recording_settings_path(), settings_problems)));
    base::debug_log_line(kRecordLog, notices.front());
  }
  if (!notices.empty()) {
    std::string text;
    for (const auto& n : notices) text += (text.empty() ? "" : "\n") + n;
    // A start failure's warning stays beside it.
    const std::string shown = app.ui.toast.text.value_or("");
    if (shown.starts_with("⚠")) text += "\n" + shown;
    gui::show_toast_long(app.ui, std::move(text), now);
  }

  app.reconnect_deadline.reset();
  app.reconnect_retry_at.reset();
  app.support_peer_resuming->store(false);
  if (app.mobile_reconnect_deadline) {
    app.mobile_reconnect_deadline.reset();
    app.mobile_reconnect_retry_at.reset();
    gui::show_toast(app.ui, "휴대폰과 다시 연결되었습니다.", now);
    base::debug_log_write(kConnectLog, "모바일 재연결 성공");
  }
  // A session the viewer ended itself came back: the operator sees why it went.
  if (auto cause = std::exchange(app.viewer_end_cause, std::nullopt)) {
    gui::show_toast_long(app.ui, fmt::format("다시 연결되었습니다. 직전 연결: {}", *cause), now);
  }
  if (base::debug_log_enabled() && app.window) {
    WindowFacts f = app.window->facts();
    base::debug_log_line(
        kConnectLog,
        fmt::format(
            "{}: rect=({},{} {}x{}) visible={} iconic={} zoomed={} style=0x{:x} inner={}x{}",
            "ready", f.outer.x, f.outer.y, f.outer.w, f.outer.h, f.visible, f.minimized,
            f.maximized, f.flags, f.inner_w, f.inner_h));
  }
}

bool drain_worker_results(App& app) {
  bool changed = drain_console_actions(app);  // 1-3
  changed |= drain_device_list(app);          // 4
  changed |= drain_login(app);                // 5
  changed |= drain_connection(app);           // 6, 7
  changed |= drain_recorder_status(app);      // 8
  changed |= drain_folder_pick(app);          // 9
  return changed;
}

}  // namespace quonvel::viewer::app
