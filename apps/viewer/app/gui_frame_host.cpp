/*
 * Adapts a gui::GuiHost to FrameHost for the program's event loop. pass wraps the caller's body
 * between begin_frame and end_frame, with the toolkit barred from changing the pointer icon
 * meanwhile. It then copies the toolkit's state into a PassOutput: the repaint request, pointer
 * shape, input capture, caret area and scale. abandon_pass ends a frame that a throw left open.
 * Drawing goes to the host's renderer, and the console screens' host is made once, in the
 * constructor.
 */
#include "viewer/app/gui_frame_host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "viewer/app/console_screen.h"
#include "viewer/gui/host.h"

namespace quonvel::viewer::app {

namespace {

class GuiFrameHost final : public FrameHost {
 public:
  explicit GuiFrameHost(gui::GuiHost& host) : host_(host), console_(console_frame_host(host)) {}

  gui::GuiRuntime& runtime() override { return host_.runtime(); }

  PassOutput pass(const std::function<void()>& body) override {
    ImGuiIO& io = ImGui::GetIO();
    // The session frame sets the pointer icon itself (it may be hidden or follow the remote
    // shape); the console screens leave it to the toolkit.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    host_.begin_frame();
    body();
    PassOutput out;
    out.draw = host_.end_frame();
    // The flag is set only around the pass. The cursor the toolkit chose is still read below from
    // GetMouseCursor.
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    out.repaint = host_.runtime().repaint.take();
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    out.cursor_none = cursor == ImGuiMouseCursor_None;
    out.cursor_shape = shape_for_gui_cursor(cursor);
    out.wants_pointer = io.WantCaptureMouse;
    out.wants_keyboard = io.WantCaptureKeyboard;
    if (io.WantTextInput) {
      const ImGuiContext& g = *ImGui::GetCurrentContext();
      // FLT_MAX means no caret position was given this frame. The area is then left unset,
      // otherwise it is 1 point wide and one font size tall at the caret.
      if (g.PlatformImePos.x != FLT_MAX) {
        out.ime_area = gui::Rect{g.PlatformImePos.x, g.PlatformImePos.y, g.PlatformImePos.x + 1,
                                 g.PlatformImePos.y + g.FontSize};
      }
    }
    // Falls back to 1 when the framebuffer scale is not positive.
    out.pixels_per_point = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
    return out;
  }

  void abandon_pass() override {
    ImGuiContext* g = ImGui::GetCurrentContext();
    // The frame is ended only if one is open, after the toolkit's error recovery unwinds the
    // windows and stacks the body left behind. The cursor flag is cleared in either case.
    if (g && g->WithinFrameScope) {
      ImGui::ErrorCheckEndFrameRecover(nullptr);
      ImGui::EndFrame();
    }
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  }

  void render_session(const gpu::SessionFrameInputs& in) override {
    host_.renderer().render_session_frame(in);
  }
  void render_gui_only(ImDrawData* draw) override { host_.renderer().render_gui_only_frame(draw); }
  ConsoleFrameHost* console() override { return console_.get(); }

 private:
  gui::GuiHost& host_;
  std::unique_ptr<ConsoleFrameHost> console_;
};

}  // namespace

std::shared_ptr<FrameHost> gui_frame_host(gui::GuiHost& host) {
  return std::make_shared<GuiFrameHost>(host);
}

// Maps the toolkit's pointer icons to remote shape ids. Arrow, and any icon not listed, gives 0.
std::uint8_t shape_for_gui_cursor(int cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_TextInput:
      return 1;
    case ImGuiMouseCursor_Hand:
      return 2;
    case ImGuiMouseCursor_ResizeEW:
      return 3;
    case ImGuiMouseCursor_ResizeNS:
      return 4;
    case ImGuiMouseCursor_ResizeNWSE:
      return 5;
    case ImGuiMouseCursor_ResizeNESW:
      return 6;
    case ImGuiMouseCursor_ResizeAll:
      return 7;
    case ImGuiMouseCursor_NotAllowed:
      return 9;
    default:
      return 0;
  }
}

}  // namespace quonvel::viewer::app
