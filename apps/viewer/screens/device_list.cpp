/*
 * Draws the console's side panel of registered PCs and turns the operator's clicks into
 * ConsoleActions entries and RouterDialog state. device_row_look decides each row's state text,
 * colours and whether a click connects, and device_menu_entries decides what the right-click menu
 * offers besides renaming. draw_device_list paints the heading and opens a scrolled child in which
 * draw_device_rows draws one invisible-button row per device. Each row's context popup calls
 * draw_device_context_menu, whose power-on submenu is drawn by draw_wol_menu. Nothing is applied
 * here: requests are only recorded.
 */
#include "viewer/screens/device_list.h"

#include <imgui_internal.h>

#include <string>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/pre_session_widgets.h"

namespace quonvel::viewer::screens {

using namespace gui;

// The state text comes from the first case that holds, tested in this order: own PC, locked,
// offline but wakeable by relay or router, offline, busy, available. Only the last case turns the
// text green. For example, an offline, locked PC that is relay-capable shows the locked text,
// because locked is tested first. connectable requires online, not busy, not this PC and not
// locked, so a busy PC can never be connected to.
DeviceRowLook device_row_look(const DeviceEntry& d, std::string_view own_device_id) {
  DeviceRowLook look;
  look.is_this_pc = d.device_id == own_device_id;
  look.connectable = d.online && !d.busy && !look.is_this_pc && !d.locked;
  look.state_colour = TEXT_DIM;
  if (look.is_this_pc) {
    look.state_text = "현재 PC · 제어 불가";
  } else if (d.locked) {
    look.state_text = "사용 중지 · 웹 계정 페이지에서 변경";
  } else if (!d.online && (d.relay_wol_capable || d.router_wol_capable)) {
    look.state_text = "전원 꺼짐 · 우클릭으로 켜기";
  } else if (!d.online) {
    look.state_text = "전원 꺼짐 · 켤 수 없음";
  } else if (d.busy) {
    look.state_text = "원격 제어중";
  } else {
    look.state_text = "접속 가능";
    look.state_colour = GREEN;
  }
  look.fill = look.connectable ? CARD : DISABLED_FILL;
  return look;
}

// An online PC or this PC gets both entries false, which leaves renaming as the only choice. An
// offline PC always offers removal, and it offers power-on only when it is unlocked. For example,
// an offline, locked PC gives power_on false and remove true.
DeviceMenuEntries device_menu_entries(const DeviceEntry& d, bool is_this_pc) {
  DeviceMenuEntries e;
  if (d.online || is_this_pc) return e;
  e.power_on = !d.locked;
  e.remove = true;
  return e;
}

// Each heading line is painted directly, and then a Dummy of the text's height moves the cursor,
// so the vspace calls measure from below the line. The child takes all of the remaining area with
// a transparent background, so only the rows scroll.
void draw_device_list(const std::vector<DeviceEntry>& devices, std::string_view own_device_id,
                      RouterDialog& router_dialog, ConsoleActions& actions) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  vspace(40);
  auto line = [&](std::string_view text, float size, ImU32 colour) {
    paint_text(dl, ImGui::GetCursorScreenPos(), text, size, colour);
    ImGui::Dummy(ImVec2(0, text_size(text, size).y));
  };
  line("고정형 PC", 20, TEXT);
  vspace(6);
  line("등록한 고정형 PC를 선택해 원격 제어", 12, TEXT_MUTED);
  vspace(18);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
  ImGui::BeginChild("device_scroll", ImGui::GetContentRegionAvail(), false,
                    ImGuiWindowFlags_NoBackground);
  draw_device_rows(devices, own_device_id, router_dialog, actions);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

namespace {

void paint_pc_icon(ImDrawList* dl, float x, float m, ImU32 colour) {
  dl->AddRect(ImVec2(x - 11, m - 7.5f), ImVec2(x + 11, m + 7.5f), colour, 2.0f, 0, 2.0f);
  dl->AddLine(ImVec2(x - 5, m + 11.5f), ImVec2(x + 5, m + 11.5f), colour, 2.0f);
}

// Text anchored at its left edge and vertical centre.
void paint_left_centred(ImDrawList* dl, float x, float y, std::string_view text, float size,
                        ImU32 colour) {
  paint_text(dl, ImVec2(x, y - text_size(text, size).y / 2), text, size, colour);
}

}  // namespace

// Every row is a full-width invisible button of kDeviceRowHeight. Its "row" button and
// "device_menu" popup IDs are scoped by the device identifier, so two entries with the same
// identifier would share both IDs.
void draw_device_rows(const std::vector<DeviceEntry>& devices, std::string_view own_device_id,
                      RouterDialog& router_dialog, ConsoleActions& actions) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  for (const DeviceEntry& d : devices) {
    const DeviceRowLook look = device_row_look(d, own_device_id);
    ImGui::PushID(d.device_id.c_str());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + kDeviceRowHeight);
    const bool clicked = ImGui::InvisibleButton("row", ImVec2(width, kDeviceRowHeight));
    // The row is mapped before the visibility test, so rows scrolled out of view are still
    // recorded.
    gui::ui_map_record(d.alias, min.x, min.y, max.x, max.y);
    const bool hovered = ImGui::IsItemHovered();
    if (!ImGui::IsItemVisible()) {  // scrolled out of view: nothing to paint or open
      ImGui::PopID();
      // This keeps the same 8-pixel gap as a painted row, so the scroll height does not depend on
      // which rows are visible.
      vspace(8);
      continue;
    }
    // Hovering highlights only connectable rows. All other rows keep DISABLED_FILL.
    const ImU32 fill = look.connectable && hovered ? HOVER_FILL : look.fill;
    dl->AddRectFilled(min, max, fill, 10.0f);
    // m is the row's vertical centre. The alias is centred 8 above it and the state text 10 below
    // it.
    const float m = (min.y + max.y) / 2;
    paint_pc_icon(dl, min.x + 28, m, look.connectable ? ACCENT : TEXT_DIM);
    paint_left_centred(dl, min.x + 52, m - 8, d.alias, 15, look.connectable ? TEXT : TEXT_DIM);
    paint_left_centred(dl, min.x + 52, m + 10, look.state_text, 11, look.state_colour);
    if (clicked && look.connectable) actions.connect = d.device_id;
    // The popup opens on a right-click on the last item, which is this row's button. This holds
    // even for a row that cannot be connected to.
    if (ImGui::BeginPopupContextItem("device_menu")) {
      // The panel lays its rows out without item spacing; the menu keeps ImGui's own.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
      draw_device_context_menu(d, look.is_this_pc, router_dialog, actions);
      ImGui::PopStyleVar();
      ImGui::EndPopup();
    }
    ImGui::PopID();
    vspace(8);
  }
}

void draw_device_context_menu(const DeviceEntry& d, bool is_this_pc, RouterDialog& router_dialog,
                              ConsoleActions& actions) {
  // Renaming is offered for every PC, including this PC and locked ones.
  if (ImGui::MenuItem("이름 바꾸기…")) actions.open_rename = std::pair(d.device_id, d.alias);
  gui::ui_map_item("이름 바꾸기…");
  const DeviceMenuEntries entries = device_menu_entries(d, is_this_pc);
  if (entries.power_on) {
    ImGui::Separator();
    const ImVec2 before = ImGui::GetCursorScreenPos();
    if (ImGui::BeginMenu("전원 켜기")) {
      draw_wol_menu(d.device_id, d.relay_wol_capable, d.router_wol_capable, d.alias, d.ddns_host,
                    d.wol_forward_port, router_dialog, actions);
      ImGui::EndMenu();
    }
    // The entry's row across the menu (while its submenu is open, ImGui's last item is that
    // submenu's window, not the entry).
    const ImGuiWindow* menu = ImGui::GetCurrentWindow();
    // The recorded rectangle spans the full menu width. It runs from half an item gap above the
    // entry to half a gap above the next cursor position, so neighbouring rectangles meet mid-gap.
    // With the 6-pixel ItemSpacing.y pushed by draw_device_rows, half_gap is 3.
    const float half_gap = ImGui::GetStyle().ItemSpacing.y / 2;
    gui::ui_map_record("전원 켜기", menu->Pos.x, before.y - half_gap, menu->Pos.x + menu->Size.x,
                       ImGui::GetCursorScreenPos().y - half_gap);
  }
  if (entries.remove) {
    ImGui::Separator();
    if (ImGui::MenuItem("목록에서 삭제")) actions.open_remove = std::pair(d.device_id, d.alias);
    gui::ui_map_item("목록에서 삭제");
  }
}

// The relay choice writes the wake request at once, with no DDNS host or port. The router choice
// sends nothing; it opens the RouterDialog instead. Disabled items report hover only with
// AllowWhenDisabled, which is what lets their tooltips appear.
void draw_wol_menu(const std::string& device_id, bool relay_wol_capable, bool router_wol_capable,
                   const std::string& alias, const std::optional<std::string>& ddns_host,
                   std::uint16_t wol_forward_port, RouterDialog& router_dialog,
                   ConsoleActions& actions) {
  if (ImGui::MenuItem("연계 WOL (같은 네트워크 PC 이용)", nullptr, false, relay_wol_capable)) {
    actions.wake = WakeRequest{device_id, "relay", std::nullopt, std::nullopt};
  }
  gui::ui_map_item("연계 WOL (같은 네트워크 PC 이용)");
  if (!relay_wol_capable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    show_tooltip(kNoRelayHint);
  }
  if (ImGui::MenuItem("공유기 WOL (포트포워딩 이용)…", nullptr, false, router_wol_capable)) {
    // Setting target opens the dialog. The texts are seeded from the device, overwriting any left
    // from an earlier opening: the DDNS text is empty when there is no host, and a port of 9
    // becomes "9".
    router_dialog.target = device_id;
    router_dialog.alias = alias;
    router_dialog.ddns_text = ddns_host.value_or("");
    router_dialog.port_text = std::to_string(wol_forward_port);
  }
  gui::ui_map_item("공유기 WOL (포트포워딩 이용)…");
  if (!router_wol_capable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    show_tooltip(kNoRouterHint);
  }
}

}  // namespace quonvel::viewer::screens
