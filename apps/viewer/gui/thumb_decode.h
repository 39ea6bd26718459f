#pragma once
// Monitor thumbnails from the remote PC, decoded straight to the size they are drawn at. The
// PNG is read row by row and each row is averaged into the smaller picture as it comes, so a
// large image costs one source row and the result, never the whole picture: what the PC sends
// decides the work (bounded by kThumbSourceMaxSide) but not the memory.

#include <cstdint>
#include <optional>
#include <span>

#include "viewer/gui/icons.h"

namespace quonvel::viewer::gui {

// The largest box a thumbnail is drawn in, in pixels (the hover preview's 240 × 300 points,
// with room for a larger scale); a picture is decoded to fit it.
inline constexpr std::uint32_t kThumbDrawnMaxSide = 320;
// Pictures larger than this on a side are not decoded at all.
inline constexpr std::uint32_t kThumbSourceMaxSide = 4096;

// The PNG `png` as 8-bit RGBA, shrunk by whole-pixel box averaging to fit within `max_width` ×
// `max_height` (aspect kept, never enlarged). Nothing for bytes that do not decode, an
// interlaced picture larger than the box, or a side above kThumbSourceMaxSide.
std::optional<RgbaImage> decode_png_within(std::span<const std::uint8_t> png,
                                           std::uint32_t max_width, std::uint32_t max_height);

}  // namespace quonvel::viewer::gui
