#pragma once
// The App's view of its main window. The program's SDL window implements it; tests use
// testing/fake_app_window.h. Main thread only.

#include <cstdint>
#include <optional>
#include <utility>

namespace quonvel::viewer::app {

struct WindowRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const WindowRect&) const = default;
};

// What the window reports about itself for the connection debug log.
struct WindowFacts {
  WindowRect outer;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  std::uint32_t flags = 0;  // the window library's own flag bits
  std::uint32_t inner_w = 0, inner_h = 0;
};

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual void request_redraw() = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void show() = 0;
  virtual void minimize() = 0;
  // Places the window at the outer rectangle.
  virtual void place(const WindowRect& rect) = 0;
  virtual std::optional<WindowRect> outer_rect() const = 0;
  // Moves the window without resizing it.
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;
  // The pointer position on the screen, when it can be read.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> global_pointer() const = 0;
  // Starts a window move driven by the pointer, as from a title bar. `held_at` is the point of
  // the window the drag took hold of (window coordinates): the window manager keeps it under the
  // pointer, so what the pointer moved before the drag was handed over is not lost. Without it
  // the drag starts from where the pointer is now.
  virtual void begin_move_drag(std::optional<std::pair<std::int32_t, std::int32_t>> held_at) = 0;
  virtual WindowFacts facts() const = 0;

  // Pointer and cursor operations of the session's input forwarding and the resize border.
  // They do nothing on a window that cannot do them.
  // Keeps the pointer inside a rectangle of the window (window coordinates); nothing: free.
  virtual void confine_pointer(const std::optional<WindowRect>& /*rect*/) {}
  // Where the pointer is now in window coordinates (it may be outside), asked of the window
  // system itself rather than read from the events so far; none when it cannot tell.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> pointer_in_window() const {
    return std::nullopt;
  }
  // Moves the pointer to a position in the window.
  virtual void warp_pointer(std::int32_t /*x*/, std::int32_t /*y*/) {}
  virtual void set_cursor_visible(bool /*visible*/) {}
  // Shows the resize cursor of a border direction (0..7), or the default cursor for 8.
  virtual void show_resize_cursor(std::uint8_t /*direction*/) {}
  // Starts the window manager's resize drag towards a border direction (0..7).
  virtual void begin_resize_drag(std::uint8_t /*direction*/) {}
  // Desktop full screen (the window manager's state) on or off; false when refused.
  virtual bool set_fullscreen(bool /*fullscreen*/) { return false; }
  // The size of the screen the window shows on (pixels), when known.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> screen_size() const {
    return std::nullopt;
  }
  // Brings the window to the front with the keyboard focus.
  virtual void raise() {}
  // Asks the window manager to draw attention to the window until it gets the focus.
  virtual void flash() {}
  // The local pointer icon of a remote cursor shape id (1 text ... 10 crosshair; others arrow).
  virtual void set_cursor_shape(std::uint8_t /*shape*/) {}
  // Where the input method places its candidate window (window coordinates).
  virtual void set_text_input_rect(const WindowRect& /*rect*/) {}
  // The inner size in window coordinates.
  virtual std::pair<std::int32_t, std::int32_t> inner_size() const {
    auto f = facts();
    return {static_cast<std::int32_t>(f.inner_w), static_cast<std::int32_t>(f.inner_h)};
  }
};

}  // namespace quonvel::viewer::app
