/*
 * Records what a frame would draw, without a GPU: each pass runs its body in the headless GUI and
 * reports the preset repaint, cursor and caret fields with the toolkit's capture flags. Session
 * renders are copied into session_draws, GUI-only renders are counted, and abandon_pass closes a
 * frame left open.
 */
#include "viewer/app/testing/headless_frame_host.h"

#include <imgui_internal.h>

namespace quonvel::viewer::app::testing {

HeadlessFrameHost::HeadlessFrameHost(ImVec2 display) : gui(display) {}

PassOutput HeadlessFrameHost::pass(const std::function<void()>& body) {
  ++passes;
  PassOutput out;
  out.draw = gui.bare_pass(body);
  out.repaint = repaint;
  out.cursor_shape = cursor_shape;
  out.wants_pointer = ImGui::GetIO().WantCaptureMouse;
  // A set caret claims the keyboard even when the toolkit itself does not.
  out.wants_keyboard = ImGui::GetIO().WantCaptureKeyboard || ime_area.has_value();
  out.ime_area = ime_area;
  return out;
}

void HeadlessFrameHost::abandon_pass() {
  ++abandoned;
  ImGuiContext* g = ImGui::GetCurrentContext();
  // Only a frame still open is ended; the recovery first closes what the body left begun.
  if (g && g->WithinFrameScope) {
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    ImGui::EndFrame();
  }
}

void HeadlessFrameHost::render_session(const gpu::SessionFrameInputs& in) {
  SessionDraw d;
  d.geom = in.geom;
  d.frame_width = in.frame_width;
  d.frame_height = in.frame_height;
  // Only the picture's byte count is kept; it stays empty when no picture came.
  if (in.frame_bytes) d.frame_bytes = in.frame_bytes->size();
  d.frame_planes = in.frame_planes;
  d.new_frame = in.new_frame;
  d.blur = in.blur;
  d.cursor = in.cursor;
  d.gui = in.gui != nullptr;
  d.covered = in.covered;
  session_draws.push_back(d);
}

void HeadlessFrameHost::render_gui_only(ImDrawData*) { ++gui_only_draws; }

}  // namespace quonvel::viewer::app::testing
