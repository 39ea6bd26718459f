#pragma once
// The picture of the remote side's pointer, for the renderer's cursor sprite: the local cursor
// theme's image of the shape (through libXcursor, 32 pixels) when the theme has one, else a
// small built-in picture. Shape ids are the ones the remote side sends:
//   1 text, 2 hand, 3 west-east, 4 north-south, 5 north-west/south-east,
//   6 north-east/south-west resize, 7 move, 8 wait, 9 not allowed, 10 crosshair,
//   0 and every other id the arrow.
// The theme is XCURSOR_THEME's (else the "default" theme) on libXcursor's search path
// (XCURSOR_PATH, else its built-in one).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <SDL_mouse.h>

#include "viewer/gpu/renderer.h"

namespace quonvel::viewer::cursors {

using gpu::CursorImage;

// The size every theme picture is scaled to.
inline constexpr std::uint32_t kThemeCursorSide = 32;

// The shape's picture: from the theme, else built in. Always gives a picture.
CursorImage cursor_image(std::uint8_t shape);

// The renderer's source of cursor pictures (cursor_image).
gpu::CursorImageSource cursor_image_source();

// The local system cursor that stands for the shape while the viewer shows its own pointer.
SDL_SystemCursor local_system_cursor(std::uint8_t shape);

// The built-in picture: white with a black outline, at its own size and hotspot.
CursorImage builtin_cursor_image(std::uint8_t shape);

// The theme's cursor names for the shape, most specific first.
std::span<const std::string_view> theme_cursor_names(std::uint8_t shape);

// A theme picture (premultiplied ARGB words, rows top to bottom) as the sprite: scaled to
// 32 x 32, the hotspot scaled with it (x * 32 / width, integer division), colours made
// straight RGBA. Nothing when every pixel is fully transparent or the picture is empty.
std::optional<CursorImage> sprite_from_argb(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t hotspot_x, std::uint32_t hotspot_y,
                                            std::span<const std::uint32_t> argb);

// The theme's picture of the shape: the first of its names the theme has, as the sprite;
// nothing when the theme has none of them or that picture is fully transparent.
std::optional<CursorImage> theme_cursor_image(std::uint8_t shape);

}  // namespace quonvel::viewer::cursors
