/*
 * Draws the channel-number picker card: a title, a hint, the numbers 1 to the seat count in
 * centred rows of up to five round buttons, and the refresh and logout links. The card is centred
 * vertically with a height kept in ImGui state storage; each pass measures the card again and
 * stores the new height when it changed. Clicks reach the caller only through ConsoleActions
 * fields.
 */
#include "viewer/screens/slot_picker.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/pre_session_widgets.h"

namespace quonvel::viewer::screens {

using namespace gui;

float assumed_slot_card_height(unsigned shown) {
  // Rows of five are rounded up, counting at least one number: shown = 7 gives (7 + 4) / 5 = 2
  // rows, so 230 + 76 = 306.
  const unsigned rows = (std::max(shown, 1u) + 4) / 5;
  return 230.0f + 76.0f * static_cast<float>(rows - 1);
}

void draw_slot_picker(std::uint8_t seat_count, std::span<const std::uint8_t> in_use,
                      ConsoleActions& actions) {
  const unsigned n = std::max<unsigned>(seat_count, 1);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(kSlotCardHeightKey);
  const float stored = storage->GetFloat(key, -1.0f);
  const float h = stored >= 0 ? stored : assumed_slot_card_height(n);
  const float avail_h = ImGui::GetContentRegionAvail().y;
  const float left = ImGui::GetCursorScreenPos().x;
  const float centre_x = left + ImGui::GetContentRegionAvail().x / 2;

  // Half the spare height goes above the card, but never less than 60 points, so a card taller
  // than the region still starts 60 points down.
  vspace(std::max((avail_h - h) / 2, 60.0f));
  const float y0 = ImGui::GetCursorScreenPos().y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  auto text_row = [&](std::string_view text, float size, ImU32 colour, float row_h) {
    const ImVec2 ts = text_size(text, size);
    centered_row(centre_x, left, ts.x, row_h, [&] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      paint_text(dl, ImVec2(at.x, at.y + (row_h - ts.y) / 2), text, size, colour);
      ImGui::Dummy(ImVec2(ts.x, row_h));
    });
  };
  text_row("채널 번호 선택", 22, TEXT, 30);
  vspace(6);
  text_row("사용할 채널 번호를 선택하세요", 13, TEXT_MUTED, 20);
  vspace(30);
  for (unsigned first = 1; first <= n; first += 5) {
    // The last row may be short: with n = 7 the rows are first = 1, m = 5 (width 5·64 + 4·12 =
    // 368) and first = 6, m = 2 (width 140).
    const unsigned m = std::min(5u, n - first + 1);
    const float w = static_cast<float>(m) * 64 + static_cast<float>(m - 1) * 12;
    centered_row(centre_x, left, w, 64, [&] { slot_buttons(first, m, in_use, actions); });
    vspace(12);
  }
  vspace(20);
  centered_row(centre_x, left, 200, 30, [&] { console_header_links(actions); });

  const float measured = ImGui::GetCursorScreenPos().y - y0;
  // A change above half a point stores the new height and asks for another frame, since this one
  // was centred with the old height; the next pass measures the same height and stops repainting.
  if (std::abs(measured - h) > 0.5f) {
    storage->SetFloat(key, measured);
    runtime().repaint.request_repaint();
  }
  vspace(40);
}

void slot_buttons(unsigned first, unsigned count, std::span<const std::uint8_t> in_use,
                  ConsoleActions& actions) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (unsigned k = first; k < first + count; ++k) {
    if (k != first) ImGui::SameLine(0, 12);
    // A number in use gets only a Dummy of the same size, so it keeps its place but cannot be
    // clicked.
    const bool used = std::find(in_use.begin(), in_use.end(), k) != in_use.end();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 c(min.x + 32, min.y + 32);
    bool hovered = false;
    bool clicked = false;
    ImGui::PushID(static_cast<int>(k));
    if (used) {
      ImGui::Dummy(ImVec2(64, 64));
    } else {
      clicked = ImGui::InvisibleButton("slot", ImVec2(64, 64));
      ui_map_record("slot " + std::to_string(k), min.x, min.y, min.x + 64, min.y + 64);
      hovered = ImGui::IsItemHovered();
    }
    ImGui::PopID();
    dl->AddCircleFilled(c, 32, used ? DISABLED_FILL : hovered ? ACCENT_PRESSED : ACCENT, 48);
    paint_text_centred(dl, min, ImVec2(min.x + 64, min.y + 64), std::to_string(k), 24,
                       used ? TEXT_DIM : TEXT);
    if (clicked) actions.slot_pick = static_cast<std::uint8_t>(k);
  }
}

void console_header_links(ConsoleActions& actions) {
  ImGui::BeginGroup();
  if (text_link("##refresh", "새로고침", 13, TEXT_MUTED, ImVec2(96, 30))) actions.refresh = true;
  ImGui::SameLine(0, 8);
  if (text_link("##logout", "로그아웃", 13, TEXT_DIM, ImVec2(96, 30))) actions.back_or_exit = true;
  ImGui::EndGroup();
}

}  // namespace quonvel::viewer::screens
