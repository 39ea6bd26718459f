/*
 * Draws the console's title strip and the panel shown while waiting. Without a number, the panel
 * shows connection status and a cancel button. With one, it shows the number in large boxes with
 * copy and cancel buttons. Results reach the caller only through ConsoleActions fields, and the
 * visible texts and buttons are recorded in the UI map at their painted bounds. The number is
 * split into UTF-8 characters so each box holds one, and number_row_width and number_box_offset
 * place the boxes.
 */
#include "viewer/screens/waiting.h"

#include <imgui_internal.h>

#include <algorithm>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/pre_session_widgets.h"

namespace quonvel::viewer::screens {

using namespace gui;

std::vector<std::string> number_characters(std::string_view number) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < number.size()) {
    const auto lead = static_cast<unsigned char>(number[i]);
    // The length comes from the UTF-8 lead byte: 1 below 0x80, and 4, 3 or 2 from 0xF0, 0xE0 and
    // 0xC0. A stray continuation byte is taken alone.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut short at the end keeps only the bytes that remain.
    len = std::min(len, number.size() - i);
    out.emplace_back(number.substr(i, len));
    i += len;
  }
  return out;
}

float number_row_width(std::size_t n) {
  if (n == 0) return 14;
  // n boxes of 60, n − 1 gaps of 8, plus 14 for the wider gap after the third box; six characters
  // give 360 + 40 + 14 = 414. With no characters the width is 14.
  return static_cast<float>(n) * 60 + static_cast<float>(n - 1) * 8 + 14;
}

float number_box_offset(std::size_t i) {
  // Box i starts at 68·i, plus 14 from the fourth box on: box 3 starts at 218 and box 5 ends at
  // 354 + 60 = 414.
  return static_cast<float>(i) * 68 + (i >= 3 ? 14.0f : 0.0f);
}

void draw_console_title_content(std::string_view display_name, ConsoleActions& actions) {
  const float w = std::max(ImGui::GetIO().DisplaySize.x, 1.0f);
  constexpr float kH = kWaitingTitleHeight;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::SetCursorScreenPos(ImVec2(14, (kH - 22) / 2));
  paint_logo(22);
  const ImVec2 ts = text_size("Quonvel 콘솔", 14);
  paint_text(dl, ImVec2(14 + 22 + 8, (kH - ts.y) / 2), "Quonvel 콘솔", 14, TEXT);
  // Right to left: 14 points, close, 6 points, the signed-in name.
  ImGui::SetCursorScreenPos(ImVec2(w - 14 - 30, (kH - 30) / 2));
  if (window_button(WindowButton::Close)) actions.close = true;
  const bool close_hovered = ImGui::IsItemHovered();
  const ImVec2 ns = text_size(display_name, 13);
  // The name is right-aligned so it ends 6 points left of the close button.
  paint_text(dl, ImVec2(w - 14 - 30 - 6 - ns.x, (kH - ns.y) / 2), display_name, 13, TEXT_MUTED);

  ImGui::SetCursorScreenPos(ImVec2(0, 0));
  // A full-width drag strip over the title, declared as background so the map coverage check
  // accepts it.
  ImGui::InvisibleButton("kw_drag", ImVec2(w, kH));
  gui::ui_map_background_item();
  const ImGuiID id = ImGui::GetItemID();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  // The storage holds the previous frame's dragging state under the strip's id, so window_move is
  // raised only on the frame a drag begins. It is not raised while the close button is hovered.
  if (dragging && !storage->GetBool(id) && !close_hovered) actions.window_move = true;
  storage->SetBool(id, dragging);
}

namespace {

// A plain button with its label painted in `colour`, centred on `centre_x`.
bool centred_button(const char* id, std::string_view label, ImU32 colour, float centre_x) {
  const ImVec2 ts = text_size(label, 14);
  // 16 points of padding each side of the label, and 34 points tall.
  const ImVec2 size(ts.x + 32, 34);
  // Only x is centred; the button keeps the current line's y.
  ImGui::SetCursorScreenPos(ImVec2(centre_x - size.x / 2, ImGui::GetCursorScreenPos().y));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Button(id, size);
  gui::ui_map_item(label);
  // The label is painted over the button because the ## id shows no text of its own.
  paint_text_centred(ImGui::GetWindowDrawList(), min, ImVec2(min.x + size.x, min.y + size.y), label,
                     14, colour);
  return clicked;
}

}  // namespace

void draw_waiting_panel(const std::optional<std::string>& number, bool phone_reconnecting,
                        ConsoleActions& actions, std::string_view end_cause) {
  const float left = ImGui::GetCursorScreenPos().x;
  const float avail_w = ImGui::GetContentRegionAvail().x;
  const float cx = left + avail_w / 2;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // With no number yet, the panel shows the connecting view and returns early.
  if (!number) {
    vspace(160);
    spinner_row(24, cx);
    vspace(12);
    // Status precedence: an end cause comes first, then a phone network change, else plain
    // connecting.
    const std::string_view status = !end_cause.empty() ? "연결이 끊겨 다시 연결하는 중..."
                                    : phone_reconnecting
                                        ? "휴대폰 네트워크가 바뀌어 다시 연결하는 중..."
                                        : "서버에 연결 중...";
    const float top = ImGui::GetCursorScreenPos().y;
    const float x = centred_text(status, 14, TEXT_MUTED, cx);
    const ImVec2 ts = text_size(status, 14);
    // Plain text is not an ImGui item, so its painted bounds are recorded in the map by hand.
    ui_map_record(status, x, top, x + ts.x, top + ts.y);
    if (!end_cause.empty()) {
      vspace(8);
      const float cause_top = ImGui::GetCursorScreenPos().y;
      const float cause_x = centred_text(end_cause, 13, RED, cx);
      const ImVec2 cs = text_size(end_cause, 13);
      ui_map_record(end_cause, cause_x, cause_top, cause_x + cs.x, cause_top + cs.y);
    }
    vspace(28);
    if (centred_button("##cancel_connect", "연결 취소(프로그램 종료)", TEXT_DIM, cx)) {
      actions.back_or_exit = true;
    }
    return;
  }
  vspace(120);
  centred_text("원격 인증 번호", 14, TEXT_MUTED, cx);
  vspace(4);
  centred_text("이 번호를 연결 대상자에게 알려주세요", 13, TEXT_MUTED, cx);
  vspace(20);
  const std::vector<std::string> chars = number_characters(*number);
  const float row_w = number_row_width(chars.size());
  const ImVec2 row(cx - row_w / 2, ImGui::GetCursorScreenPos().y);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const ImVec2 min(row.x + number_box_offset(i), row.y);
    const ImVec2 max(min.x + 60, min.y + 76);
    dl->AddRectFilled(min, max, CARD, 12.0f);
    paint_text_centred(dl, min, max, chars[i], 38, TEXT);
  }
  ImGui::Dummy(ImVec2(0, 76));
  vspace(20);
  // The copy request hands the number to the caller through copy_text.
  if (centred_button("##copy_number", "번호 복사", TEXT, cx)) actions.copy_text = *number;
  vspace(28);
  // The spinner row, indented by max(W − 200, 0) / 2.
  ImGui::SetCursorScreenPos(
      ImVec2(left + std::max(avail_w - 200, 0.0f) / 2, ImGui::GetCursorScreenPos().y));
  spinner(18);
  ImGui::SameLine(0, 8);
  constexpr std::string_view kWaitingText = "원격 접속을 기다리는 중";
  const ImVec2 ts = text_size(kWaitingText, 13);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The text is centred vertically on the spinner's 18-point row.
  paint_text(dl, ImVec2(at.x, at.y + (18 - ts.y) / 2), kWaitingText, 13, TEXT_MUTED);
  // Reserves the painted text's space in the layout so the following vspace starts below it.
  ImGui::Dummy(ImVec2(ts.x, 18));
  vspace(40);
  if (centred_button("##cancel_wait", "대기 취소", TEXT_DIM, cx)) actions.back_or_exit = true;
}

}  // namespace quonvel::viewer::screens
