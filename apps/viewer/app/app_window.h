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
  // Starts a window move driven by the pointer, as from a title bar.
  virtual void begin_move_drag() = 0;
  virtual WindowFacts facts() const = 0;
};

}  // namespace quonvel::viewer::app
