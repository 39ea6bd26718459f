/*
 * Produces the RGBA picture drawn for a remote pointer shape id. cursor_image first asks the
 * Xcursor library for a themed cursor, trying the names from theme_cursor_names in order, and
 * box-filters the first one found to a kThemeCursorSide square in sprite_from_argb. When no name
 * loads, or the loaded picture has no visible pixel, it falls back to builtin_cursor_image, which
 * paints the text picture at its own size. local_system_cursor maps the same ids onto SDL's system
 * cursors, and cursor_image_source wraps cursor_image as the callback the gpu layer takes. In all
 * three mappings, every id outside 1 to 10 means the arrow.
 */
#include "viewer/cursor_image/cursor_image.h"

#include <X11/Xcursor/Xcursor.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "viewer/cursor_image/builtin_pictures.h"

namespace quonvel::viewer::cursors {

namespace {

// The freedesktop cursor names first, then the X core cursor font's names
// that older themes use.
constexpr std::string_view kArrowNames[] = {"default", "left_ptr", "arrow"};
constexpr std::string_view kTextNames[] = {"text", "xterm", "ibeam"};
constexpr std::string_view kHandNames[] = {"pointer", "hand2", "hand1", "hand"};
constexpr std::string_view kWestEastNames[] = {"ew-resize", "sb_h_double_arrow", "h_double_arrow",
                                               "col-resize"};
constexpr std::string_view kNorthSouthNames[] = {"ns-resize", "sb_v_double_arrow", "v_double_arrow",
                                                 "row-resize"};
constexpr std::string_view kNwSeNames[] = {"nwse-resize", "bd_double_arrow", "size_fdiag"};
constexpr std::string_view kNeSwNames[] = {"nesw-resize", "fd_double_arrow", "size_bdiag"};
constexpr std::string_view kMoveNames[] = {"move", "fleur", "all-scroll", "size_all"};
constexpr std::string_view kWaitNames[] = {"wait", "watch"};
constexpr std::string_view kNotAllowedNames[] = {"not-allowed", "crossed_circle", "forbidden"};
constexpr std::string_view kCrossNames[] = {"crosshair", "cross", "tcross"};

// The weight each source pixel has in each of `out` destination pixels when `in` pixels are
// squeezed or stretched onto them (the part of the destination pixel's footprint it covers).
struct Tap {
  std::uint32_t source;
  double weight;
};
// For each destination pixel d, takes the source interval from d*step to (d+1)*step and weights
// each overlapping source pixel by its overlap length, so one destination's weights add up to
// step. With in 3 and out 2, step is 1.5: d 0 takes source 0 at 1 and source 1 at 0.5, and d 1
// takes source 1 at 0.5 and source 2 at 1. Stretching in 2 to out 4 gives each destination one tap
// of weight 0.5.
std::vector<std::vector<Tap>> box_taps(std::uint32_t in, std::uint32_t out) {
  std::vector<std::vector<Tap>> taps(out);
  const double step = static_cast<double>(in) / out;
  for (std::uint32_t d = 0; d < out; ++d) {
    const double lo = d * step, hi = (d + 1) * step;
    for (auto s = static_cast<std::uint32_t>(lo); s < in && s < hi; ++s) {
      const double w = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
      // Drops slivers of near-zero width left by floating-point rounding at the interval edges.
      if (w > 1e-9) taps[d].push_back({s, w});
    }
  }
  return taps;
}

// Extracts the byte at the given bit shift; shifts 24, 16, 8 and 0 give alpha, red, green and blue
// of an ARGB word.
std::uint8_t channel(std::uint32_t pixel, int shift) {
  return static_cast<std::uint8_t>((pixel >> shift) & 0xff);
}

}  // namespace

// The names to try in the cursor theme for a shape id, in order of preference.
std::span<const std::string_view> theme_cursor_names(std::uint8_t shape) {
  switch (shape) {
    case 1:
      return kTextNames;
    case 2:
      return kHandNames;
    case 3:
      return kWestEastNames;
    case 4:
      return kNorthSouthNames;
    case 5:
      return kNwSeNames;
    case 6:
      return kNeSwNames;
    case 7:
      return kMoveNames;
    case 8:
      return kWaitNames;
    case 9:
      return kNotAllowedNames;
    case 10:
      return kCrossNames;
    default:
      return kArrowNames;
  }
}

SDL_SystemCursor local_system_cursor(std::uint8_t shape) {
  switch (shape) {
    case 1:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case 2:
      return SDL_SYSTEM_CURSOR_HAND;
    case 3:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case 4:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case 5:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 6:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case 7:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case 8:
      return SDL_SYSTEM_CURSOR_WAIT;
    case 9:
      return SDL_SYSTEM_CURSOR_NO;
    case 10:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    default:
      return SDL_SYSTEM_CURSOR_ARROW;
  }
}

// Width is the longest row and height the row count, so kArrow's 21 rows of 18 characters give an
// 18 by 21 image of 1512 bytes. The buffer starts all zero, so spaces and the ends of short rows
// stay fully transparent; 'X' becomes white and 'O' black, both with alpha 255.
CursorImage builtin_cursor_image(std::uint8_t shape) {
  const BuiltinPicture p = builtin_picture(shape);
  CursorImage image;
  for (auto row : p.rows) {
    image.width = std::max(image.width, static_cast<std::uint32_t>(row.size()));
  }
  image.height = static_cast<std::uint32_t>(p.rows.size());
  image.hotspot_x = p.hotspot_x;
  image.hotspot_y = p.hotspot_y;
  image.rgba.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < p.rows[y].size(); ++x) {
      const char c = p.rows[y][x];
      if (c != 'O' && c != 'X') continue;
      const std::uint8_t v = c == 'X' ? 255 : 0;
      auto* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  }
  return image;
}

std::optional<CursorImage> sprite_from_argb(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t hotspot_x, std::uint32_t hotspot_y,
                                            std::span<const std::uint32_t> argb) {
  constexpr std::uint32_t n = kThemeCursorSide;
  // Rejects empty sizes and a pixel span shorter than width times height, since the loop below
  // reads argb at row times width plus column.
  if (width == 0 || height == 0 || argb.size() < static_cast<std::size_t>(width) * height) {
    return std::nullopt;
  }
  CursorImage out;
  out.width = out.height = n;
  // The hotspot is scaled by the same ratio as the picture, rounding down: a hotspot of 12 in a
  // 24-pixel-wide source lands at 12 * n / 24.
  out.hotspot_x = hotspot_x * n / std::max<std::uint32_t>(width, 1);
  out.hotspot_y = hotspot_y * n / std::max<std::uint32_t>(height, 1);
  out.rgba.assign(static_cast<std::size_t>(n) * n * 4, 0);
  // Averaging happens on the premultiplied values, so a transparent pixel's colour cannot
  // bleed into its neighbours; the result is made straight afterwards.
  const auto xs = box_taps(width, n), ys = box_taps(height, n);
  // Stays false unless some destination pixel ends with a non-zero alpha, and an all-transparent
  // result is returned as nullopt.
  bool visible = false;
  for (std::uint32_t dy = 0; dy < n; ++dy) {
    for (std::uint32_t dx = 0; dx < n; ++dx) {
      std::array<double, 4> sum{};  // a, r, g, b
      double total = 0;
      for (const Tap& ty : ys[dy]) {
        for (const Tap& tx : xs[dx]) {
          const std::uint32_t p = argb[static_cast<std::size_t>(ty.source) * width + tx.source];
          const double w = tx.weight * ty.weight;
          for (int c = 0; c < 4; ++c) sum[c] += w * channel(p, 24 - 8 * c);
          total += w;
        }
      }
      // Dividing by the total weight turns the sums into averages in 0 to 255, whatever the number
      // of taps.
      if (total <= 0) continue;
      const auto a = static_cast<std::uint32_t>(std::lround(sum[0] / total));
      if (a == 0) continue;
      visible = true;
      auto* px = &out.rgba[(static_cast<std::size_t>(dy) * n + dx) * 4];
      for (int c = 0; c < 3; ++c) {
        // Divides the averaged colour by alpha, with rounding and a cap at 255, to get straight
        // colour. For example, alpha 128 and an average of 64 give (64 * 255 + 64) / 128 = 128.
        const auto premultiplied = static_cast<std::uint32_t>(std::lround(sum[c + 1] / total));
        px[c] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(255, (premultiplied * 255 + a / 2) / a));
      }
      px[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(a, 255));
    }
  }
  if (!visible) return std::nullopt;
  return out;
}

// An XCURSOR_THEME that is set but empty is passed on as null, the same as when it is unset. Each
// loaded image is freed by its unique_ptr when the loop moves on or returns, after
// sprite_from_argb has read its pixels.
std::optional<CursorImage> theme_cursor_image(std::uint8_t shape) {
  const char* theme = ::getenv("XCURSOR_THEME");
  if (theme != nullptr && *theme == '\0') theme = nullptr;
  for (std::string_view name : theme_cursor_names(shape)) {
    const std::string file(name);
    std::unique_ptr<XcursorImage, decltype(&XcursorImageDestroy)> image(
        XcursorLibraryLoadImage(file.c_str(), theme, static_cast<int>(kThemeCursorSide)),
        &XcursorImageDestroy);
    if (!image) continue;
    // The first name the theme has decides: a picture that shows nothing is not worth more
    // than the built-in one.
    return sprite_from_argb(
        image->width, image->height, image->xhot, image->yhot,
        std::span<const std::uint32_t>(image->pixels,
                                       static_cast<std::size_t>(image->width) * image->height));
  }
  return std::nullopt;
}

// Themed picture first, the built-in one otherwise, so a picture always comes back.
CursorImage cursor_image(std::uint8_t shape) {
  if (auto themed = theme_cursor_image(shape)) return std::move(*themed);
  return builtin_cursor_image(shape);
}

// The lambda captures nothing and calls cursor_image on each request, so its optional result is
// always filled.
gpu::CursorImageSource cursor_image_source() {
  return [](std::uint8_t shape) -> std::optional<CursorImage> { return cursor_image(shape); };
}

}  // namespace quonvel::viewer::cursors
