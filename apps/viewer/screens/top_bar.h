#pragma once
// The session's 44-point top bar: product mark and connection facts on the left, the toolbar
// entries, the monitor section and the two toggles, and on the right the end button and the
// window buttons. Every control writes a request into the UiState; the application core
// carries the requests out after the pass.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

using gui::UiState;

inline constexpr float kBarHeight = 44.0f;

struct ToolbarEntry {
  std::string_view label;
  std::uint8_t action = 0;
  std::uint8_t glyph = 0;
  bool operator==(const ToolbarEntry&) const = default;
};

// Remote is a computer (filtered by the capability flags, see toolbar_entries).
inline constexpr std::array<ToolbarEntry, 6> kPcEntries{{{"화면 캡처", 0, 0},
                                                         {"Ctrl+Alt+Del", 1, 1},
                                                         {"모니터 전환", 2, 2},
                                                         {"원격 설정", 3, 3},
                                                         {"채팅", 4, 4},
                                                         {"파일 전송", 5, 5}}};
// Remote is a phone: every entry always.
inline constexpr std::array<ToolbarEntry, 6> kPhoneEntries{{{"뒤로", 6, 7},
                                                            {"홈", 7, 8},
                                                            {"최근 앱", 8, 9},
                                                            {"글자 입력", 9, 6},
                                                            {"화면 캡처", 0, 0},
                                                            {"원격 설정", 3, 3}}};

// The phone table in phone mode, else the PC table without Ctrl+Alt+Del unless the remote side
// can take it, without file transfer unless it can, and without chat when it is hidden.
std::vector<ToolbarEntry> toolbar_entries(const UiState& ui);

struct RouteBadge {
  std::string_view label;
  ImU32 colour = 0;
};
RouteBadge route_badge(std::string_view route_kind);

// "hh:mm:ss" with the hours not limited to 24.
std::string session_time_text(std::uint64_t seconds);
// The gaming statistics' picture rate colour: red below 25, orange below 50, else green.
ImU32 stats_fps_colour(std::uint32_t fps);

// The bar's measurements for a width W.
struct ToolbarLayout {
  bool wide = false;        // W ≥ 1040: "연결됨" and base 325
  bool fits = false;        // the entries show their labels
  float right_reserve = 0;  // R: the room kept free for the toggles and the end section
  float monitor_width = 0;  // m: the monitor section (0 in phone mode)
  float labels_width = 0;   // L: the labelled entries' widths
};
ToolbarLayout measure_toolbar(const UiState& ui, float width,
                              std::span<const ToolbarEntry> entries);
float monitor_section_width(std::size_t monitors);

// The effect of a toolbar entry's click.
void run_toolbar_action(UiState& ui, std::uint8_t action);
// Whether the window an entry opens is open (its button then shows the accent).
bool entry_open(const UiState& ui, std::uint8_t action);

// The left-to-right row's cursor (screen points).
struct BarRow {
  float x = 0;
  float right = 0;
  float top = 0, bottom = 0;
  float cy() const { return (top + bottom) / 2; }
};

struct TopBarArgs {
  bool wide = false, fits = false;
  float right_reserve = 0;
  std::span<const ToolbarEntry> entries;
  float spacing = 6;
  bool phone_mode = false;
};

// Where the row put its controls in a pass (screen rectangles), for tests and the gallery.
struct TopBarDrawn {
  std::vector<std::pair<std::uint8_t, gui::Rect>> entries;  // action and button
  std::vector<gui::Rect> monitor_buttons;                   // empty: no numbered buttons
  // The compact monitor control in place of the buttons, its list while open and the list's rows.
  std::optional<gui::Rect> monitor_menu_button, monitor_menu;
  std::vector<gui::Rect> monitor_menu_rows;
  std::optional<gui::Rect> control_toggle, clipboard_toggle;
  gui::Rect end_button;
};

// The bar's content in the current window, in the rectangle (min, max); true when a drag
// started on the bar's background (not on a control) while the end dialog is closed.
bool draw_session_toolbar(UiState& ui, ImVec2 min, ImVec2 max, TopBarDrawn* drawn = nullptr);
// Steps 1 to 11 of the row; hovering any control sets `control_hovered`.
TopBarDrawn draw_top_bar(UiState& ui, BarRow& row, const TopBarArgs& args, bool& control_hovered);

}  // namespace quonvel::viewer::screens
