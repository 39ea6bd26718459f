/*
 * Turns a view geometry and frame and surface sizes into the numbers the renderer needs, with no
 * GPU state and no shared data between calls. video_params is the only function that calls
 * another: it runs choose_sampling_mode and stores the mode's enum value as a float in params[0],
 * next to the blur fields. Every division by a surface side first raises that side to at least 1,
 * and every ratio check is written as a negated comparison so that NaN takes the fallback branch.
 * The surface-size helpers turn window sizes into texture-bounded, nonzero sizes.
 */
#include "viewer/gpu/frame_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quonvel::viewer::gpu {

SamplingMode choose_sampling_mode(const ViewGeom& geom, std::uint32_t frame_w,
                                  std::uint32_t frame_h) {
  // An empty target rectangle has no zoom to match, so it takes the default filter.
  if (geom.w == 0 || geom.h == 0) return SamplingMode::Bilinear;
  // Texels shown across each axis: the shown texture fraction times the frame size, so a frame of
  // 0 texels or an inverted range gives 0 or less.
  const double vis_w = static_cast<double>(geom.u_max - geom.u_min) * frame_w;
  const double vis_h = static_cast<double>(geom.v_max - geom.v_min) * frame_h;
  if (!(vis_w > 0) || !(vis_h > 0)) return SamplingMode::Bilinear;
  // Screen pixels per shown texel. Example: 1281 x 719 showing all of 640 x 360 gives sx 2.0016
  // and sy 1.997, both rounding to 2.
  const double sx = geom.w / vis_w;
  const double sy = geom.h / vis_h;
  const double k = std::round(sx);
  // Both axes must round to the same whole factor k of at least 1, and each side must be within
  // one pixel of k times the texels: 1281 is 1 off and passes, 1282 is 2 off and falls through.
  if (k >= 1 && std::round(sy) == k && std::abs(geom.w - k * vis_w) <= 1.0 &&
      std::abs(geom.h - k * vis_h) <= 1.0) {
    return SamplingMode::Nearest;
  }
  // Bicubic only when both axes magnify; shrinking on either axis, such as 900 x 1300 shown in
  // 1000 x 1200, gives bilinear.
  return std::min(sx, sy) > 1.0 ? SamplingMode::Bicubic : SamplingMode::Bilinear;
}

VideoParams video_params(const ViewGeom& geom, std::uint32_t frame_w, std::uint32_t frame_h,
                         std::uint32_t surface_w, std::uint32_t surface_h, bool blur) {
  VideoParams p;
  const float sw = static_cast<float>(std::max<std::uint32_t>(surface_w, 1));
  const float sh = static_cast<float>(std::max<std::uint32_t>(surface_h, 1));
  // Example: a 400 x 200 rectangle at (100, 50) on a 1000 x 500 surface gives 0.4, 0.4, 0.1, 0.1.
  p.scale = {geom.w / sw, geom.h / sh, geom.x / sw, geom.y / sh};
  const float uw = geom.u_max - geom.u_min;
  const float vh = geom.v_max - geom.v_min;
  p.uv = {geom.u_min, geom.v_min, uw, vh};
  const bool empty = geom.w == 0 || geom.h == 0;
  const auto mode = choose_sampling_mode(geom, frame_w, frame_h);
  p.params[0] = static_cast<float>(static_cast<int>(mode));
  // params[1..3] stay zero unless blurring, and the empty check keeps geom.w and geom.h off the
  // divisor. Example: a shown width of 0.5 over 400 pixels gives 0.5 * 18 / 400 = 0.0225.
  if (blur && !empty) {
    p.params[1] = 1.0f;
    p.params[2] = uw * 18.0f / static_cast<float>(geom.w);
    p.params[3] = vh * 18.0f / static_cast<float>(geom.h);
  }
  return p;
}

std::optional<std::array<float, 4>> place_cursor(const ViewGeom& geom, float cursor_x,
                                                 float cursor_y, std::uint32_t sprite_w,
                                                 std::uint32_t sprite_h, std::uint32_t hotspot_x,
                                                 std::uint32_t hotspot_y, std::uint32_t surface_w,
                                                 std::uint32_t surface_h) {
  const float cx = std::clamp(cursor_x, 0.0f, 1.0f);
  const float cy = std::clamp(cursor_y, 0.0f, 1.0f);
  // NaN positions fail both range checks below and are not drawn.
  const float a = (cx - geom.u_min) / std::max(geom.u_max - geom.u_min, 1e-6f);
  // a is the cursor's place across the shown part; the 1e-6 floor keeps an empty shown part from
  // dividing by zero. Example: part 0.25..0.75 and cursor 0.2 give a = -0.1, so nothing is drawn.
  if (!(a >= 0.0f && a <= 1.0f)) return std::nullopt;
  const float b = (cy - geom.v_min) / std::max(geom.v_max - geom.v_min, 1e-6f);
  if (!(b >= 0.0f && b <= 1.0f)) return std::nullopt;
  const float sw = static_cast<float>(std::max<std::uint32_t>(surface_w, 1));
  const float sh = static_cast<float>(std::max<std::uint32_t>(surface_h, 1));
  // The pixel where the cursor falls in the rectangle, moved back by the hotspot so the hotspot
  // lands there. Example: (10 + 0.5 * 200 - 3) / 400 = 0.2675.
  const float left = (static_cast<float>(geom.x) + a * static_cast<float>(geom.w) -
                      static_cast<float>(hotspot_x)) /
                     sw;
  const float top = (static_cast<float>(geom.y) + b * static_cast<float>(geom.h) -
                     static_cast<float>(hotspot_y)) /
                    sh;
  return std::array<float, 4>{left, top, sprite_w / sw, sprite_h / sh};
}

std::uint64_t nv12_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t luma = static_cast<std::uint64_t>(width) * height;
  // Integer halving rounds down: 3 x 3 gives 9 + 4 = 13.
  return luma + luma / 2;
}

bool nv12_drawable(std::uint32_t width, std::uint32_t height, std::uint32_t max_texture_side) {
  return width >= 2 && height >= 2 && width <= max_texture_side && height <= max_texture_side;
}

std::optional<std::array<std::uint32_t, 2>> clamp_surface_size(std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::uint32_t max_side) {
  if (width == 0 || height == 0) return std::nullopt;
  return std::array<std::uint32_t, 2>{std::min(width, max_side), std::min(height, max_side)};
}

std::array<std::uint32_t, 2> initial_surface_size(double inner_w, double inner_h, double scale) {
  const auto sat = [](double v) -> std::uint32_t {
    if (!(v >= 1.0)) return 1;  // also NaN
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
      return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
  };
  // The floors are truncated logical sizes: scale 1.25 gives 1375 x 900, while scale 0 gives
  // floors of 0, so a zero window side then saturates to 1.
  return {sat(std::max(inner_w, std::trunc(1100.0 * scale))),
          sat(std::max(inner_h, std::trunc(720.0 * scale)))};
}

}  // namespace quonvel::viewer::gpu
