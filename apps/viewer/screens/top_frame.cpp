/*
 * Places the session toolbar at the top of the screen and animates it between hidden and shown.
 * update_top_bar_reveal moves ui.top_bar_reveal toward its target on each pass. draw_floating_bar
 * slides the bar down by that fraction, and draw_pull_tab hangs just below it, so both read the
 * same value. Each drawer pushes the area it covers onto ui.ui_rects, and a drag reported by
 * draw_session_toolbar becomes ui.window_drag_request.
 */
#include "viewer/screens/top_frame.h"

#include <imgui_internal.h>

#include <cmath>

#include "viewer/gui/chrome.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/motion.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {
// Tab size in points; the width equals the chord of the arc in pull_tab_arc.
constexpr float kTabWidth = 47.03f, kTabHeight = 19.2f;
}

void update_top_bar_reveal(UiState& ui) {
  const float target = !ui.fullscreen || ui.top_bar_pinned ? 1.0f : 0.0f;
  // Within 0.001 the reveal snaps exactly to the target and stops requesting repaints. Otherwise
  // it steps and asks for another frame so the slide continues without input.
  if (std::abs(ui.top_bar_reveal - target) > 0.001f) {
    ui.top_bar_reveal = step_towards(ui.top_bar_reveal, target, 0.18f, pass_seconds());
    runtime().repaint.request_repaint();
  } else {
    ui.top_bar_reveal = target;
  }
}

void draw_top_panel(UiState& ui) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The width is at least 1 so a zero-sized display still gets a valid window size.
  const ImVec2 size(std::max(screen.x, 1.0f), kBarHeight);
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(SURFACE));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  // The layer is registered on both branches, and End runs either way, as ImGui requires after any
  // Begin.
  if (ImGui::Begin("qv_top", nullptr, flags)) {
    runtime().layers.add_current(LayerOrder::Background);
    // Half a point up puts the 1-point border line inside the bar's bottom row of pixels.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(0, kBarHeight - 0.5f),
                                        ImVec2(size.x, kBarHeight - 0.5f), BORDER, 1.0f);
    if (draw_session_toolbar(ui, ImVec2(0, 0), size)) ui.window_drag_request = true;
  } else {
    runtime().layers.add_current(LayerOrder::Background);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ui.ui_rects.push_back(Rect{0, 0, size.x, kBarHeight});
}

void draw_floating_bar(UiState& ui) {
  const float r = ui.top_bar_reveal;
  if (r <= 0.001f) return;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // At r = 0 the bar sits fully above the screen at -kBarHeight, and at r = 0.5 half of it shows.
  const ImVec2 at(0, -kBarHeight * (1 - r));
  const ImVec2 size(std::max(screen.x, 1.0f), kBarHeight);
  if (begin_area("qv_top_float", at, LayerOrder::Foreground, true, ImVec2(0, 0), size)) {
    const ImVec2 max(at.x + size.x, at.y + size.y);
    ImGui::GetWindowDrawList()->AddRectFilled(at, max, SURFACE);
    if (draw_session_toolbar(ui, at, max)) ui.window_drag_request = true;
  }
  end_area();
  const float visible = kBarHeight * r;
  // Only the visible slice is recorded as UI area, and slivers of half a point or less are
  // ignored.
  if (visible > 0.5f) ui.ui_rects.push_back(Rect{0, 0, size.x, visible});
}

std::array<ImVec2, 21> pull_tab_arc(float cx, float top) {
  std::array<ImVec2, 21> pts;
  // kAngle puts the arc's ends on the tab's top edge. Sin is about 0.98, giving a width of
  // 2·24·0.98 ≈ 47.03, and cos is about 0.2, giving 24·0.2 = 4.8, which cancels the −4.8. At a = 0
  // the point reaches top + 19.2, the tab height.
  constexpr float kAngle = 1.3694f;
  for (int i = 0; i < 21; ++i) {
    const float a = -kAngle + 2 * kAngle * static_cast<float>(i) / 20.0f;
    pts[i] = ImVec2(cx + 24 * std::sin(a), top - 4.8f + 24 * std::cos(a));
  }
  return pts;
}

PullTab draw_pull_tab(UiState& ui) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The tab hangs from the bar's visible bottom edge; at reveal 0 it sits at the top of the
  // screen.
  const ImVec2 at((screen.x - kTabWidth) / 2, kBarHeight * ui.top_bar_reveal);
  PullTab tab;
  tab.rect = Rect{at.x, at.y, at.x + kTabWidth, at.y + kTabHeight};
  if (begin_area("qv_pin_handle", at, LayerOrder::Foreground, true, ImVec2(0, 0),
                 ImVec2(kTabWidth, kTabHeight))) {
    ImGui::SetCursorScreenPos(at);
    const bool clicked = ImGui::InvisibleButton("##pin", ImVec2(kTabWidth, kTabHeight));
    ui_map_item("도구 모음 고정");
    tab.hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cx = at.x + kTabWidth / 2, top = at.y;
    const auto arc = pull_tab_arc(cx, top);
    dl->AddConvexPolyFilled(arc.data(), static_cast<int>(arc.size()), tab.hovered ? CARD : SURFACE);
    // The sign of d flips the chevron: it points up when pinned and down when not.
    const float d = ui.top_bar_pinned ? -3.0f : 3.0f;
    dl->AddLine(ImVec2(cx - 6, top + 6.144f - d), ImVec2(cx, top + 6.144f + d), TEXT_MUTED, 1.9f);
    dl->AddLine(ImVec2(cx + 6, top + 6.144f - d), ImVec2(cx, top + 6.144f + d), TEXT_MUTED, 1.9f);
    if (clicked) {
      ui.top_bar_pinned = !ui.top_bar_pinned;
      // Asks for another frame so the reveal starts moving toward its new target.
      runtime().repaint.request_repaint();
    }
  }
  end_area();
  // The tab's rectangle is recorded even when the area did not begin.
  ui.ui_rects.push_back(tab.rect);
  return tab;
}

}  // namespace quonvel::viewer::screens
