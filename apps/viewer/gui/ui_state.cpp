/*
 * Sets up and maintains the UiState record shared by a pass's drawing functions: defaults for a
 * new session, clearing the per-pass requests and rectangles, keeping the largest opaque cover,
 * timing toasts, mapping recording status to a badge, and checks on which overlays take the input.
 * begin_ui_pass must run before any drawing of a pass, because cover_opaque and the request fields
 * only accumulate and nothing else resets them.
 */
#include "viewer/gui/ui_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "viewer/gui/palette.h"

namespace quonvel::viewer::gui {

UiState new_ui_state(std::string route_kind, std::string session_text) {
  UiState ui;
  // A relay route starts with a 30 frames-per-second limit, any other route with 60; compared
  // before the move below empties route_kind.
  ui.fps_limit = route_kind == "relay" ? 30 : 60;
  ui.route_kind = std::move(route_kind);
  ui.session_text = std::move(session_text);
  return ui;
}

void begin_ui_pass(UiState& ui) {
  ui.action_request = kNoAction;
  ui.window_drag_request = false;
  ui.exit_request = false;
  ui.minimize_request = false;
  ui.maximize_request = false;
  ui.fullscreen_request = false;
  ui.ui_rects.clear();
  ui.opaque_cover.reset();
  ui.chat_edit_rect.reset();
}

void cover_opaque(UiState& ui, const Rect& body, float rounding) {
  // Inset by the rounding on every side, so the rounded corners, which leave gaps, are not
  // counted: a body 0,0–100,50 with rounding 8 gives 8,8–92,42.
  const Rect inside{body.min_x + rounding, body.min_y + rounding, body.max_x - rounding,
                    body.max_y - rounding};
  auto area = [](const Rect& r) {
    return std::max(r.max_x - r.min_x, 0.0f) * std::max(r.max_y - r.min_y, 0.0f);
  };
  // A body no more than twice the rounding wide or tall has a clamped area of zero and covers
  // nothing.
  if (area(inside) == 0.0f) return;
  // Only one rectangle is kept, never a union; on equal areas the first window's stays.
  if (!ui.opaque_cover || area(inside) > area(*ui.opaque_cover)) ui.opaque_cover = inside;
}

void show_toast_str(UiState& ui, std::string_view text, Instant now) {
  show_toast(ui, std::string(text), now);
}

void show_toast(UiState& ui, std::string text, Instant now) {
  ui.toast.text = std::move(text);
  // A new toast replaces any shown one, text and expiry alike.
  ui.toast.expires = now + kToastDuration;
}

void show_toast_long(UiState& ui, std::string text, Instant now) {
  ui.toast.text = std::move(text);
  ui.toast.expires = now + kToastLongDuration;
}

std::optional<RecordingBadge> recording_badge(const RecordingUiStatus& status) {
  using S = RecordingUiStatus;
  return std::visit(
      [](const auto& s) -> std::optional<RecordingBadge> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::Off>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, S::Waiting>) {
          return RecordingBadge{"녹화", RED, "제어 영상 녹화 준비 중(첫 화면 대기)"};
        } else if constexpr (std::is_same_v<T, S::Recording>) {
          return RecordingBadge{"녹화", RED, fmt::format("제어 영상 녹화 중\n{}", s.path)};
        } else {
          return RecordingBadge{"녹화 중단", ORANGE, s.reason};
        }
      },
      status.value);
}

bool input_captured_by_overlay(const UiState& ui) {
  return ui.fm_open || ui.settings_open || (ui.clip_transfer && ui.clip_transfer->visible) ||
         ui.quick_send_active || ui.phone_input_open;
}

bool only_transfer_panel_captures(const UiState& ui) {
  return ui.clip_transfer && ui.clip_transfer->visible && !ui.fm_open && !ui.settings_open &&
         !ui.quick_send_active && !ui.phone_input_open;
}

void two_second_tick(UiState& ui, double input_time) {
  // Fires at most once per two seconds: with the last tick at 10.0, a call at 11.9 does nothing
  // and one at 12.0 sets it. The infinite start makes the first call fire. thumbs_wanted is only
  // set here, never cleared.
  if (input_time - ui.thumbs_tick_time >= 2.0) {
    ui.thumbs_tick_time = input_time;
    ui.thumbs_wanted = true;
  }
}

}  // namespace quonvel::viewer::gui
