// Stand-ins for App operations that other parts of the program own (frame drawing, view
// geometry, connection starts, end of control, recording, the keyboard helper and session
// supervision). Each does only the bookkeeping the idle step and the
// result drains rely on, and records the call in stand_in_calls. A part that lands defines
// its operation in its own file and removes the stand-in here.

#include <algorithm>

#include "viewer/app/app.h"
#include "viewer/app/frame_stand_in.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {

std::function<void(App&)>& stand_in_frame_painter() {
  static std::function<void(App&)> painter;
  return painter;
}

void App::redraw_frame() {
  ++stand_in_calls.redraw_frame;
  if (auto& paint = stand_in_frame_painter()) paint(*this);
  // The first frame places and shows the window.
  if (!first_redraw_done && window) window->show();
  first_redraw_done = true;
}

void App::update_video_layout() { ++stand_in_calls.update_video_layout; }

void App::start_device_connection(const std::string& device_id) {
  ++stand_in_calls.start_device_connection;
  if (connecting) return;
  if (own_device_id && *own_device_id == device_id) {
    screen = ScreenState::LoginMessage{"같은 PC는 원격 제어할 수 없습니다."};
    return;
  }
  if (!login_info) {
    screen = ScreenState::LoginMessage{"로그인이 필요합니다."};
    return;
  }
  std::optional<std::uint8_t> free_slot;
  for (unsigned n = 1; n <= login_info->seat_count; ++n) {
    auto slot = static_cast<std::uint8_t>(n);
    if (std::find(login_info->in_use_slots.begin(), login_info->in_use_slots.end(), slot) ==
        login_info->in_use_slots.end()) {
      free_slot = slot;
      break;
    }
  }
  if (!free_slot) {
    screen = ScreenState::LoginMessage{"사용 가능한 채널 번호가 없습니다."};
    return;
  }
  slot_held = true;
  slot_no = *free_slot;
  device_session = true;
  connecting = true;
  reconnect_device = device_id;
  screen = ScreenState::Waiting{};
}

void App::start_support_connection(base::Sender<ConnectEvent> /*events*/) {
  ++stand_in_calls.start_support_connection;
}

void App::cancel_support_connection() {
  if (cancel_flag) cancel_flag->store(true);
  cancel_flag.reset();
}

void App::end_remote_control(std::optional<std::chrono::system_clock::time_point> /*end*/) {
  ++stand_in_calls.end_remote_control;
  recorder.reset();
}

void App::start_recording() {
  ++stand_in_calls.start_recording;
  recorder.emplace();
}

void App::start_helper_link() {
  ++stand_in_calls.start_helper_link;
  helper_started = true;
}

// The end of control before the exit belongs to the end-of-control part.
void exit_app(App& app) { app.exit_requested = true; }

bool App::supervise_session_early() { return true; }
void App::supervise_session_late() {}

}  // namespace quonvel::viewer::app
