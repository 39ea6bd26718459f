#pragma once
// The UI host: the main window with its GL context, the renderer, the ImGui context with its
// SDL2 platform backend, the fonts and the pass runtime, created together in that order and
// torn down in reverse. Owned by the main thread, which runs every pass through it.

#include <SDL.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "viewer/gpu/gl_window.h"
#include "viewer/gpu/renderer.h"
#include "viewer/gui/font_preload.h"
#include "viewer/gui/fonts.h"
#include "viewer/gui/ime.h"
#include "viewer/gui/ime_front.h"
#include "viewer/gui/pointer_queue.h"
#include "viewer/gui/runtime.h"

struct ImGuiContext;
struct ImDrawData;

namespace quonvel::viewer::gui {

struct HostOptions {
  gpu::WindowSpec window;
  FontOptions fonts;
  // Fonts already loading (the program starts them first thing): taken when they were started
  // for `fonts`, else left and the fonts loaded here.
  std::shared_ptr<FontPreload> preloaded_fonts;
  gpu::CursorImageSource cursors;
  // The window's scale factor (platform::desktop_window_scale): window pixels per logical pixel.
  // The window's sizes above are logical; the GUI lays out in logical pixels (points) and the
  // renderer draws at the window's pixels.
  double scale = 1.0;
  // Tests open the window on a private X server without the fallback's fatal exit.
  bool exit_on_failure = true;
};

class GuiHost {
 public:
  static std::expected<std::unique_ptr<GuiHost>, std::string> create(HostOptions options);
  ~GuiHost();
  GuiHost(const GuiHost&) = delete;
  GuiHost& operator=(const GuiHost&) = delete;

  // Hands a window event to ImGui (and a size change to the renderer); true when ImGui wants
  // the pointer or keyboard, or the event waits (held by a composition, or for the next pass).
  bool process_event(const SDL_Event& event);
  // Starts a pass: the renderer's and SDL's per-frame work, ImGui::NewFrame, the theme.
  void begin_frame();
  // Ends the pass (layer order, Render) and returns its draw data.
  ImDrawData* end_frame();
  // Input that ImGui has not fully seen yet: events waiting for the next pass (a key's release
  // after its press, a key after text), or a mouse button that went down or up in this pass (a
  // press and release that came in one batch show as held in one pass and released in the
  // next), or a keyboard focus move (keyboard_focus_moving). The next pass should come at once,
  // whatever the screen's repaint pace.
  bool input_waiting() const {
    return ime_.waiting() || pointer_.waiting() || mouse_changed_ || focus_moving_ ||
           (front_ && front_->waiting());
  }

  // A mouse button's change that no pass has taken yet. The window's events after it are better
  // left unread until it has been: which field has the keyboard, and whether text input is on,
  // follow from the click.
  bool click_waiting() const { return pointer_.button_waiting() || ime_.button_waiting(); }

  SDL_Window* window() const { return window_.window; }
  // Window pixels per GUI point (HostOptions::scale).
  double scale() const { return scale_; }
  gpu::Renderer& renderer() { return *renderer_; }
  GuiRuntime& runtime() { return runtime_; }
  // How long building the font atlas took at start-up.
  std::chrono::milliseconds font_build_time() const { return font_build_time_; }
  // Whether the fonts came from the load started before the host (HostOptions).
  bool fonts_preloaded() const { return fonts_preloaded_; }

 private:
  GuiHost() = default;
  bool hand_over(const SDL_Event& event);
  // Events through the program's own input-method client (when it has one) into `ime_`.
  void through_front(const SDL_Event* event, std::vector<SDL_Event>& now);
  gpu::GlWindow window_;
  ImGuiContext* context_ = nullptr;
  bool sdl_backend_ = false;
  std::unique_ptr<gpu::Renderer> renderer_;
  std::unique_ptr<TextureStore> textures_;
  GuiRuntime runtime_;
  ImeEvents ime_;
  std::unique_ptr<ImeLink> ime_link_;
  std::unique_ptr<ImeFront> front_;
  bool mouse_changed_ = false;
  bool focus_moving_ = false;
  PointerInput pointer_;
  std::chrono::milliseconds font_build_time_{0};
  bool fonts_preloaded_ = false;
  double scale_ = 1.0;
};

}  // namespace quonvel::viewer::gui
