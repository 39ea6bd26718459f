/*
 * Draws the compact title bar, the sign-in card and the e-mail code card with ImGui, and only sets
 * flags in the caller's ConsoleActions instead of acting on them. Both cards share card_heading
 * for the logo and titles, form_card for a column kColumn points wide, and footer. Each card
 * computes its edits' IDs up front with field_id and reads the active ID before and after drawing
 * them, so an Enter that ends the edit in the same pass still submits. A field takes the keyboard
 * only when no item is active.
 */
#include "viewer/screens/login_screens.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/utf8.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/pre_session_widgets.h"
#include "viewer/screens/text_block.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

// Width of each card's form column: fields, button, wrapped texts and the centred busy view all
// use it.
constexpr float kColumn = 320;

// The ImGui identifier of a labeled_text_field's edit in the current window.
ImGuiID field_id(const char* label) {
  // Matches the edit only while labeled_text_field scopes it under its label and names it
  // "##field"; otherwise the Enter checks below never match.
  ImGui::PushID(label);
  const ImGuiID id = ImGui::GetID("##field");
  ImGui::PopID();
  return id;
}

bool no_focus() { return ImGui::GetActiveID() == 0; }

// A check box with its label painted beside it (so the label is one of the painted texts). A
// click on the label toggles the box as a click on the box does.
void labelled_check_box(const char* id, std::string_view label, bool& flag) {
  // Grouped so that after EndGroup the box and its label are one item, which ui_map_item and the
  // caller's GetItemRectMin/Max then cover.
  ImGui::BeginGroup();
  ImGui::Checkbox(id, &flag);
  ImGui::SameLine(0, 6);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  const ImVec2 ts = text_size(label, 12);
  // Centres the text on the frame, e.g. a 24-point frame and 16-point text give a 4-point offset.
  paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (h - ts.y) / 2), label, 12,
             TEXT_MUTED);
  // The id scopes "label", so two check boxes on one card get distinct button IDs.
  ImGui::PushID(id);
  if (ImGui::InvisibleButton("label", ImVec2(ts.x, h))) flag = !flag;
  ImGui::PopID();
  ImGui::EndGroup();
  ui_map_item(label);
}

void card_heading(float logo_space, std::string_view title, float title_size,
                  std::string_view subtitle, float after) {
  // The top gap is half of what remains after logo_space, at least 24, e.g. 716 available and 560
  // reserved give 78.
  const float avail = ImGui::GetContentRegionAvail().y;
  const float cx = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() / 2;
  vspace(std::max((avail - logo_space) / 2, 24.0f));
  ImGui::SetCursorScreenPos(ImVec2(cx - 32, ImGui::GetCursorScreenPos().y));
  paint_logo(64);
  vspace(16);
  centred_text(title, title_size, TEXT, cx);
  centred_text(subtitle, 13, TEXT_MUTED, cx);
  vspace(after);
}

void footer(float cx) {
  vspace(20);
  centred_text(kFooterText, 11, TEXT_DIM, cx);
}

void busy_form(std::string_view text) {
  // Centres on the column starting at the current cursor, not on the window.
  const float cx = ImGui::GetCursorScreenPos().x + kColumn / 2;
  vspace(20);
  spinner_row(24, cx);
  vspace(10);
  centred_text(text, 13, TEXT_MUTED, cx);
  vspace(20);
}

float panel_centre() { return ImGui::GetWindowPos().x + ImGui::GetWindowWidth() / 2; }

}  // namespace

void draw_mini_title_bar(ConsoleActions& actions) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  begin_panel("mini_top", ImVec2(0, 0), ImVec2(screen.x, kMiniTitleHeight), SURFACE);
  // Kept at least 1 so the drag region's width stays positive on an empty display.
  const float w = std::max(screen.x, 1.0f);
  // Left: logo and name.
  ImGui::SetCursorScreenPos(ImVec2(12, (kMiniTitleHeight - 20) / 2));
  paint_logo(20);
  const ImVec2 ts = text_size("Quonvel 콘솔", 13);
  paint_text(ImGui::GetWindowDrawList(), ImVec2(12 + 20 + 7, (kMiniTitleHeight - ts.y) / 2),
             "Quonvel 콘솔", 13, TEXT);
  // Right, laid out right to left: 8 points, close, maximise, minimise.
  const float by = (kMiniTitleHeight - 30) / 2;
  bool control_hovered = false;
  // Buttons are 30 wide with 2-point gaps and an 8-point margin: close at w-38, maximise at w-70,
  // minimise at w-102.
  auto button = [&](float right_offset, WindowButton kind) {
    ImGui::SetCursorScreenPos(ImVec2(w - right_offset, by));
    const bool clicked = window_button(kind);
    control_hovered = control_hovered || ImGui::IsItemHovered();
    return clicked;
  };
  if (button(8 + 30, WindowButton::Close)) actions.close = true;
  if (button(8 + 30 + 2 + 30, WindowButton::Maximize)) actions.window_toggle_maximize = true;
  if (button(8 + 3 * 30 + 2 * 2, WindowButton::Minimize)) actions.window_minimize = true;

  // The drag region: submitted after the buttons, so a button keeps the pointer.
  ImGui::SetCursorScreenPos(ImVec2(0, 0));
  ImGui::InvisibleButton("mini_drag", ImVec2(w, kMiniTitleHeight));
  ui_map_background_item();
  const ImGuiID id = ImGui::GetItemID();
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    actions.window_toggle_maximize = true;
  }
  // The stored flag is last pass's drag state, so window_move fires only on the first pass of a
  // drag, and never when a control is hovered.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  if (dragging && !storage->GetBool(id) && !control_hovered) actions.window_move = true;
  storage->SetBool(id, dragging);
  end_panel();
}

void draw_login_card(bool busy, std::optional<std::string_view> message, std::string& login_id,
                     std::string& password, bool& remember_id, ConsoleActions& actions) {
  const float cx = panel_centre();
  card_heading(560, "Quonvel", 26, "원격제어 관리 콘솔", 26);
  form_card(cx, kColumn, [&] {
    if (busy) {
      busy_form("로그인 중...");
      return;
    }
    if (message) {
      // Messages come from the service too and can be long: wrapped in the column.
      wrapped_text(*message, 12, RED, kColumn);
      vspace(8);
    }
    // IDs taken before drawing so the Enter check can compare against them.
    const ImGuiID id_field = field_id("아이디");
    const ImGuiID pw_field = field_id("비밀번호");
    // Reading the active ID both before and after keeps Enter working whether the field lost the
    // keyboard this pass or already held it.
    const ImGuiID active_before = ImGui::GetActiveID();
    const bool want_focus = no_focus();
    // A remembered identifier sends the first focus to the password; a blank or all-space one to
    // the identifier; the two requests exclude each other.
    const bool id_known = !base::trim_white_space(login_id).empty();

    focus_next_edit_when_idle(want_focus && !id_known);
    labeled_text_field("아이디", login_id, false, kColumn);
    vspace(12);
    focus_next_edit_when_idle(want_focus && id_known);
    labeled_text_field("비밀번호", password, true, kColumn);
    const ImGuiID active_after = ImGui::GetActiveID();

    vspace(14);
    const float row_left = ImGui::GetCursorScreenPos().x;
    labelled_check_box("##remember_id", "아이디 저장", remember_id);
    const ImVec2 row_max = ImGui::GetItemRectMax();
    // Painted right-aligned in the column and centred on the check box row; it takes no clicks.
    const ImVec2 ts = text_size("비밀번호 찾기", 12);
    paint_text(
        ImGui::GetWindowDrawList(),
        ImVec2(row_left + kColumn - ts.x, (ImGui::GetItemRectMin().y + row_max.y - ts.y) / 2),
        "비밀번호 찾기", 12, TEXT_DIM);
    vspace(16);
    const bool clicked = primary_button("원격접속 시작", kColumn);
    auto in_field = [&](ImGuiID id) { return id == id_field || id == pw_field; };
    if (clicked || (enter_pressed() && (in_field(active_before) || in_field(active_after)))) {
      actions.login_request = true;
    }
  });
  footer(cx);
}

void clean_otp_code(std::string& code) {
  // Bytes of non-ASCII characters never fall in '0'..'9', so a full-width digit or Hangul is
  // dropped whole; "1a2-3 4b5c6" gives "123456", "12345678" gives "123456".
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9' && digits.size() < 6) digits += c;
  }
  code = std::move(digits);
}

void draw_otp_card(bool busy, std::string_view masked_email, std::string& otp_code,
                   bool& trust_device, ConsoleActions& actions) {
  const float cx = panel_centre();
  card_heading(520, "2차 인증", 24, "로그인 보안을 위한 추가 인증", 24);
  form_card(cx, kColumn, [&] {
    if (busy) {
      busy_form("인증 중...");
      return;
    }
    // A long address takes more than the column: the texts wrap in it.
    wrapped_text(fmt::format("{} 로 인증 코드를 보냈습니다.", masked_email), 12.5f, TEXT_MUTED,
                 kColumn);
    vspace(4);
    wrapped_text("메일의 6자리 코드를 입력하세요 (10분간 유효).", 11.5f, TEXT_DIM, kColumn);
    vspace(14);

    const ImGuiID code_field = field_id("인증 코드");
    const ImGuiID active_before = ImGui::GetActiveID();
    focus_next_edit_when_idle(no_focus());
    // Cleaned inside the edit as it changes (typed or pasted), so the field keeps the keyboard.
    labeled_text_field("인증 코드", otp_code, false, kColumn, clean_otp_code);
    // Run again after the edit so the bound string is cleaned even in a pass where the edit does
    // not call it.
    clean_otp_code(otp_code);
    const ImGuiID active_after = ImGui::GetActiveID();

    vspace(14);
    labelled_check_box("##trust_device", "이 기기 신뢰하기 (90일간 코드 없이 로그인)",
                       trust_device);
    vspace(16);
    const bool clicked = primary_button("확인", kColumn);
    if (clicked ||
        (enter_pressed() && (active_before == code_field || active_after == code_field))) {
      actions.otp_submit = true;
    }
    vspace(8);
    constexpr std::string_view kOther = "다른 계정으로 로그인";
    const ImVec2 ts = text_size(kOther, 12);
    // Centres the link in the column: left edge plus half the unused width.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + (kColumn - ts.x) / 2,
                                     ImGui::GetCursorScreenPos().y));
    if (text_link("##other_account", kOther, 12, TEXT_DIM, ts)) actions.back_or_exit = true;
  });
  footer(cx);
}

}  // namespace quonvel::viewer::screens
