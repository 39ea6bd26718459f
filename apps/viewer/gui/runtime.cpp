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

void begin_pass() {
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
