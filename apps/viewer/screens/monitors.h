#pragma once
// Monitor switching: the thumbnails' intake, the monitor buttons of the top bar with their
// hover preview, the pinned strip under the pull tab in fullscreen, and the bridge picture
// shown over the video while a switch is under way. The overlay only records the choice.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/gui/texture_store.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::screens {

// Takes the whole inbox: each PNG becomes the texture "mon_thumb_{index}", replacing (and so
// releasing) that monitor's earlier one; bytes that do not decode are dropped.
void take_thumbnails(UiState& ui, gui::TextureStore* store);

// The chosen monitor while one is pending, else the one the remote side shows.
std::uint8_t displayed_monitor(const UiState& ui);
// The monitors the bar offers: the list, or one primary monitor 0 of unknown size.
std::vector<gui::MonitorInfo> offered_monitors(const UiState& ui);
// Records a choice of a monitor other than the displayed one.
void choose_monitor(UiState& ui, std::uint8_t index);

std::string monitor_button_tooltip(const gui::MonitorInfo& m, bool displayed);
std::string preview_title(const gui::MonitorInfo& m, bool displayed);
std::string strip_tooltip(const gui::MonitorInfo& m, bool displayed);
// The preview's thumbnail height for a monitor aspect (height / width): 60 to 300.
float preview_height(float aspect);
// The preview box's top left for a button rectangle on a screen (0, 0)..screen.
ImVec2 preview_origin(ImVec2 button_min, ImVec2 button_max, ImVec2 screen, float height);

struct StripLayout {
  ImVec2 origin{};
  std::vector<ImVec2> sizes;  // per item, left to right, 10 points apart
  float width = 0, height = 0;
};
// The strip's items for the monitors, placed under a tab ending at `tab_bottom`, at the eased
// reveal `s` (0..1).
StripLayout strip_layout(const UiState& ui, float screen_width, float tab_bottom, float s);

// Step 9 of the top bar: the numbered buttons (and their tooltip or preview).
// Returns the buttons' rectangles.
std::vector<gui::Rect> draw_monitor_section(UiState& ui, BarRow& row, bool& control_hovered);
// Layer 4: the pinned strip; `tab` is the pull tab's rectangle, `tab_hovered` whether the
// pointer is on it in this pass.
void draw_thumb_strip(UiState& ui, const gui::Rect& tab, bool tab_hovered);
// Layer 1: the still picture over the video while the switch runs.
void draw_switch_bridge(UiState& ui);

}  // namespace quonvel::viewer::screens
