#pragma once
// A visible 3.3 core window on a private Xvfb, for tests that draw and read the picture back.

#include <SDL.h>

#include <memory>
#include <string>

#include "platform/testing/xvfb.h"
#include "viewer/gpu/gl_window.h"

namespace quonvel::viewer::gpu::testing {

class GlTestWindow {
 public:
  GlTestWindow(int width, int height);
  ~GlTestWindow();
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  SDL_Window* window() const { return window_.window; }

 private:
  std::unique_ptr<platform::testing::Xvfb> xvfb_;
  GlWindow window_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace quonvel::viewer::gpu::testing
