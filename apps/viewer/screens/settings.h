#pragma once
// The settings window "원격 설정": its content (four tabs that edit the live settings in the
// UiState) and its frame (place, drag, backdrop, and on closing the comparison with the
// snapshots that turns changes into requests for the application core).

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "recorder/settings.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

// Whether a tab shows: 0 and 3 always, 1 with sound, 2 with the curtain.
bool tab_available(std::uint8_t tab, bool cap_sound, bool cap_curtain);
// The recording values the window edits, as the settings record (folder trimmed, count 1..999).
recorder::RecordingSettings recording_settings_from_ui(const gui::UiState& ui);
// Gaming mode in force: switched on and not over the relay.
bool gaming_in_force(const gui::UiState& ui);
// The recording tab's status line text ("" when off).
std::string recording_status_line(const gui::RecordingUiStatus& status);
// The recording tab's line while the settings applied could not be saved (`error`: why).
std::string recording_unsaved_line(std::string_view error);

// The window's content. `open` is cleared by the close button; `drag` receives the title bar's
// drag delta of this pass; `screen` is the display size.
void draw_settings_modal(gui::UiState& ui, bool& open, ImVec2& drag, ImVec2 screen);

// Layer 9: the backdrop, the window, the commit on closing, the drag and its rectangle.
void draw_settings_window(gui::UiState& ui);
// Turns the differences from the snapshots into requests (the window was closed).
void commit_settings(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
