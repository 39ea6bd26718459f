#include "viewer/gui/theme.h"

#include <imgui.h>

#include "viewer/gui/palette.h"

namespace quonvel::viewer::gui {

void apply_theme() {
  ImGuiStyle style;  // stock values, then the stock dark colours
  ImGui::StyleColorsDark(&style);
  auto& c = style.Colors;

  c[ImGuiCol_Text] = to_vec4(TEXT);
  c[ImGuiCol_TextDisabled] = to_vec4(TEXT_DIM);
  c[ImGuiCol_WindowBg] = to_vec4(CARD);
  c[ImGuiCol_ChildBg] = to_vec4(rgba(0, 0, 0, 0));
  c[ImGuiCol_PopupBg] = to_vec4(CARD);
  c[ImGuiCol_Border] = to_vec4(BORDER);
  c[ImGuiCol_BorderShadow] = to_vec4(rgba(0, 0, 0, 0));
  c[ImGuiCol_MenuBarBg] = to_vec4(PANEL_BG);
  c[ImGuiCol_TitleBg] = to_vec4(SURFACE);
  c[ImGuiCol_TitleBgActive] = to_vec4(SURFACE);
  c[ImGuiCol_TitleBgCollapsed] = to_vec4(SURFACE);
  // Text fields and scroll areas: the darkest background.
  c[ImGuiCol_FrameBg] = to_vec4(FIELD);
  c[ImGuiCol_FrameBgHovered] = to_vec4(rgba(70, 70, 70));
  c[ImGuiCol_FrameBgActive] = to_vec4(rgba(55, 55, 55));
  c[ImGuiCol_ScrollbarBg] = to_vec4(FIELD);
  // Widget states: inactive, hovered, active.
  c[ImGuiCol_Button] = to_vec4(rgba(60, 60, 60));
  c[ImGuiCol_ButtonHovered] = to_vec4(rgba(70, 70, 70));
  c[ImGuiCol_ButtonActive] = to_vec4(rgba(55, 55, 55));
  c[ImGuiCol_Header] = to_vec4(rgba(60, 60, 60));
  c[ImGuiCol_HeaderHovered] = to_vec4(rgba(70, 70, 70));
  c[ImGuiCol_HeaderActive] = to_vec4(rgba(55, 55, 55));
  c[ImGuiCol_SliderGrab] = to_vec4(rgba(180, 180, 180));
  c[ImGuiCol_SliderGrabActive] = to_vec4(WHITE);
  c[ImGuiCol_CheckMark] = to_vec4(rgba(210, 210, 210));
  c[ImGuiCol_Separator] = to_vec4(BORDER);
  c[ImGuiCol_SeparatorHovered] = to_vec4(rgba(150, 150, 150));
  c[ImGuiCol_SeparatorActive] = to_vec4(WHITE);
  // Toolkit windows are never resized from their corners.
  c[ImGuiCol_ResizeGrip] = to_vec4(rgba(0, 0, 0, 0));
  c[ImGuiCol_ResizeGripHovered] = to_vec4(rgba(0, 0, 0, 0));
  c[ImGuiCol_ResizeGripActive] = to_vec4(rgba(0, 0, 0, 0));
  c[ImGuiCol_TextSelectedBg] = to_vec4(rgba(0, 130, 230, 102));
  c[ImGuiCol_NavHighlight] = to_vec4(rgba(192, 222, 255));
  c[ImGuiCol_ModalWindowDimBg] = to_vec4(rgba(0, 0, 0, 96));

  style.WindowBorderSize = 1.0f;
  style.WindowRounding = 6.0f;
  style.PopupRounding = 6.0f;
  style.ChildRounding = 6.0f;
  style.FrameRounding = 2.0f;
  style.GrabRounding = 2.0f;
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = ImVec2(8, 8);
  style.ItemInnerSpacing = ImVec2(8, 8);
  style.FramePadding = ImVec2(12, 8);
  style.DisplaySafeAreaPadding = ImVec2(3, 3);
  style.MouseCursorScale = 1.0f;
  ImGui::GetStyle() = style;

  auto& io = ImGui::GetIO();
  io.ConfigWindowsResizeFromEdges = false;
  // The caret stays on: with software GL every pass wakes all of the renderer's threads, and a
  // caret blinking every half second cost some 90 wake-ups a second on a card that waits.
  io.ConfigInputTextCursorBlink = false;
  io.ConfigWindowsMoveFromTitleBarOnly = true;
}

}  // namespace quonvel::viewer::gui
