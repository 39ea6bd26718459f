/*
 * Draws the session's floating notices and the end-session confirmation dialog. notices_shown
 * reads UiState to decide which notices apply, and draw_notices then draws each one through
 * draw_notice. draw_notice splits a bold first text and a muted second text at newlines, measures
 * every line, sizes a framed box around them and centres each line inside it. The dialog is a
 * centred modal window over a scrim, with two buttons and Tab focus. It sets ui.exit_request or
 * clears ui.end_dialog_open, and it adds its box to ui.ui_rects.
 */
#include "viewer/screens/notices.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "viewer/gui/chrome.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/backdrops.h"

namespace quonvel::viewer::screens {

using namespace gui;

// The second text of the throttle notice. draw_notice shows it as three centred lines, one per
// newline.
const char* const kThrottleExplanation =
    "원격 PC에 켜진 모니터가 없을 때 생기는 현상입니다(네트워크 문제 아님).\n"
    "영상이 끊겨 보이고 화면 반응이 늦습니다.\n"
    "원격 PC의 모니터를 켜거나 더미 플러그를 연결하면 풀립니다.";

namespace {

// The padding on each side of the text, the corner radius, and the border's width and colour,
// followed by the fill.
struct NoticeFrame {
  float left, right, top, bottom;
  float radius;
  float stroke;
  ImU32 stroke_colour;
  ImU32 fill;
};

// The top frame has less padding than the two centred notices and a thinner border.
constexpr NoticeFrame kGamingFrame{
    22, 22, 16, 16, 12, 1.5f, rgba(76, 139, 245), rgba(0, 0, 0, 230)};
constexpr NoticeFrame kShareFrame{26, 26, 18, 18, 12, 1.5f, AMBER, rgba(0, 0, 0, 240)};
constexpr NoticeFrame kTopFrame{18, 18, 10, 10, 10, 1.0f, AMBER, rgba(0, 0, 0, 230)};

// text views into the strings passed to draw_notice, so a Line is used only within that call.
struct Line {
  std::string_view text;
  float size;
  ImU32 colour;
};

std::vector<Line> split_lines(std::string_view text, float size, ImU32 colour) {
  std::vector<Line> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    // With npos, substr takes the rest of the text. "a\nb" gives "a" and "b", a trailing newline
    // adds an empty last line, and empty text gives one empty line.
    out.push_back(
        {text.substr(start, nl == std::string_view::npos ? nl : nl - start), size, colour});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A notice: an area at `pos` (pivot applied) with its frame and two texts, each line centred.
void draw_notice(const char* id, ImVec2 pos, ImVec2 pivot, const NoticeFrame& f,
                 std::string_view first, float first_size, float gap, std::string_view second,
                 float second_size) {
  std::vector<Line> lines = split_lines(first, first_size, WHITE);
  const std::size_t first_count = lines.size();
  for (const Line& l : split_lines(second, second_size, TEXT_MUTED)) lines.push_back(l);
  // height starts at gap because the gap is added once, in the loop, before the second text's
  // first line.
  float width = 0, height = gap;
  std::vector<ImVec2> sizes;
  for (const Line& l : lines) {
    // An empty line is measured as a space, so it keeps a line's height but adds no width.
    sizes.push_back(text_size(l.text.empty() ? std::string_view(" ") : l.text, l.size));
    width = std::max(width, l.text.empty() ? 0.0f : sizes.back().x);
    height += sizes.back().y;
  }
  // The size is rounded up to whole points. A widest line of 200.3 in the gaming frame (22 + 22)
  // gives a width of 245.
  const ImVec2 size(std::ceil(width + f.left + f.right), std::ceil(height + f.top + f.bottom));
  if (begin_area(id, pos, LayerOrder::Middle, false, pivot, size)) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, f.fill, f.radius);
    dl->AddRect(min, max, f.stroke_colour, f.radius, 0, f.stroke);
    float y = min.y + f.top;
    const float inner_left = min.x + f.left;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == first_count) y += gap;
      // Each line is indented by half the spare width, floored. Width 200 with a 150-point line
      // gives an offset of 25.
      const float x =
          inner_left + std::floor((width - (lines[i].text.empty() ? 0 : sizes[i].x)) / 2);
      if (!lines[i].text.empty())
        paint_text(dl, ImVec2(x, y), lines[i].text, lines[i].size, lines[i].colour);
      y += sizes[i].y;
    }
    ImGui::Dummy(size);
  }
  end_area();
}

// One of the dialog's two buttons; returns whether it was clicked.
bool notice_button(const char* id, std::string_view label, ImU32 fill, bool outline, bool focused) {
  // Buttons are a fixed 84×32. The same rectangle is recorded in the UI map under both the id and
  // the label.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + 84, min.y + 32);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(84, 32));
  ui_map_record(id, min.x, min.y, max.x, max.y);
  ui_map_record(label, min.x, min.y, max.x, max.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, fill, 7.0f);
  if (outline) dl->AddRect(min, max, BORDER, 7.0f, 0, 1.0f);
  paint_text_centred(dl, min, max, label, 13.0f, TEXT);
  // The focus ring is drawn 2 points outside the button, with a radius 2 larger so its corners
  // follow the button's.
  if (focused) {
    dl->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), WHITE, 9.0f, 0, 2.0f);
  }
  return clicked;
}

// Repeat is off, so a held key counts once.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

}  // namespace

std::string_view share_paused_title(bool phone_locked) {
  return phone_locked ? "고객 휴대폰이 잠겨 화면 공유가 멈췄습니다"
                      : "고객이 화면 공유를 중지했습니다";
}

std::string_view share_paused_body(bool phone_locked) {
  return phone_locked
             ? "연결은 유지되고 있습니다.\n고객이 잠금을 풀고 '화면 공유 다시 시작'을 누르면 "
               "이어집니다."
             : "연결은 유지되고 있습니다.\n고객이 '화면 공유 다시 시작'을 누르면 이어집니다.";
}

void draw_end_session_dialog(UiState& ui) {
  if (!ui.end_dialog_open) return;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The scrim is drawn on every pass while the dialog is open.
  draw_backdrop(ui, backdrop("qv_modal_scrim"));

  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 18));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoScrollbar;
  ImGui::Begin("연결 종료", nullptr, flags);
  runtime().layers.add_current(LayerOrder::Foreground);
  if (ImGui::IsWindowAppearing()) runtime().repaint.request_repaint();
  // Focus starts on the 종료 button (0) each time end_focus_given is cleared.
  if (!ui.end_focus_given) {
    ui.end_focus = 0;
    ui.end_focus_given = true;
  }
  constexpr std::string_view question = "원격 지원 연결을 종료하시겠습니까?";
  const ImVec2 qs = text_size(question, 14.0f);
  // The content is at least as wide as both buttons with their 10-point gap, 84 × 2 + 10 = 178.
  const float content = std::max(qs.x, 84.0f * 2 + 10);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(content, 2));
  const ImVec2 text_at(start.x + std::floor((content - qs.x) / 2), ImGui::GetCursorScreenPos().y);
  paint_text(ImGui::GetWindowDrawList(), text_at, question, 14.0f, TEXT);
  ImGui::Dummy(ImVec2(content, qs.y));
  ImGui::Dummy(ImVec2(content, 18));
  // This centres the button pair under the question. Content 250 gives a pad of 36.
  const float pad = std::max((content - (84.0f * 2 + 10)) / 2, 0.0f);
  ImGui::SetCursorScreenPos(ImVec2(start.x + pad, ImGui::GetCursorScreenPos().y));
  ui_map_push_place("연결 종료");
  const bool end_clicked = notice_button("##qv_end_ok", "종료", RED, false, ui.end_focus == 0);
  ImGui::SameLine(0, 10);
  const bool cancel_clicked =
      notice_button("##qv_end_cancel", "취소", CARD, true, ui.end_focus == 1);
  ui_map_pop_place();

  // Keys are read after the buttons are drawn, so a Tab's new focus ring appears on the next pass.
  if (key_pressed(ImGuiKey_Tab)) ui.end_focus = ui.end_focus == 0 ? 1 : 0;
  const bool press = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter) ||
                     key_pressed(ImGuiKey_Space);
  // Enter, keypad Enter or Space acts on the focused button. Ending only sets exit_request and
  // leaves the dialog open.
  if (end_clicked || (press && ui.end_focus == 0)) ui.exit_request = true;
  if (cancel_clicked || (press && ui.end_focus == 1)) ui.end_dialog_open = false;
  // Escape closes the dialog whatever has focus.
  if (key_pressed(ImGuiKey_Escape)) ui.end_dialog_open = false;

  // The window is taken before End, while it is still the current window.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::End();
  ImGui::PopStyleVar(2);
  // The dialog's box is added to ui.ui_rects, the boxes the overlay covers in this pass.
  ui.ui_rects.push_back(Rect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                             window->Pos.y + window->Size.y});
  raise_layer(window);
}

// The phone-control notice gives way to the share-paused one. The throttle notice shows only while
// a deadline is set and now is before it.
NoticesShown notices_shown(const UiState& ui, Instant now) {
  NoticesShown s;
  s.gaming = ui.gaming_capture_notice;
  s.share = ui.share_paused;
  s.phone_control = ui.phone_mode && ui.phone_control_off && !s.share;
  s.throttle = ui.display_throttled && ui.throttle_notice_until && now < *ui.throttle_notice_until;
  return s;
}

void draw_notices(const UiState& ui, Instant now) {
  const NoticesShown s = notices_shown(ui, now);
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // Top notices use pivot (0.5, 0), so they hang down from y 56, centred horizontally.
  const ImVec2 centre(screen.x / 2, screen.y / 2), top(screen.x / 2, 56);
  if (s.gaming) {
    draw_notice("qv_gaming_capture", centre, ImVec2(0.5f, 0.5f), kGamingFrame,
                "게이밍 마우스 캡쳐되었습니다", 15.0f, 4, "해제하려면 Ctrl + Break 키를 누르세요",
                12.5f);
  }
  if (s.share) {
    draw_notice("qv_share_paused", centre, ImVec2(0.5f, 0.5f), kShareFrame,
                share_paused_title(ui.phone_locked), 15.5f, 6, share_paused_body(ui.phone_locked),
                12.5f);
  }
  if (s.phone_control) {
    draw_notice("qv_mobile_control_off", top, ImVec2(0.5f, 0.0f), kTopFrame,
                "고객 휴대폰의 원격 제어가 꺼져 있어 화면 보기만 됩니다", 13.5f, 3,
                "고객에게 쿠온벨 앱의 [원격 제어 허용하기]를 눌러 켜 달라고 안내해 주세요.", 12.0f);
  }
  if (s.throttle) {
    // The formatted string lives until draw_notice returns, which is as long as the Line views
    // into it are used.
    draw_notice("qv_display_throttle", top, ImVec2(0.5f, 0.0f), kTopFrame,
                fmt::format("원격 PC 화면이 초당 {}번만 갱신되고 있습니다", ui.throttle_fps), 13.5f,
                3, kThrottleExplanation, 12.0f);
  }
}

}  // namespace quonvel::viewer::screens
