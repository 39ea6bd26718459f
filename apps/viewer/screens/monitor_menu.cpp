/*
 * Draws the compact monitor control on the bar: a separator, a button naming the displayed monitor
 * with a down arrow, and a popup list with one row per monitor. monitor_menu_width reports exactly
 * how far draw_monitor_menu advances row.x, so the two must keep the same spacings. The button is
 * sized from the widest monitor number, so its width stays the same whichever monitor is chosen.
 * Clicking a row goes through choose_monitor and closes the popup. Per-window state storage
 * carries across passes whether the list was shown, so a press that closes the list does not
 * reopen it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "viewer/gui/layers.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/monitors.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

// The same id is used by OpenPopup, IsPopupOpen and BeginPopup, so all three refer to one popup.
constexpr const char* kMenuId = "qv_monitor_menu";
constexpr float kRowHeight = 26.0f;
constexpr float kMenuWidth = 196.0f;

// The widest number the button can show, so its width does not change with the choice.
std::string widest_number(const std::vector<MonitorInfo>& monitors) {
  // Starts at 1 so an empty list still yields "1"; with indices 0, 1 and 2 the result is "3".
  int most = 1;
  for (const auto& m : monitors) most = std::max(most, m.index + 1);
  return std::to_string(most);
}

// `shown` is zero-based; it is promoted to int before adding one, so index 255 shows as 256.
std::string button_text(std::uint8_t shown, bool labels) {
  return labels ? fmt::format("모니터 {}", shown + 1) : fmt::format("{}", shown + 1);
}

// Where the button's text starts: after the monitor glyph.
float text_start(bool labels) { return labels ? 34.0f : 30.0f; }

// Text start, plus the widest text, plus 24 for the space around and after the arrow; without
// labels and with widest "3", this is 30 + width("3") + 24.
float button_width(const UiState& ui, bool labels) {
  const std::string most = widest_number(ui.monitors);
  const float text = text_width(labels ? "모니터 " + most : most, 12.5f);
  return text_start(labels) + text + 6 + 8 + 10;
}

// Points down and is 8 wide, spanning 2 above cy to 2.5 below it.
void paint_down_arrow(ImDrawList* dl, float x, float cy, ImU32 colour) {
  dl->AddTriangleFilled(ImVec2(x, cy - 2), ImVec2(x + 8, cy - 2), ImVec2(x + 4, cy + 2.5f), colour);
}

// A zero width or height means the size is not known yet, so placeholder text stands in for it;
// the primary monitor gets a suffix.
std::string menu_size_text(const MonitorInfo& m) {
  const std::string size = m.width == 0 || m.height == 0 ? std::string("해상도 확인 중")
                                                         : fmt::format("{}×{}", m.width, m.height);
  return m.primary ? size + " (주)" : size;
}

// One row of the menu: the number on the left, the size on the right; the displayed monitor in
// the accent.
void menu_row(UiState& ui, const MonitorInfo& m, bool displayed, std::vector<Rect>& rows) {
  // Read before InvisibleButton moves the cursor, so the painted rect matches the button's hit
  // area.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + kMenuWidth, min.y + kRowHeight);
  // The monitor index keeps each row's "row" id unique within the popup.
  ImGui::PushID(m.index);
  const bool clicked = ImGui::InvisibleButton("row", ImVec2(kMenuWidth, kRowHeight));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ui_map_item(fmt::format("모니터 {}", m.index + 1));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The displayed row is always filled with the accent; only the other rows show hover.
  if (displayed) {
    dl->AddRectFilled(min, max, ACCENT, 6.0f);
  } else if (hovered) {
    dl->AddRectFilled(min, max, ACCENT_SOFT, 6.0f);
  }
  const std::string number = fmt::format("모니터 {}", m.index + 1);
  const float cy = (min.y + max.y) / 2;
  paint_text(dl, ImVec2(min.x + 10, std::floor(cy - text_size(number, 12.5f).y / 2)), number, 12.5f,
             TEXT);
  const std::string size = menu_size_text(m);
  const ImVec2 ss = text_size(size, 12.0f);
  paint_text(dl, ImVec2(std::floor(max.x - 10 - ss.x), std::floor(cy - ss.y / 2)), size, 12.0f,
             displayed ? TEXT : TEXT_MUTED);
  // Rows are recorded in list order, matching ui.monitors.
  rows.push_back(Rect{min.x, min.y, max.x, max.y});
  // choose_monitor ignores the monitor already displayed, but the popup closes either way.
  if (clicked) {
    choose_monitor(ui, m.index);
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace

// Mirrors draw_monitor_menu's advances: a 4 gap, a 1-pixel separator, a 10 gap, then the button.
float monitor_menu_width(const UiState& ui, bool labels) {
  return 4 + 1 + 10 + button_width(ui, labels);
}

// Always fills drawn.button; fills drawn.menu and drawn.rows only while the popup is drawn. Sets
// control_hovered when the button or the list is hovered and never clears it.
MonitorMenuDrawn draw_monitor_menu(UiState& ui, BarRow& row, bool labels, bool& control_hovered) {
  MonitorMenuDrawn drawn;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  row.x += 4;
  dl->AddLine(ImVec2(row.x + 0.5f, row.cy() - 11), ImVec2(row.x + 0.5f, row.cy() + 11), BORDER,
              1.0f);
  row.x += 1 + 10;
  const std::uint8_t shown = displayed_monitor(ui);
  const float width = button_width(ui, labels);
  const ImVec2 min(row.x, std::floor(row.cy() - 15)), max(min.x + width, min.y + 30);
  ImGui::SetCursorScreenPos(min);
  const bool clicked = ImGui::InvisibleButton("qv_monitor_menu_button", ImVec2(width, 30));
  // Without this flag the button would lose its hover look while its own popup is open.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
  ui_map_item("모니터 선택");
  const bool open = ImGui::IsPopupOpen(kMenuId);
  // A press on the button while the list shows closes the list (ImGui closes it at the press,
  // outside it): its click must not open it again.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID shown_key = ImGui::GetID("qv_monitor_menu_shown");
  const ImGuiID closing_key = ImGui::GetID("qv_monitor_menu_closing");
  if (ImGui::IsItemActivated()) storage->SetBool(closing_key, storage->GetBool(shown_key));
  paint_tool_button_back(dl, min, max, open, hovered);
  const float cy = (min.y + max.y) / 2;
  paint_tool_glyph(dl, min.x + (labels ? 18 : 16), cy, 2, TEXT);
  const std::string text = button_text(shown, labels);
  paint_text(dl, ImVec2(min.x + text_start(labels), std::floor(cy - text_size(text, 12.5f).y / 2)),
             text, 12.5f, TEXT);
  // The 8-wide arrow ends 10 short of the button's right edge.
  paint_down_arrow(dl, max.x - 10 - 8, cy, TEXT);
  if (hovered) {
    control_hovered = true;
    if (!open) show_tooltip(fmt::format("모니터 선택 · {}대", ui.monitors.size()));
  }
  if (clicked && !open && !storage->GetBool(closing_key)) ImGui::OpenPopup(kMenuId);
  drawn.button = Rect{min.x, min.y, max.x, max.y};
  row.x += width;

  // The list under the button, kept on the screen; it scrolls when the screen is too low.
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The popup adds 8 of padding on each side of the 196-wide rows.
  const float menu_w = kMenuWidth + 16;
  // The std::max keeps the upper bound from falling below 8 on narrow screens, which std::clamp
  // requires; at 880 wide, x stays within 8..660.
  const float x = std::clamp(min.x, 8.0f, std::max(screen.x - menu_w - 8, 8.0f));
  const float y = max.y + 6;
  ImGui::SetNextWindowPos(ImVec2(x, y));
  // The height is capped 8 above the screen bottom, but never below one row plus padding; longer
  // lists scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(menu_w, 0),
                                      ImVec2(menu_w, std::max(screen.y - y - 8, kRowHeight + 16)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, CARD);
  ImGui::PushStyleColor(ImGuiCol_Border, BORDER);
  if (ImGui::BeginPopup(kMenuId)) {
    runtime().layers.add_current(LayerOrder::Tooltip);  // over the bar and the picture
    // Hovering the open list also counts as hovering the control.
    control_hovered = control_hovered || ImGui::IsWindowHovered();
    const UiMapPlace place("모니터 목록");
    for (const auto& m : ui.monitors) menu_row(ui, m, m.index == shown, drawn.rows);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    drawn.menu = Rect{at.x, at.y, at.x + size.x, at.y + size.y};
    ui.ui_rects.push_back(*drawn.menu);
    ImGui::EndPopup();
  }
  // Pushes and pops are balanced whether or not BeginPopup drew anything.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  storage->SetBool(shown_key, drawn.menu.has_value());
  return drawn;
}

}  // namespace quonvel::viewer::screens
