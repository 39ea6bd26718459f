#pragma once
// What an SDL window shows on the X server, read back as the server holds it (the picture a
// screenshot of the window takes): top-down RGBA rows of the window's size.

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace quonvel::viewer::gpu::testing {

// Empty when the window's X handle or its image cannot be had.
std::vector<std::uint8_t> shown_pixels(SDL_Window* window);

// Whether the pixels hold more than one colour (a read that failed gives one).
bool shows_a_picture(const std::vector<std::uint8_t>& rgba);

}  // namespace quonvel::viewer::gpu::testing
