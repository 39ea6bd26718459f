/*
 * Works out where the remote picture sits in the window and which part of it shows.
 * update_video_layout feeds the window size, the bar height and the pan into
 * compute_video_viewport and stores video_rect and uv_rect. clamp_pan and picture_rect_points read
 * those stored rectangles, so they hold only after update_video_layout has run.
 */
#include "viewer/app/view_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

gpu::ViewGeom compute_video_viewport(bool original, float pan_x, float pan_y, std::uint32_t frame_w,
                                     std::uint32_t frame_h, std::uint32_t area_w,
                                     std::uint32_t area_h, std::uint32_t top) {
  const std::uint32_t t = std::min(top, area_h);
  const std::uint32_t free_h = area_h - t;
  gpu::ViewGeom g;
  // An empty frame, an empty area or a bar covering the whole height gives a 0x0 rectangle centred
  // in what is left. For example, an area of 1000x40 under a 44-pixel bar gives x 500, y 40.
  if (frame_w == 0 || frame_h == 0 || area_w == 0 || area_h <= top) {
    g.x = area_w / 2;
    g.y = t + free_h / 2;
    return g;  // empty, full texture range
  }
  std::uint32_t w = 0, h = 0;
  if (!original) {
    // Products in 64 bits: the comparison must not wrap for large pictures.
    const std::uint64_t aw = area_w, fh = frame_h, fw = frame_w, fr = free_h;
    // Comparing the cross products compares aspect ratios. Fitting 1920x1080 into 800x556 gives
    // 864000 < 1067520, so the width limits and h = 800*1080/1920 = 450. The floor of 1 keeps a
    // very thin picture visible.
    if (aw * fh < fr * fw) {
      w = area_w;
      h = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(fr, aw * fh / fw)));
    } else {
      h = free_h;
      w = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(aw, fr * fw / fh)));
    }
  } else {
    // The shown part is at most the area. The pan is rounded and held within frame minus shown
    // size, with NaN taken as 0. A pan of 5000 on a 1920-wide frame shown 1000 wide becomes 920,
    // so u runs from 920/1920 to 1.
    w = std::min(area_w, frame_w);
    h = std::min(frame_h, free_h);
    auto whole = [](float pan, std::uint32_t limit) {
      double v = std::round(static_cast<double>(pan));
      if (std::isnan(v)) v = 0;
      return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    const std::uint32_t px = whole(pan_x, frame_w - w);
    const std::uint32_t py = whole(pan_y, frame_h - h);
    g.u_min = static_cast<float>(px) / static_cast<float>(frame_w);
    g.u_max = static_cast<float>(px + w) / static_cast<float>(frame_w);
    g.v_min = static_cast<float>(py) / static_cast<float>(frame_h);
    g.v_max = static_cast<float>(py + h) / static_cast<float>(frame_h);
  }
  g.w = w;
  g.h = h;
  // This centres the rectangle under the bar: 640x360 in a 1000x556 free area gives x 180, y 44+98
  // = 142.
  g.x = (area_w - w) / 2;
  g.y = t + (free_h - h) / 2;
  return g;
}

void App::update_video_layout() {
  if (!window) return;
  const double scale = window->scale_factor();
  // The 44-point bar, in pixels, is clamped before the cast so that an out-of-range value cannot
  // overflow the conversion.
  double top_px = std::trunc(44.0 * scale);
  if (std::isnan(top_px)) top_px = 0;
  const std::uint32_t top =
      fullscreen
          ? 0
          : static_cast<std::uint32_t>(std::clamp(
                top_px, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  auto [iw, ih] = window->inner_size();
  const gpu::ViewGeom g = compute_video_viewport(view_mode == ViewMode::Original, pan.first,
                                                 pan.second, frame_size.first, frame_size.second,
                                                 static_cast<std::uint32_t>(std::max(iw, 0)),
                                                 static_cast<std::uint32_t>(std::max(ih, 0)), top);
  video_rect = {g.x, g.y, g.w, g.h};
  uv_rect = {g.u_min, g.v_min, g.u_max, g.v_max};
}

void clamp_pan(App& app) {
  auto limit = [](std::uint32_t frame, std::uint32_t rect) {
    // When the picture is smaller than the rectangle, the pan's range is 0.
    return std::max(static_cast<float>(frame) - static_cast<float>(rect), 0.0f);
  };
  app.pan.first = std::clamp(app.pan.first, 0.0f, limit(app.frame_size.first, app.video_rect[2]));
  app.pan.second =
      std::clamp(app.pan.second, 0.0f, limit(app.frame_size.second, app.video_rect[3]));
}

std::optional<gui::Rect> picture_rect_points(const std::array<std::uint32_t, 4>& video_rect,
                                             const std::array<float, 4>& uv_rect, double scale) {
  auto [x, y, w, h] = video_rect;
  if (w == 0 || h == 0) return std::nullopt;
  const double s = scale > 0 ? scale : 1.0;
  // The texture spans one unit, so dividing the rectangle's size by its shown span gives the whole
  // picture's size. Showing u 0.5..1 in 1000 pixels gives a picture 2000 wide that starts at
  // -1000. The 1e-6 floor keeps the division finite.
  const double pu = w / std::max(static_cast<double>(uv_rect[2] - uv_rect[0]), 1e-6);
  const double pv = h / std::max(static_cast<double>(uv_rect[3] - uv_rect[1]), 1e-6);
  const double left = (x - uv_rect[0] * pu) / s;
  const double top = (y - uv_rect[1] * pv) / s;
  return gui::Rect{static_cast<float>(left), static_cast<float>(top),
                   static_cast<float>(left + pu / s), static_cast<float>(top + pv / s)};
}

}  // namespace quonvel::viewer::app
