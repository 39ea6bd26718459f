// Stand-ins for App operations that other parts of the program own (frame drawing, view
// geometry, end of control, recording, the keyboard helper, session
// supervision and input forwarding). Each does only the bookkeeping the idle step and the
// result drains rely on, and records the call in stand_in_calls. A part that lands defines
// its operation in its own file and removes the stand-in here.

#include <algorithm>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

void App::redraw_frame() {
  ++stand_in_calls.redraw_frame;
  // The first frame places and shows the window.
  if (!first_redraw_done && window) window->show();
  first_redraw_done = true;
}

void App::update_video_layout() { ++stand_in_calls.update_video_layout; }

void App::refresh_window_state() { ++stand_in_calls.refresh_window_state; }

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

bool App::supervise_session_early() { return true; }
void App::supervise_session_late() {}

void App::send_input(const protocol::InputEvent& event) { stand_in_calls.inputs.push_back(event); }

void App::flush_deferred_alt_right() {
  ++stand_in_calls.flush_deferred_alt_right;
  deferred_alt_right_at.reset();
}

void App::release_held_modifiers() { ++stand_in_calls.release_held_modifiers; }

bool App::pointer_over_ui() const {
  return ui_block_countdown != 0 || gui::input_captured_by_overlay(ui);
}

std::pair<float, float> App::window_to_video_coords(double x, double y) const {
  auto [rx, ry, rw, rh] = video_rect;
  if (rw == 0 || rh == 0) return {0, 0};
  double fx = std::clamp((x - rx) / rw, 0.0, 1.0);
  double fy = std::clamp((y - ry) / rh, 0.0, 1.0);
  return {static_cast<float>(uv_rect[0] + fx * (uv_rect[2] - uv_rect[0])),
          static_cast<float>(uv_rect[1] + fy * (uv_rect[3] - uv_rect[1]))};
}

}  // namespace quonvel::viewer::app
