#pragma once
// Showing a part of the back buffer: GLX_MESA_copy_sub_buffer copies a rectangle of it to the
// window and leaves the back buffer as it is, so the next frame may redraw only what changed.
// Main thread only, with the window's context current.

#include <optional>

namespace quonvel::viewer::gpu {

class SubBufferPresenter {
 public:
  // The current GLX context's copy, or nothing when the context is not GLX or its server or
  // driver lacks the extension.
  static std::optional<SubBufferPresenter> for_current_context();

  // Copies [x, x + w) x [y, y + h) of the back buffer, GL's rows counted from the bottom, to
  // the window (and flushes the drawing before it). False when the server refused it: the
  // driver's buffer is smaller than the rectangle, which it is when the window shrank after
  // the driver last took its size (it does so at a swap).
  bool copy(int x, int y, int w, int h) const;

 private:
  using CopyFn = void (*)(void* display, unsigned long drawable, int x, int y, int w, int h);
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
  CopyFn copy_ = nullptr;
};

}  // namespace quonvel::viewer::gpu
