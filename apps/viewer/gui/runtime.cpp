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

}  // namespace

void begin_pass() {
  escape_closes_top_menu();
  apply_theme();
  runtime().layers.begin_pass();
  ui_map_begin_pass();
}

void end_pass() {
  runtime().layers.apply();
  ui_map_end_pass();
}

bool keyboard_focus_moving() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool released = g.ActiveId != 0 && g.ActiveIdIsAlive != g.ActiveId;
  return released || g.NavMoveSubmitted || g.NavNextActivateId != 0;
}

}  // namespace quonvel::viewer::gui
