/*
 * Builds the quick-drop panel in two steps. quick_drop_view turns UiState's transfer fields into a
 * plain QuickDropView, and draw_quick_drop_panel lays that view out as text lines, a progress bar
 * and a cancel button. draw_quick_drop_layer ties them together on each pass while
 * quick_send_active is set, inside a centred, auto-sized window over a backdrop on the Foreground
 * layer. Cancelling only queues a CancelAll command on the remote pane; the panel stays until
 * quick_send_active clears.
 */
#include "viewer/screens/quick_drop.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/pre_session_widgets.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

void drop_text_line(std::string_view text, float size, ImU32 colour) {
  // Painted at the cursor, then a Dummy of the text's own size moves the cursor below it.
  paint_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), text, size, colour);
  ImGui::Dummy(text_size(text, size));
}

}  // namespace

QuickDropView quick_drop_view(const UiState& ui) {
  QuickDropView v;
  if (ui.transfer_progress) {
    v.label = ui.transfer_progress->label;
    v.fraction = ui.transfer_progress->fraction;
  } else {
    v.label = "전송 준비 중…";
  }
  if (ui.transfer_total >= 2) {
    // The running file's number is done + 1, clamped to the total: 1 done of 3 shows "2 / 3개", and
    // 3 done of 3 still shows "3 / 3개".
    v.count_text = fmt::format("{} / {}개", std::min(ui.transfer_done + 1, ui.transfer_total),
                               ui.transfer_total);
  }
  v.destination =
      ui.quick_send_target.empty() ? "고객 PC의 다운로드\\Quonvel 폴더" : ui.quick_send_target;
  return v;
}

void draw_quick_drop_panel(UiState& ui, const QuickDropView& v) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginGroup();
  vspace(2);
  drop_text_line(v.label, 14.0f, TEXT);
  if (v.count_text) {
    vspace(2);
    drop_text_line(*v.count_text, 12.0f, TEXT_MUTED);
  }
  vspace(10);
  // A NaN fraction is drawn as empty; std::clamp alone would pass NaN through, since both of its
  // comparisons are false.
  const float fraction = std::isnan(v.fraction) ? 0.0f : std::clamp(v.fraction, 0.0f, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ACCENT);
  // The empty overlay text replaces ImGui's default percentage label.
  ImGui::ProgressBar(fraction, ImVec2(320, 0), "");
  ImGui::PopStyleColor();
  vspace(12);
  drop_text_line(fmt::format("받는 곳: {}", v.destination), 11.5f, TEXT_MUTED);
  vspace(4);
  drop_text_line("전송이 끝나면 고객 PC에서 이 폴더가 자동으로 열립니다.", 11.5f, TEXT_MUTED);
  vspace(16);
  // The button's corners are taken before InvisibleButton moves the cursor, so the red fill and
  // the label can be painted over its area afterwards.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + 110, min.y + 32);
  if (ImGui::InvisibleButton("quick_drop_cancel", ImVec2(110, 32))) {
    ui.remote_pane.cmds.push_back(filexfer::FileCmd{filexfer::FileCmd::CancelAll{}});
  }
  ui_map_item("전송 취소");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, RED, 8.0f);
  paint_text_centred(dl, min, max, "전송 취소", 13.0f, TEXT);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

void draw_quick_drop_layer(UiState& ui) {
  if (!ui.quick_send_active) return;
  const QuickDropView view = quick_drop_view(ui);
  // A repaint every 200 ms lets the progress move even without input events.
  runtime().repaint.request_repaint_after(std::chrono::milliseconds(200));
  draw_backdrop(ui, backdrop("quick_drop_scrim"));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The pivot of 0.5, 0.5 puts the window's centre on the screen's centre, whatever size
  // auto-resize gives it.
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(26, 20));
  // No close button: the panel goes when the file client reports the send over.
  const bool shown = ImGui::Begin(
      "파일 보내기", nullptr,
      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // Begin reads the padding, so it is popped right after.
  ImGui::PopStyleVar();
  runtime().layers.add_current(LayerOrder::Foreground);
  if (ImGui::IsWindowAppearing()) runtime().repaint.request_repaint();
  if (shown) draw_quick_drop_panel(ui, view);
  // End runs even when Begin returned false, because ImGui needs one End for every Begin.
  ImGui::End();
}

}  // namespace quonvel::viewer::screens
