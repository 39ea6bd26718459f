#pragma once
// Where the remote picture lies in the window: the whole picture scaled to the area under the
// top bar (fit view), or a 1:1 window onto it moved by the pan (original view).

#include <array>
#include <cstdint>
#include <optional>

#include "viewer/gpu/frame_math.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::app {

class App;

// The video rectangle in an area of the window (pixels) with `top` pixels of bar above it, and
// the shown part of the picture in texture coordinates.
gpu::ViewGeom compute_video_viewport(bool original, float pan_x, float pan_y, std::uint32_t frame_w,
                                     std::uint32_t frame_h, std::uint32_t area_w,
                                     std::uint32_t area_h, std::uint32_t top);

// Keeps the pan inside the picture (frame_size against the video rectangle).
void clamp_pan(App& app);

// Where the whole remote picture lies, in points (partly outside the window in the 1:1 view),
// from a video rectangle and its shown part; none for an empty rectangle.
std::optional<gui::Rect> picture_rect_points(const std::array<std::uint32_t, 4>& video_rect,
                                             const std::array<float, 4>& uv_rect, double scale);

}  // namespace quonvel::viewer::app
