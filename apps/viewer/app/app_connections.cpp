// The App's connection starts: the checks and bookkeeping on the main thread, then one worker
// thread per attempt (connection_workers.h). Nothing here waits for the network.

#include <algorithm>

#include "recorder/settings.h"
#include "viewer/app/app.h"
#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {

namespace cc = client_core;

namespace {

// Returns the lowest slot number from 1 to seat_count that is not in in_use_slots, or none when
// all are taken. For example, seat_count 3 with {1, 2} in use gives 3, and seat_count 0 gives
// none.
std::optional<std::uint8_t> free_slot(const LoginInfo& login) {
  for (unsigned n = 1; n <= login.seat_count; ++n) {
    auto slot = static_cast<std::uint8_t>(n);
    if (std::ranges::find(login.in_use_slots, slot) == login.in_use_slots.end()) return slot;
  }
  return std::nullopt;
}

// Sign-in data for the worker: only with an identifier and the last login's password.
std::optional<cc::LoginCredentials> worker_login(const std::string& login_id,
                                                 const std::string& password) {
  // Without both an identifier and a password the worker gets no credentials. Otherwise the
  // trusted-device token stored for this identifier goes with them.
  if (login_id.empty() || password.empty()) return std::nullopt;
  return cc::LoginCredentials{login_id, password, read_trusted_device_token(login_id)};
}

}  // namespace

void App::start_device_connection(const std::string& device_id) {
  // The checks run in order: an attempt already under way, this PC itself, no sign-in, no free
  // slot. Each refusal except the first shows a message screen, and none of them starts a worker.
  if (connecting) return;
  if (own_device_id && *own_device_id == device_id) {
    screen = ScreenState::LoginMessage{"같은 PC는 원격 제어할 수 없습니다."};
    return;
  }
  if (!login_info) {
    screen = ScreenState::LoginMessage{"로그인이 필요합니다."};
    return;
  }
  auto slot = free_slot(*login_info);
  if (!slot) {
    screen = ScreenState::LoginMessage{"사용 가능한 채널 번호가 없습니다."};
    return;
  }
  slot_held = true;
  slot_no = *slot;
  device_session = true;
  connecting = true;
  reconnect_device = device_id;
  screen = ScreenState::Waiting{};

  auto [tx, rx] = base::make_channel<ConnectEvent>();
  // The fresh channel replaces any earlier connect_rx, so the App reads events only from this
  // attempt's worker.
  connect_rx = std::move(rx);

  DeviceConnectJob job;
  job.events = std::move(tx);
  job.gate_host = server;
  auto entry = std::ranges::find(devices, device_id, &cc::DeviceEntry::device_id);
  // A non-empty server domain from the device's list entry overrides the configured server as the
  // gate host.
  if (entry != devices.end() && entry->server_domain && !entry->server_domain->empty()) {
    job.gate_host = *entry->server_domain;
  }
  job.device_id = device_id;
  job.login_id = trimmed_string(login_id);
  job.display_name = login_info->display_name;
  // The credentials come from password_used, the last login's password, and not from the password
  // field.
  job.login = worker_login(job.login_id, password_used);
  job.user_id = login_info->user_id;
  job.signal_port = signal_port;
  job.stun_port = stun_port;
  job.slot_no = *slot;

  // A newer attempt stops the previous session's keepalive.
  if (cancel_flag) cancel_flag->store(true);
  // The new flag is shared with the worker. cancel_support_connection later raises whichever flag
  // is current.
  cancel_flag = std::make_shared<base::WatchedFlag>();
  job.cancel_flag = cancel_flag;
  // av1_off is set when recording is enabled in the recording settings.
  job.av1_off = recorder::load_recording_settings().enabled;
  spawn_device_connect_worker(std::move(job), connect_env);
}

void App::start_support_connection(base::Sender<ConnectEvent> events) {
  // No checks are made here. Without a sign-in the job gets an empty name and user id 0, and it
  // shares the current cancel_flag instead of making a new one.
  SupportJob job;
  job.events = std::move(events);
  job.gateway_hosts = gateway_hosts(server);
  job.login_id = trimmed_string(login_id);
  job.display_name = login_info ? login_info->display_name : std::string();
  job.login = worker_login(job.login_id, password_used);
  job.cancel_flag = cancel_flag;
  job.support_peer_resuming = support_peer_resuming;
  job.user_id = login_info ? login_info->user_id : 0;
  job.signal_port = signal_port;
  job.stun_port = stun_port;
  job.av1_off = recorder::load_recording_settings().enabled;
  job.slot_no = support_slot;
  spawn_support_connection(std::move(job), connect_env);
}

void App::start_reconnect_worker(base::Sender<ConnectEvent> events, const ReconnectParams& lost) {
  ReconnectJob job;
  job.events = std::move(events);
  job.gate_host = lost.gate_host;
  job.key = lost.session_key;
  job.resume_token = lost.resume_token;
  job.hello_name = trimmed_string(login_id);
  job.hello_detail = login_info ? login_info->display_name : std::string();
  job.signal_port = signal_port;
  job.stun_port = stun_port;
  job.av1_off = recorder::load_recording_settings().enabled;
  // hello_value carries the held slot number, or 0 when no slot is held.
  job.hello_value = slot_held ? slot_no : 0;
  spawn_reconnect_worker(std::move(job), connect_env);
}

void App::cancel_support_connection() {
  // std::exchange clears cancel_flag before raising it, so a second call finds nothing to raise. A
  // worker holding its own copy still sees the flag set.
  if (auto flag = std::exchange(cancel_flag, nullptr)) flag->exchange(true);
}

}  // namespace quonvel::viewer::app
