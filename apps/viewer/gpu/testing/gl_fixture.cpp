/*
 * Starts a private Xvfb, points SDL at X11, and opens the GL window there; ok() is set only when
 * both succeed, and otherwise error() keeps the failure.
 */
#include "viewer/gpu/testing/gl_fixture.h"

#include <cstdlib>

namespace quonvel::viewer::gpu::testing {

GlTestWindow::GlTestWindow(int width, int height) {
  xvfb_ = std::make_unique<platform::testing::Xvfb>();
  if (!xvfb_->ok()) {
    error_ = xvfb_->error();
    return;
  }
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  WindowSpec spec;
  spec.title = "test";
  spec.width = width;
  spec.height = height;
  spec.min_width = 1;
  spec.min_height = 1;
  spec.hidden = false;
  auto w = try_gl_window(spec, false);
  if (!w) w = try_gl_window(spec, true);
  if (!w) {
    error_ = w.error();
    return;
  }
  window_ = *w;
  ok_ = true;
}

// xvfb_ outlives this body, so the X server stays up while the window and video close.
GlTestWindow::~GlTestWindow() {
  destroy_gl_window(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace quonvel::viewer::gpu::testing

