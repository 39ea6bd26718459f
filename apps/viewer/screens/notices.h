#pragma once
// The session's end dialog and its four notices: gaming capture, share paused, phone control
// off and display throttle. The notices only inform: they take no input and cover nothing, so
// the pointer still reaches the remote screen through them.

#include <string_view>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

using gui::Instant;
using gui::UiState;

// The texts of the share-paused notice (customer's phone locked or sharing stopped).
std::string_view share_paused_title(bool phone_locked);
std::string_view share_paused_body(bool phone_locked);
// The explanation of a throttled display (also the top bar's tooltip).
extern const char* const kThrottleExplanation;

// Layer 12: the backdrop and the "연결 종료" window while `end_dialog_open`. It keeps its own
// keyboard focus ("종료" at each opening, Tab to "취소"); Enter or Space presses the focused
// button, Escape closes.
void draw_end_session_dialog(UiState& ui);

// Which notices show in a pass.
struct NoticesShown {
  bool gaming = false, share = false, phone_control = false, throttle = false;
};
NoticesShown notices_shown(const UiState& ui, Instant now);
// Layers 14 to 17.
void draw_notices(const UiState& ui, Instant now);

}  // namespace quonvel::viewer::screens
