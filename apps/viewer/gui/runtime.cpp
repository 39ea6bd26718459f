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

namespace {

// Keyboard focus moves at the start of a pass: a move asked for in this one (a card focusing
// its first field, Tab) or the release of a widget that held the keyboard and was not drawn
// (its screen has gone). That pass is drawn at once, so the next key lands in the field that
// should have it, instead of being spent on the move.
void settle_keyboard_focus() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool released = g.ActiveId != 0 && g.ActiveIdIsAlive != g.ActiveId;
  if (released || g.NavMoveSubmitted || g.NavNextActivateId != 0) {
    runtime().repaint.request_repaint();
  }
}

}  // namespace

void end_pass() {
  runtime().layers.apply();
  ui_map_end_pass();
  settle_keyboard_focus();
}

}  // namespace quonvel::viewer::gui
