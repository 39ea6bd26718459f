/*
 * Reads the window's current contents straight from the X server with XGetImage and converts each
 * pixel to RGBA through the image's channel masks; shows_a_picture then checks that the result is
 * not one flat colour.
 */
#include "viewer/gpu/testing/shown_pixels.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstring>

namespace quonvel::viewer::gpu::testing {

namespace {

// Scales the channel's field to 0..255: for mask 0xF800, shift is 11 and max is 31, so a field of
// 16 gives 16*255/31 = 131.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::vector<std::uint8_t> shown_pixels(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  Display* display = info.info.x11.display;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, info.info.x11.window, &attributes)) return {};
  const int w = attributes.width, h = attributes.height;
  XImage* image = XGetImage(display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      out[0] = channel(p, image->red_mask);
      out[1] = channel(p, image->green_mask);
      out[2] = channel(p, image->blue_mask);
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return rgba;
}

bool shows_a_picture(const std::vector<std::uint8_t>& rgba) {
  // Each pixel's RGB is compared with the first pixel's; an empty or one-pixel buffer yields
  // false.
  for (std::size_t i = 4; i + 3 < rgba.size(); i += 4) {
    if (std::memcmp(&rgba[i], &rgba[0], 3) != 0) return true;
  }
  return false;
}

}  // namespace quonvel::viewer::gpu::testing
