#pragma once
// The arithmetic of a session frame that needs no GPU: which sampling filter suits the zoom,
// the shader's video parameters, where the cursor sprite lands and whether NV12 bytes are a
// whole picture. Kept apart from the renderer so it can be checked exactly.

#include <array>
#include <cstdint>
#include <optional>

namespace quonvel::viewer::gpu {

// Where the remote picture lies in the surface (pixels) and which part of it is shown
// (texture coordinates 0..1).
struct ViewGeom {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  float u_min = 0, v_min = 0, u_max = 1, v_max = 1;
};

enum class SamplingMode : int { Bilinear = 0, Nearest = 1, Bicubic = 2 };

// Nearest texels at a whole-number zoom (same on both axes, each within one pixel of it),
// bicubic when magnified otherwise, bilinear when shrunk.
SamplingMode choose_sampling_mode(const ViewGeom& geom, std::uint32_t frame_w,
                                  std::uint32_t frame_h);

// The three vectors the video shader reads: scale (rect size and origin as surface fractions),
// uv (shown part origin and size) and params (mode, blur on, blur radius in texture units).
struct VideoParams {
  std::array<float, 4> scale{};
  std::array<float, 4> uv{};
  std::array<float, 4> params{};
};

// Blur radius is 18 screen pixels, expressed in texture coordinates of the shown part.
VideoParams video_params(const ViewGeom& geom, std::uint32_t frame_w, std::uint32_t frame_h,
                         std::uint32_t surface_w, std::uint32_t surface_h, bool blur);

// The cursor sprite's rectangle as surface fractions (left, top, width, height), or nothing
// when the remote cursor lies outside the shown part of the picture.
std::optional<std::array<float, 4>> place_cursor(const ViewGeom& geom, float cursor_x,
                                                 float cursor_y, std::uint32_t sprite_w,
                                                 std::uint32_t sprite_h, std::uint32_t hotspot_x,
                                                 std::uint32_t hotspot_y, std::uint32_t surface_w,
                                                 std::uint32_t surface_h);

// Bytes a tightly packed NV12 picture needs: width*height luma plus half as much chroma,
// counted in 64 bits so no frame size can wrap.
std::uint64_t nv12_size(std::uint32_t width, std::uint32_t height);

// Whether a picture of this size can be shown at all: both planes need at least one texel and
// neither may exceed the largest texture the device takes.
bool nv12_drawable(std::uint32_t width, std::uint32_t height, std::uint32_t max_texture_side);

// The surface size a window resize asks for: nothing for a zero side (minimised), else each
// side clamped to the largest texture.
std::optional<std::array<std::uint32_t, 2>> clamp_surface_size(std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::uint32_t max_side);

// The surface size at creation: the window's size, but not smaller than 1100 x 720 logical
// pixels at the window's scale, saturated to 32 bits and at least 1.
std::array<std::uint32_t, 2> initial_surface_size(double inner_w, double inner_h, double scale);

}  // namespace quonvel::viewer::gpu
