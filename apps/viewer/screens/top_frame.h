#pragma once
// Where the top bar lives: a fixed 44-point panel in a normal window; in fullscreen an area
// that slides in from the top once the operator pins it with the pull tab below it.

#include <array>

#include <imgui.h>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

using gui::UiState;

// The reveal's target (1 pinned or outside fullscreen, else 0) and its step on time.
void update_top_bar_reveal(UiState& ui);
// Layer 2': the panel "qv_top".
void draw_top_panel(UiState& ui);
// Layer 2: the floating bar "qv_top_float" while the reveal is above 0.001.
void draw_floating_bar(UiState& ui);

struct PullTab {
  gui::Rect rect;
  bool hovered = false;
};
// Layer 3: the tab "qv_pin_handle" under the bar; a click flips the pin.
PullTab draw_pull_tab(UiState& ui);
// The tab's outline: 21 points on an arc of radius 24 (see draw_pull_tab).
std::array<ImVec2, 21> pull_tab_arc(float cx, float top);

}  // namespace quonvel::viewer::screens
