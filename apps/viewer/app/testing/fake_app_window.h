/*
 * An AppWindow for tests that shows no real window. Each call either returns a public field the
 * test set beforehand or records its arguments in public counters and vectors that the test
 * inspects afterwards. Some calls also change what later queries report: set_maximized feeds
 * is_maximized and facts, while place and move_to change the rectangle that outer_rect and facts
 * return. Nothing is reset between calls, so records add up over a whole test.
 */
#pragma once
// An AppWindow that records what the App asked of it.

#include <vector>

#include "viewer/app/app_window.h"

namespace quonvel::viewer::app::testing {

class FakeAppWindow final : public AppWindow {
 public:
  // Only counts the requests; nothing is drawn.
  void request_redraw() override { ++redraw_requests; }
  double scale_factor() const override { return scale; }
  bool is_maximized() const override { return maximized_state; }
  void set_maximized(bool m) override {
    maximized_state = m;
    maximize_calls.push_back(m);
  }
  void show() override { ++shows; }
  void minimize() override { ++minimizes; }
  void place(const WindowRect& r) override {
    rect = r;
    placed.push_back(r);
  }
  // Always present, because rect starts with a value.
  std::optional<WindowRect> outer_rect() const override { return rect; }
  // Moves keep the width and height, changing only the position.
  void move_to(std::int32_t x, std::int32_t y) override {
    rect.x = x;
    rect.y = y;
    moves.push_back({x, y});
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> global_pointer() const override {
    return pointer;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_in_window() const override {
    return pointer_here;
  }
  void begin_move_drag(std::optional<std::pair<std::int32_t, std::int32_t>> held_at) override {
    ++move_drags;
    move_drag_held_at = held_at;
  }
  // Built from the current rect, whether show was called at least once, and maximized_state. The
  // rect's width and height are cast to unsigned, and the remaining fields are fixed.
  WindowFacts facts() const override {
    return WindowFacts{rect,
                       shows > 0,
                       false,
                       maximized_state,
                       0x24,
                       std::uint32_t(rect.w),
                       std::uint32_t(rect.h)};
  }
  void confine_pointer(const std::optional<WindowRect>& r) override { confinements.push_back(r); }
  void warp_pointer(std::int32_t x, std::int32_t y) override { warps.push_back({x, y}); }
  void set_cursor_visible(bool visible) override { cursor_visible = visible; }
  void show_resize_cursor(std::uint8_t direction) override { resize_cursor = direction; }
  void begin_resize_drag(std::uint8_t direction) override { resize_drags.push_back(direction); }
  std::optional<std::pair<std::int32_t, std::int32_t>> screen_size() const override {
    return screen;
  }
  void raise() override { ++raises; }
  void flash() override { ++flashes; }
  void set_cursor_shape(std::uint8_t shape) override { cursor_shapes.push_back(shape); }
  void set_text_input_rect(const WindowRect& r) override { text_input_rects.push_back(r); }
  // Records every request and returns fullscreen_allowed, so a test can make fullscreen fail.
  bool set_fullscreen(bool on) override {
    fullscreen_calls.push_back(on);
    return fullscreen_allowed;
  }

  double scale = 1.0;
  bool maximized_state = false;
  // The starting window is 1100 by 720 at (100, 100), until place or move_to change it.
  WindowRect rect{100, 100, 1100, 720};
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
  // Where the window system says the pointer is in the window (pointer_in_window).
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_here;
  int redraw_requests = 0, shows = 0, minimizes = 0, move_drags = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> move_drag_held_at;
  std::vector<bool> maximize_calls;
  std::vector<WindowRect> placed;
  std::vector<std::pair<std::int32_t, std::int32_t>> moves;
  std::vector<std::optional<WindowRect>> confinements;
  std::vector<std::pair<std::int32_t, std::int32_t>> warps;
  bool cursor_visible = true;
  // Keeps its starting value until show_resize_cursor is first called.
  std::uint8_t resize_cursor = 8;
  std::vector<std::uint8_t> resize_drags;
  std::vector<bool> fullscreen_calls;
  bool fullscreen_allowed = true;
  // Empty by default, so screen_size reports none until a test sets it.
  std::optional<std::pair<std::int32_t, std::int32_t>> screen;
  int raises = 0, flashes = 0;
  std::vector<std::uint8_t> cursor_shapes;
  std::vector<WindowRect> text_input_rects;
};

}  // namespace quonvel::viewer::app::testing
