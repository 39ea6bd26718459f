/*
 * Draws the session's top bar as one row whose cursor, BarRow::x, each helper advances by what it
 * paints. draw_session_toolbar picks the entries, measures the width, and has draw_top_bar place
 * the facts, entries, monitor section and toggles from the left and the end and window buttons
 * from the right edge. Only then does it submit the full-size background button that detects
 * double-clicks and drag starts. Controls change UiState fields, mostly request flags, and
 * TopBarDrawn records where each one went.
 */
#include "viewer/screens/top_bar.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/file_window.h"
#include "viewer/screens/monitors.h"
#include "viewer/screens/notices.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

constexpr const char* kRouteTooltip =
    "연결 경로 — LAN 직결/홀펀칭은 P2P(서버 비경유), 릴레이는 서버를 경유합니다.";

// Paints a text vertically centred in the row at the cursor and moves past it.
ImVec2 row_text(BarRow& row, std::string_view text, float size, ImU32 colour, bool strong = false) {
  const ImVec2 ts = text_size(text, size);
  // Flooring the top edge keeps glyphs on whole pixels; strong text is painted a second time half
  // a point to the right to thicken it.
  const ImVec2 pos(row.x, std::floor(row.cy() - ts.y / 2));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_text(dl, pos, text, size, colour);
  if (strong) paint_text(dl, ImVec2(pos.x + 0.5f, pos.y), text, size, colour);
  row.x += ts.x;
  return ts;
}

// A dot of radius r in a (2r × 2r) box at the cursor.
void row_dot(BarRow& row, float radius, ImU32 colour) {
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(row.x + radius, row.cy()), radius, colour, 16);
  row.x += 2 * radius;
}

// Whether the pointer lies over a passive rectangle of the bar (for the badges' tooltips).
bool hovering(ImVec2 min, ImVec2 max) {
  // AllowWhenBlockedByActiveItem keeps the tooltips working while another item, such as the
  // background during a drag, holds the mouse.
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(min, max, false);
}

// Dot and label of a badge, with its tooltip.
void row_badge(BarRow& row, float radius, std::string_view label, ImU32 colour,
               std::string_view tip) {
  const float x0 = row.x;
  row_dot(row, radius, colour);
  row.x += 3;
  const ImVec2 ts = row_text(row, label, 12.0f, colour);
  // The hover area runs from the dot's left edge to the label's end, as tall as the label.
  const ImVec2 min(x0, row.cy() - ts.y / 2), max(row.x, row.cy() + ts.y / 2);
  if (!tip.empty() && hovering(min, max)) show_tooltip(tip);
}

void vertical_line(BarRow& row) {
  ImGui::GetWindowDrawList()->AddLine(ImVec2(row.x + 0.5f, row.cy() - 11),
                                      ImVec2(row.x + 0.5f, row.cy() + 11), BORDER, 1.0f);
  row.x += 1;
}

Rect draw_entry(UiState& ui, BarRow& row, const ToolbarEntry& e, float width, bool labels,
                bool& control_hovered) {
  const ImVec2 min(row.x, std::floor(row.cy() - 15));
  const ImVec2 max(min.x + width, min.y + 30);
  ImGui::SetCursorScreenPos(min);
  // Every entry's button is labelled "entry", so the action code in the ID stack keeps their IDs
  // apart.
  ImGui::PushID(e.action);
  const bool clicked = ImGui::InvisibleButton("entry", ImVec2(width, 30));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ui_map_item(e.label);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_tool_button_back(dl, min, max, entry_open(ui, e.action), hovered);
  const float cy = (min.y + max.y) / 2;
  // With labels the glyph sits 18 points in and the label starts at 34; without them the glyph is
  // centred in the narrow button and the label becomes a tooltip.
  if (labels) {
    paint_tool_glyph(dl, min.x + 18, cy, e.glyph, TEXT);
    const ImVec2 ts = text_size(e.label, 12.5f);
    paint_text(dl, ImVec2(min.x + 34, std::floor(cy - ts.y / 2)), e.label, 12.5f, TEXT);
  } else {
    paint_tool_glyph(dl, (min.x + max.x) / 2, cy, e.glyph, TEXT);
    if (hovered) show_tooltip(e.label);
  }
  if (hovered) control_hovered = true;
  if (clicked) run_toolbar_action(ui, e.action);
  return Rect{min.x, min.y, max.x, max.y};
}

// The end button and the window buttons, right to left from the bar's right edge.
Rect draw_end_section(UiState& ui, const BarRow& row, bool& control_hovered) {
  // Laid out right to left: with right = 1000 the end button spans 903 to 992, then each window
  // button takes 30 points with 2 between, so Restore starts at 869, Maximize at 837 and Minimize
  // at 805.
  float x = row.right - 8;
  const ImVec2 min(x - 89, std::floor(row.cy() - 14)), max(x, min.y + 28);
  ImGui::SetCursorScreenPos(min);
  const bool clicked = ImGui::InvisibleButton("qv_end", ImVec2(89, 28));
  ui_map_record("qv_end", min.x, min.y, max.x, max.y);
  ui_map_record("연결 종료", min.x, min.y, max.x, max.y);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, hovered ? rgba(229, 75, 75, 217) : RED, 7.0f);
  const ImVec2 c(min.x + 15, (min.y + max.y) / 2);
  dl->AddLine(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), TEXT, 1.4f);
  dl->AddLine(ImVec2(c.x - 4, c.y + 4), ImVec2(c.x + 4, c.y - 4), TEXT, 1.4f);
  const ImVec2 ts = text_size("연결 종료", 12.0f);
  paint_text(dl, ImVec2(min.x + 28, std::floor(c.y - ts.y / 2)), "연결 종료", 12.0f, TEXT);
  if (hovered) control_hovered = true;
  if (clicked) {
    ui.end_dialog_open = true;
    // Clicking end opens the dialog and drops any drag request already set in the UiState.
    ui.window_drag_request = false;
  }
  x = min.x - 4;
  const struct {
    WindowButton kind;
    bool UiState::*request;
  } buttons[] = {{WindowButton::Restore, &UiState::fullscreen_request},
                 {WindowButton::Maximize, &UiState::maximize_request},
                 {WindowButton::Minimize, &UiState::minimize_request}};
  for (const auto& b : buttons) {
    ImGui::SetCursorScreenPos(ImVec2(x - 30, std::floor(row.cy() - 15)));
    if (window_button(b.kind)) ui.*b.request = true;
    if (ImGui::IsItemHovered()) control_hovered = true;
    x -= 30 + 2;
  }
  return Rect{min.x, min.y, max.x, max.y};
}

}  // namespace

std::vector<ToolbarEntry> toolbar_entries(const UiState& ui) {
  // Phone mode takes the phone table unfiltered; for a computer, actions 1, 5 and 4 are dropped
  // when the capability is missing or chat is hidden.
  if (ui.phone_mode) return {kPhoneEntries.begin(), kPhoneEntries.end()};
  std::vector<ToolbarEntry> out;
  for (const auto& e : kPcEntries) {
    if (e.action == 1 && !ui.cap_ctrl_alt_del) continue;
    if (e.action == 5 && !ui.cap_file_transfer) continue;
    if (e.action == 4 && ui.chat_hidden) continue;
    out.push_back(e);
  }
  return out;
}

RouteBadge route_badge(std::string_view route_kind) {
  if (route_kind == "local") return {"다이렉트 LAN", GREEN};
  if (route_kind == "public") return {"다이렉트", GREEN};
  if (route_kind == "relay") return {"릴레이 경유", ORANGE};
  // An empty kind shows a neutral label, and any other unknown kind is shown as P2P in green.
  if (route_kind.empty()) return {"연결", TEXT_MUTED};
  return {"P2P", GREEN};
}

std::string session_time_text(std::uint64_t seconds) {
  // Hours are not wrapped: 90061 seconds give 25:01:01.
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

ImU32 stats_fps_colour(std::uint32_t fps) {
  if (fps < 25) return rgba(208, 64, 64);
  if (fps < 50) return ORANGE;
  return GREEN;
}

float monitor_section_width(std::size_t monitors) {
  // At least one button is counted, so the section keeps a width with no monitors listed; each
  // monitor adds 30 points to the label width and a fixed 27.
  return static_cast<float>(std::max<std::size_t>(monitors, 1)) * 30 +
         text_width("Monitor", 12.5f) + 21 + 6;
}

ToolbarLayout measure_toolbar(const UiState& ui, float width,
                              std::span<const ToolbarEntry> entries) {
  ToolbarLayout l;
  l.wide = width >= 1040;
  l.monitor_width = ui.phone_mode ? 0 : monitor_section_width(ui.monitors.size());
  for (const auto& e : entries) {
    // Action 2 is left out because the monitor section stands in for it; draw_top_bar skips it the
    // same way.
    if (e.action != 2) l.labels_width += text_width(e.label, 12.5f) + 46;
  }
  const float badge = recording_badge(ui.recording_status) ? 70 : 0;
  const float base = l.wide ? 325 : 260;
  const float throttle = ui.display_throttled ? 86 : 0;
  const float gaps = entries.empty() ? 0 : static_cast<float>(entries.size() - 1) * 6;
  // At width 1200, wide, with no badge or throttle, 1200 − 325 − 200 = 675 points remain, so six
  // entries (30 points of gaps, counting action 2) show labels when L + m ≤ 605.
  l.fits = width - (badge + base + throttle) - 200 >= gaps + l.labels_width + l.monitor_width + 40;
  l.right_reserve = ui.cap_clipboard ? 307 : 263;
  return l;
}

void run_toolbar_action(UiState& ui, std::uint8_t action) {
  switch (action) {
    case 0:
    case 1:
      ui.action_request = action;
      break;
    case 3:
      ui.settings_open = !ui.settings_open;
      break;
    case 4:
      ui.chat_open = !ui.chat_open;
      break;
    case 5:
      ui.fm_open = !ui.fm_open;
      // on_file_manager_opened runs only when the toggle opens the window, not when it closes it.
      if (ui.fm_open) on_file_manager_opened(ui);
      break;
    case 6:
    case 7:
    case 8:
      ui.action_request = 5;
      // The three phone keys share request 5 and are told apart by phone_key 0, 1 or 2.
      ui.phone_key = static_cast<std::uint8_t>(action - 6);
      break;
    case 9:
      ui.phone_input_open = !ui.phone_input_open;
      break;
    default:  // 2: the monitor section stands for it
      break;
  }
}

bool entry_open(const UiState& ui, std::uint8_t action) {
  // Only entries that toggle a window can show as open; every other action reports false.
  switch (action) {
    case 3:
      return ui.settings_open;
    case 4:
      return ui.chat_open;
    case 5:
      return ui.fm_open;
    case 9:
      return ui.phone_input_open;
    default:
      return false;
  }
}

TopBarDrawn draw_top_bar(UiState& ui, BarRow& row, const TopBarArgs& args, bool& control_hovered) {
  TopBarDrawn drawn;
  // 1. Product mark.
  row.x += 12;
  ImGui::SetCursorScreenPos(ImVec2(row.x, std::floor(row.cy() - 10)));
  paint_logo(20);
  row.x += 20 + 7;
  row_text(row, "Quonvel 콘솔", 13.0f, TEXT, true);
  // 2. Connected.
  row.x += 12;
  row.x += 0;
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(row.x + 4, row.cy()), 4, GREEN, 16);
  row.x += 8;
  if (args.wide) {
    row.x += 4;
    row_text(row, "연결됨", 12.0f, TEXT_MUTED);
  }
  // 3. Session time.
  row.x += 10;
  row_text(row, session_time_text(ui.session_seconds), 13.0f, TEXT);
  // 4. Route.
  row.x += 8;
  const RouteBadge route = route_badge(ui.route_kind);
  row_badge(row, 3.5f, route.label, route.colour, kRouteTooltip);
  // 5. Recording.
  if (const auto badge = recording_badge(ui.recording_status)) {
    row.x += 8;
    row_badge(row, 3.5f, badge->label, badge->colour, badge->tooltip);
  }
  // 6. Display throttle.
  if (ui.display_throttled) {
    row.x += 8;
    row_badge(row, 3.5f, fmt::format("화면 {}fps", ui.throttle_fps), AMBER,
              fmt::format("원격 PC 화면이 초당 {}번만 갱신되고 있습니다.\n{}", ui.throttle_fps,
                          kThrottleExplanation));
  }
  // 7. Gaming statistics.
  if (ui.gaming_mode) {
    row.x += 8;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::string fps = fmt::format("{}fps", ui.stats_fps);
    paint_text(dl, ImVec2(row.x, std::floor(row.cy() - text_size(fps, 12.0f).y / 2)), fps, 12.0f,
               stats_fps_colour(ui.stats_fps));
    row.x += 44 + 6;
    const std::string dec = fmt::format("dec {:.1f}ms", ui.stats_decode_ms);
    paint_text(dl, ImVec2(row.x, std::floor(row.cy() - text_size(dec, 12.0f).y / 2)), dec, 12.0f,
               TEXT_MUTED);
    row.x += 76 + 10;
    vertical_line(row);
    row.x += 10;
  }
  // 8. Toolbar entries; the first that does not fit ends the row.
  row.x += args.spacing;  // the layout's item spacing after the facts
  // Where the entries end when `kept` more points stay free after them.
  const auto entries_end = [&](float kept) {
    float x = row.x;
    for (const auto& e : args.entries) {
      if (e.action == 2) continue;
      // Labelled entries take their text width plus 46 and icon-only entries 38, with 6 between
      // entries.
      const float width = args.fits ? text_width(e.label, 12.5f) + 46 : 38;
      if (row.right - args.right_reserve - kept - x < width + args.spacing + 6) break;
      x += width + 6;
    }
    return x;
  };
  // Every monitor of several stays within reach: when the numbered buttons would not fit after
  // the entries, the compact control takes their place, and its room is kept before the entries.
  const bool several = !args.phone_mode && ui.monitors.size() >= 2;
  const bool buttons_fit =
      row.right - args.right_reserve - entries_end(0) >= monitor_section_width(ui.monitors.size());
  // With two or more monitors whose buttons would not fit after the entries, the compact control
  // replaces them and its width is reserved ahead of the entries.
  const bool compact = several && !buttons_fit;
  const float kept = compact ? monitor_menu_width(ui, args.fits) : 0;
  for (const auto& e : args.entries) {
    if (e.action == 2) continue;
    const float width = args.fits ? text_width(e.label, 12.5f) + 46 : 38;
    const float room = row.right - args.right_reserve - kept - row.x;
    // The first entry without room for its width plus spacing and 6 ends the loop, so the entries
    // after it are dropped even if they are narrower.
    if (room < width + args.spacing + 6) break;
    drawn.entries.emplace_back(e.action, draw_entry(ui, row, e, width, args.fits, control_hovered));
    row.x += width + 6;
  }
  // 9. Monitor section: the numbered buttons, or the compact control in their place.
  if (compact) {
    MonitorMenuDrawn menu = draw_monitor_menu(ui, row, args.fits, control_hovered);
    drawn.monitor_menu_button = menu.button;
    drawn.monitor_menu = menu.menu;
    drawn.monitor_menu_rows = std::move(menu.rows);
  } else if (!args.phone_mode &&
             row.right - args.right_reserve - row.x >= monitor_section_width(ui.monitors.size())) {
    // Outside compact mode the numbered buttons appear only if they still fit, so a single monitor
    // without room gets no section at all.
    drawn.monitor_buttons = draw_monitor_section(ui, row, control_hovered);
  }
  // 10. Toggles.
  if (ui.icon_control && ui.icon_clipboard) {
    row.x += 4;
    vertical_line(row);
    row.x += 8;
    ImGui::SetCursorScreenPos(ImVec2(row.x, std::floor(row.cy() - 15)));
    const Response control = tool_button(
        "##qv_control", ui.icon_control,
        ui.control_enabled ? "제어 중 — 클릭하면 조회만" : "조회만 — 클릭하면 제어 시작",
        ui.control_enabled);
    if (control.clicked) ui.control_enabled = !ui.control_enabled;
    if (control.hovered) control_hovered = true;
    drawn.control_toggle = Rect{control.min.x, control.min.y, control.max.x, control.max.y};
    row.x += 38;
    if (ui.cap_clipboard) {
      row.x += 6;
      ImGui::SetCursorScreenPos(ImVec2(row.x, std::floor(row.cy() - 15)));
      const Response clip = tool_button("##qv_clipboard", ui.icon_clipboard,
                                        ui.clipboard_shared ? "클립보드 공유 중 — 클릭하면 끄기"
                                                            : "클립보드 비공유 — 클릭하면 공유",
                                        ui.clipboard_shared);
      if (clip.clicked) ui.clipboard_shared = !ui.clipboard_shared;
      if (clip.hovered) control_hovered = true;
      drawn.clipboard_toggle = Rect{clip.min.x, clip.min.y, clip.max.x, clip.max.y};
      row.x += 38;
    }
  }
  // 11. End section.
  drawn.end_button = draw_end_section(ui, row, control_hovered);
  return drawn;
}

bool draw_session_toolbar(UiState& ui, ImVec2 min, ImVec2 max, TopBarDrawn* drawn) {
  const std::vector<ToolbarEntry> entries = toolbar_entries(ui);
  const ToolbarLayout layout = measure_toolbar(ui, max.x - min.x, entries);
  TopBarArgs args;
  args.wide = layout.wide;
  args.fits = layout.fits;
  args.right_reserve = layout.right_reserve;
  args.entries = entries;
  args.spacing = 6;
  args.phone_mode = ui.phone_mode;
  BarRow row{min.x, max.x, min.y, max.y};
  bool control_hovered = false;
  TopBarDrawn result = draw_top_bar(ui, row, args, control_hovered);
  if (drawn) *drawn = std::move(result);

  // The bar's background: submitted after the controls, so a control under the pointer keeps
  // the pointer and the background takes only what no control does.
  ImGui::SetCursorScreenPos(min);
  // The size is kept at least one point each way, so a collapsed rectangle still gives a button of
  // non-zero size.
  ImGui::InvisibleButton("qv_drag",
                         ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
  ui_map_background_item();
  const ImGuiID id = ImGui::GetItemID();
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    ui.maximize_request = true;
  }
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  // The previous pass's dragging state is stored under the button's ID, so started is true only in
  // the first pass of a drag.
  const bool started = dragging && !storage->GetBool(id);
  storage->SetBool(id, dragging);
  // A drag is not reported while a control is hovered or while the end dialog is open.
  return started && !control_hovered && !ui.end_dialog_open;
}

}  // namespace quonvel::viewer::screens
