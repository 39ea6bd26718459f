#include "viewer/gui/runtime.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cassert>

#include "viewer/gui/theme.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::gui {

void install_runtime(GuiRuntime* runtime) { ImGui::GetIO().UserData = runtime; }

GuiRuntime& runtime() {
  auto* r = static_cast<GuiRuntime*>(ImGui::GetIO().UserData);
  assert(r && "install_runtime was not called for this ImGui context");
  return *r;
}

namespace {

// Escape closes the menu on top (a context menu, a submenu, a drop-down), as people expect:
// ImGui does so only with keyboard navigation on, and a menu left open took the next click
// (the click that closes it reaches nothing below). Modal windows keep their own Escape.
void escape_closes_top_menu() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.OpenPopupStack.Size == 0) return;
  if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
  const ImGuiWindow* top = g.OpenPopupStack.back().Window;
  if (top != nullptr && (top->Flags & ImGuiWindowFlags_Modal) != 0) return;
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
}

// The keyboard focus on a control that is no text field. ImGui decides where Tab goes from the
// active item, and no item is active while such a control has the focus: it would go to the
// window's first Tab stop every time, and round between the first two stops only. Tab goes on
// from the focused control instead. A click anywhere, or the control not drawn in the last
// pass, ends its focus.
void tab_goes_on_from_the_focused_control() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  GuiRuntime& rt = runtime();
  bool clicked = false;
  for (bool c : g.IO.MouseClicked) clicked = clicked || c;
  if (clicked || !rt.tab_focus_drawn || g.NavId != rt.tab_focus) rt.tab_focus = 0;
  rt.tab_focus_drawn = false;
  const bool tab = g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 &&
                   (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) == 0;
  if (rt.tab_focus != 0 && tab && g.NavTabbingDir == 0) g.NavTabbingDir = +1;
}

// The control the keyboard goes to after this pass: the text field being edited, else the
// control Tab moved to (it wears the focus ring); 0 when the keys go to neither.
ImGuiID keyboard_owner() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID) return g.ActiveId;
  const GuiRuntime& rt = runtime();
  if (rt.tab_focus != 0 && rt.tab_focus_drawn && g.NavId == rt.tab_focus) return rt.tab_focus;
  return 0;
}

}  // namespace

void begin_pass() {
  escape_closes_top_menu();
  tab_goes_on_from_the_focused_control();
  apply_theme();
  runtime().layers.begin_pass();
  ui_map_begin_pass();
}

void end_pass() {
  runtime().layers.apply();
  if (ui_map_enabled()) ui_map_set_keyboard_focus(keyboard_owner());
  ui_map_end_pass();
}

bool keyboard_focus_moving() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool released = g.ActiveId != 0 && g.ActiveIdIsAlive != g.ActiveId;
  return released || g.NavMoveSubmitted || g.NavNextActivateId != 0;
}

bool keyboard_focus_taken() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const GuiRuntime& rt = runtime();
  return (rt.tab_focus != 0 && g.NavId == rt.tab_focus) || g.NavActivateInputId != 0;
}

}  // namespace quonvel::viewer::gui
