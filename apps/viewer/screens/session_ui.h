#pragma once
// The session overlay: everything drawn over the remote screen, one pass at a time, in a fixed
// order of layers. It reaches the application core only through UiState: request fields it
// carries out after the pass, and the rectangles (ui_rects) where the pointer belongs to the
// overlay rather than to the remote screen.

#include <string_view>

#include "viewer/gui/layers.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

struct SessionLayer {
  std::string_view number;  // the layer's place; "2'" stands in for 2 to 4 outside fullscreen
  std::string_view id;
  gui::LayerOrder order;
  std::string_view placement;
  std::string_view condition;
};

// In drawing order (later layers lie above earlier ones of the same order).
inline constexpr SessionLayer kSessionLayers[] = {
    {"1", "qv_switch_bridge", gui::LayerOrder::Middle, "the video rectangle, no input",
     "switch bridge present, opacity above 0.01"},
    {"2", "qv_top_float", gui::LayerOrder::Foreground, "slides down from the top",
     "fullscreen, reveal above 0.001"},
    {"3", "qv_pin_handle", gui::LayerOrder::Foreground, "under the bar, centred", "fullscreen"},
    {"4", "qv_pin_thumb_strip", gui::LayerOrder::Foreground, "under the pull tab",
     "fullscreen, two or more monitors, strip reveal above 0.001"},
    {"2'", "qv_top", gui::LayerOrder::Background, "top panel, height 44", "not fullscreen"},
    {"5", "고객 채팅", gui::LayerOrder::Middle, "window", "chat open, not a phone"},
    {"6", "mobile_input_card", gui::LayerOrder::Foreground, "centre (0, -24)",
     "phone, text card open"},
    {"7", "파일 전송", gui::LayerOrder::Middle, "window over fm_modal_scrim", "file manager open"},
    {"8", "fm_dialogs", gui::LayerOrder::Foreground, "raised window over its scrim",
     "file manager open, a dialog pending"},
    {"9", "원격 설정", gui::LayerOrder::Foreground, "window over qual_modal_scrim",
     "settings open"},
    {"10", "clip_xfer_window", gui::LayerOrder::Foreground, "window over clip_xfer_scrim",
     "clipboard transfer visible"},
    {"11", "파일 보내기", gui::LayerOrder::Foreground, "window over quick_drop_scrim",
     "quick send running"},
    {"12", "연결 종료", gui::LayerOrder::Foreground, "raised window over qv_modal_scrim",
     "end dialog open"},
    {"13", "qv_toast", gui::LayerOrder::Middle, "centre", "always"},
    {"14", "qv_gaming_capture", gui::LayerOrder::Middle, "centre", "gaming capture notice"},
    {"15", "qv_share_paused", gui::LayerOrder::Middle, "centre", "share paused"},
    {"16", "qv_mobile_control_off", gui::LayerOrder::Middle, "top centre (0, 56)",
     "phone, control off, no share-paused notice"},
    {"17", "qv_display_throttle", gui::LayerOrder::Middle, "top centre (0, 56)",
     "throttled and the notice's deadline ahead"},
    {"18", "qv_win_border", gui::LayerOrder::Foreground, "window edge", "not fullscreen"},
};

// One pass of the overlay (ImGui's frame is the caller's).
void draw_session_ui(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
