#pragma once
// Operations on the native main window that the window library does not offer: the system's
// own move and resize drags, asked of the window manager with _NET_WM_MOVERESIZE, and what the
// window system itself says of the pointer and the keyboard grab. Main thread only (the X
// connection belongs to the window library's thread).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quonvel::platform {

// Directions of the system drag, numbered as the window code numbers the window's borders.
enum class ResizeDirection : std::uint8_t {
  East = 0,
  North = 1,
  NorthEast = 2,
  NorthWest = 3,
  South = 4,
  SouthEast = 5,
  SouthWest = 6,
  West = 7,
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // Starts the window manager's interactive move at the pointer's root position.
  virtual std::expected<void, std::string> begin_move(int root_x, int root_y, int button) = 0;
  virtual std::expected<void, std::string> begin_resize(ResizeDirection dir, int root_x, int root_y,
                                                        int button) = 0;
  // Where the pointer is now in the window's coordinates (it may be outside), asked of the
  // window system itself; none when it cannot tell (the pointer is on another screen).
  virtual std::optional<std::pair<int, int>> pointer_in_window() { return std::nullopt; }
  // The buttons the pointer has down now, as the window system has them (bit 0 left, bit 1
  // middle, bit 2 right); none when it cannot tell.
  virtual std::optional<unsigned> pointer_buttons() { return std::nullopt; }
  // Whether a window manager runs that carries out the move and resize drags asked of it.
  virtual bool drags_carried_out() { return false; }
  // Takes the keyboard for the window; false when another client holds it (a window manager
  // still finishing its drag) or the window cannot have it now.
  virtual bool grab_keyboard() { return false; }
};

// The _NET_WM_MOVERESIZE direction code for a border direction.
long net_wm_direction(ResizeDirection dir);
inline constexpr long kNetWmMove = 8;

// X11 form for a window of an open display (both owned by the caller, e.g. SDL).
std::unique_ptr<WindowOps> make_x11_window_ops(void* display, unsigned long window);

}  // namespace quonvel::platform
