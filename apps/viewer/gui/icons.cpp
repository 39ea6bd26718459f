/*
 * Turns PNG bytes into white-on-alpha textures. decode_png reads them into 8-bit RGBA through
 * libpng's simplified API, resize_lanczos3 rescales through libswscale, whiten sets the colour
 * channels, and the TextureStore makes the texture. load_icons fills only the UiState icon fields
 * that are still empty, so calling it again retries just what failed before.
 */
#include "viewer/gui/icons.h"

#include <png.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "viewer/gui/icon_data.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {

namespace {
// With this cap a header can ask for at most 4096 × 4096 × 4 bytes (64 MiB) before decoding
// starts.
constexpr std::uint32_t kMaxIconSide = 4096;
}

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // An empty span is refused before libpng sees it; begin_read parses only the header.
  if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The header is checked before anything is allocated.
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide ||
      image.height > kMaxIconSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Asks libpng to convert any colour type and bit depth to 8-bit RGBA when the image is finished.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  // With the default stride this is width × 4 × height, e.g. 512 × 512 gives 1,048,576 bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::optional<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width,
                                         std::uint32_t height) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return std::nullopt;
  double params[2] = {3.0, 0.0};  // three lobes
  SwsContext* sws =
      sws_getContext(static_cast<int>(image.width), static_cast<int>(image.height), AV_PIX_FMT_RGBA,
                     static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGBA,
                     SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                     nullptr, nullptr, params);
  if (!sws) return std::nullopt;
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // RGBA is one packed plane, so only the first pointer and stride are used, at 4 bytes per pixel.
  const std::uint8_t* src[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {static_cast<int>(image.width * 4), 0, 0, 0};
  std::uint8_t* dst[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {static_cast<int>(width * 4), 0, 0, 0};
  // sws_scale returns the number of output rows written; any count other than the requested height
  // gives nothing.
  const int rows =
      sws_scale(sws, src, src_stride, 0, static_cast<int>(image.height), dst, dst_stride);
  sws_freeContext(sws);
  if (rows != static_cast<int>(height)) return std::nullopt;
  return out;
}

void whiten(RgbaImage& image) {
  // The `i + 3` bound leaves a trailing partial pixel untouched, and an empty image does nothing.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 255;
  }
}

Texture load_white_icon(TextureStore& store, std::string name, std::span<const std::uint8_t> png) {
  auto image = decode_png(png);
  if (!image) return nullptr;
  whiten(*image);
  return store.create_rgba(std::move(name), image->width, image->height, image->rgba);
}

Texture decode_icon_48(TextureStore& store, std::string name, std::span<const std::uint8_t> png) {
  auto image = decode_png(png);
  if (!image) return nullptr;
  // A 512 × 512 source is resampled to 48 × 48 before whitening; a 48 × 48 one goes straight
  // through.
  if (image->width != 48 || image->height != 48) {
    image = resize_lanczos3(*image, 48, 48);
    if (!image) return nullptr;
  }
  whiten(*image);
  return store.create_rgba(std::move(name), 48, 48, image->rgba);
}

// Each field is filled only while empty, so a second call makes no new textures for icons that
// already loaded.
void load_icons(UiState& ui, TextureStore& store, IconBytes png_for) {
  if (!ui.icon_control)
    ui.icon_control = load_white_icon(store, "tool_control", png_for("tool_control"));
  if (!ui.icon_clipboard) {
    ui.icon_clipboard = load_white_icon(store, "tool_clipboard", png_for("tool_clipboard"));
  }
  if (!ui.fm_icons) {
    // The nine are built in a local array, so ui.fm_icons is set only once all of them have
    // decoded.
    std::array<Texture, 9> set;
    for (std::size_t i = 0; i < set.size(); ++i) {
      set[i] = decode_icon_48(store, kFileManagerIcons[i], png_for(kFileManagerIcons[i]));
      if (!set[i]) return;  // the textures made so far are dropped with `set`
    }
    ui.fm_icons = std::move(set);
  }
}

// Linear search over the compiled table. An unknown name gives an empty span, which decode_png
// rejects.
std::span<const std::uint8_t> embedded_icon(std::string_view name) {
  for (const auto& icon : embedded_icons()) {
    if (icon.name == name) return icon.png;
  }
  return {};
}

}  // namespace quonvel::viewer::gui
