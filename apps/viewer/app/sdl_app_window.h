#pragma once
// The App's window seam on the SDL main window: redraw requests (a flag the loop takes),
// placement, the pointer confinement and warp of game mode, the resize cursors and the window
// manager's move and resize drags, the keyboard grab while keys go to the remote PC (let go for
// the window manager's drags), and the mouse buttons kept to the pointer's own (SdlButtonWatch).
// Main thread only.

#include <SDL.h>

#include <array>
#include <memory>

#include "platform/window_ops.h"
#include "viewer/app/app_window.h"
#include "viewer/app/sdl_button_watch.h"

namespace quonvel::viewer::app {

class SdlAppWindow final : public AppWindow {
 public:
  // The window stays owned by the caller (the GUI host).
  // `scale`: the desktop's window scale factor (window pixels per GUI point).
  explicit SdlAppWindow(SDL_Window* window, double scale = 1.0);
  ~SdlAppWindow() override;

  void request_redraw() override { redraw_pending_ = true; }
  // Takes the pending redraw request.
  bool take_redraw() { return std::exchange(redraw_pending_, false); }
  bool redraw_pending() const { return redraw_pending_; }

  double scale_factor() const override;
  bool is_maximized() const override;
  void set_maximized(bool maximized) override;
  void show() override;
  void minimize() override;
  void place(const WindowRect& rect) override;
  std::optional<WindowRect> outer_rect() const override;
  void move_to(std::int32_t x, std::int32_t y) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> global_pointer() const override;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_in_window() const override;
  void begin_move_drag(std::optional<std::pair<std::int32_t, std::int32_t>> held_at) override;
  WindowFacts facts() const override;
  void confine_pointer(const std::optional<WindowRect>& rect) override;
  void warp_pointer(std::int32_t x, std::int32_t y) override;
  void set_cursor_visible(bool visible) override;
  void show_resize_cursor(std::uint8_t direction) override;
  void begin_resize_drag(std::uint8_t direction) override;
  std::pair<std::int32_t, std::int32_t> inner_size() const override;
  std::optional<std::pair<std::int32_t, std::int32_t>> screen_size() const override;
  void raise() override;
  void flash() override;
  void set_cursor_shape(std::uint8_t shape) override;
  void set_text_input_rect(const WindowRect& rect) override;

  // Holds the keyboard (the window manager's own keys included) while `grab` is set. A change
  // asked for while a mouse button is held waits until every button is up, and so does the
  // grab let go for a window manager's drag: the caller asks again each turn.
  void set_keyboard_grab(bool grab);
  // A move or resize drag asked of the window manager has not ended yet (the pointer still has a
  // button down): the caller looks again soon, to take the keyboard back once it has.
  bool drag_pending() const { return wm_drag_; }
  // Hands on the releases the window never got (SdlButtonWatch::sync); before each turn's events.
  void sync_buttons() {
    if (buttons_) buttons_->sync();
  }
  bool set_fullscreen(bool fullscreen) override;

  SDL_Window* sdl() const { return window_; }

 private:
  // The pointer's buttons as the window system has them, else as SDL has them.
  std::uint32_t pointer_buttons() const;
  // Lets go of the keyboard grab for a drag the window manager carries out (its own grab fails
  // while we hold one, and it gives the drag up); false when no window manager carries drags
  // out, and the press keeps the pointer (its release still comes here).
  bool hand_drag_to_window_manager(const char* what);

  SDL_Window* window_;
  double scale_ = 1.0;
  bool redraw_pending_ = false;
  bool keyboard_grab_ = false;
  bool wm_drag_ = false;
  bool grab_let_go_for_drag_ = false;
  std::array<SDL_Cursor*, 9> cursors_{};         // the eight resize directions, then the arrow
  std::array<SDL_Cursor*, 11> shape_cursors_{};  // by remote cursor shape id
  std::unique_ptr<platform::WindowOps> ops_;
  std::unique_ptr<SdlButtonWatch> buttons_;
};

}  // namespace quonvel::viewer::app
