#pragma once
// Monitor switching: the thumbnails' intake, the monitor buttons of the top bar with their
// hover preview, the pinned strip under the pull tab in fullscreen, and the bridge picture
// shown over the video while a switch is under way. The overlay only records the choice.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/gui/texture_store.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::screens {

// Thumbnails are decoded only to be shown: a monitor's thumbnail that a preview, the strip or the
// switch's picture drew within the last kThumbKeep seconds is decoded from its newest bytes, to
// fit the box it is drawn in, at most one decode every kThumbDecodeGap seconds. What is not drawn
// costs its bytes alone, and a texture nothing drew for kThumbKeep goes (the picker closed).
inline constexpr double kThumbKeep = 1.0;
inline constexpr double kThumbDecodeGap = 0.2;

// Takes the whole inbox into the newest bytes per monitor; then, as above, drops what is no
// longer drawn and decodes one drawn thumbnail into the texture "mon_thumb_{index}", replacing
// (and so releasing) that monitor's earlier one. Bytes that do not decode are dropped. `now`:
// the GUI's time in seconds.
void take_thumbnails(UiState& ui, gui::TextureStore* store, double now);
// Records that monitor `index`'s thumbnail is drawn at `now`; asks for the pass that decodes a
// newer picture of it.
void note_thumb_drawn(UiState& ui, std::uint8_t index, double now);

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
  ImVec2 origin{};            // the top left of the strip's box
  std::vector<ImVec2> sizes;  // per item, in the monitors' order
  std::vector<ImVec2> at;     // per item, its top left
  float width = 0, height = 0;
  int rows = 1;
};
// The strip's items for the monitors, placed under a tab ending at `tab_bottom`, at the eased
// reveal `s` (0..1): one row, 10 points apart, centred. A row wider than the screen (less 8
// points on each side) wraps into centred rows 10 points apart, and the items shrink until the
// rows end 8 points above the screen's bottom, so every monitor's thumbnail is on the screen.
StripLayout strip_layout(const UiState& ui, float screen_width, float tab_bottom, float s,
                         float screen_height = 1e9f);

// Step 9 of the top bar: the numbered buttons (and their tooltip or preview).
// Returns the buttons' rectangles.
std::vector<gui::Rect> draw_monitor_section(UiState& ui, BarRow& row, bool& control_hovered);
// The compact form of the monitor section, for a bar too narrow for the numbered buttons of
// several monitors: one button naming the displayed monitor ("모니터 N ▾", or its number alone
// when the entries show icons only), whose menu lists every monitor with its size.
struct MonitorMenuDrawn {
  gui::Rect button;
  std::optional<gui::Rect> menu;  // while the list is open
  std::vector<gui::Rect> rows;    // one per monitor, in the list's order
};
// The room it takes in the row, its separator included.
float monitor_menu_width(const UiState& ui, bool labels);
MonitorMenuDrawn draw_monitor_menu(UiState& ui, BarRow& row, bool labels, bool& control_hovered);

// Layer 4: the pinned strip; `tab` is the pull tab's rectangle, `tab_hovered` whether the
// pointer is on it in this pass.
void draw_thumb_strip(UiState& ui, const gui::Rect& tab, bool tab_hovered);
// Layer 1: the still picture over the video while the switch runs.
void draw_switch_bridge(UiState& ui);

}  // namespace quonvel::viewer::screens
