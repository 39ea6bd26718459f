#pragma once
// The raster icons: PNGs compiled into the program, drawn as single-colour masks. Loading keeps
// only each image's alpha (colour set to white) so the widget's tint decides the colour.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui {

struct UiState;

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG of any colour type into 8-bit RGBA. Nothing for bytes that do not decode or
// for an image larger than 4096 on a side.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// Lanczos3 resampling of an RGBA image, each direction separately.
std::optional<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width,
                                         std::uint32_t height);

// Sets red, green and blue to 255 and keeps alpha.
void whiten(RgbaImage& image);

// At the image's own size.
Texture load_white_icon(TextureStore& store, std::string name, std::span<const std::uint8_t> png);
// Reduced to 48 x 48 (unless it is that size already).
Texture decode_icon_48(TextureStore& store, std::string name, std::span<const std::uint8_t> png);

// The names of the file-manager icons in the set's order.
inline constexpr const char* kFileManagerIcons[9] = {"fm_up",    "fm_refresh", "fm_favorite",
                                                     "fm_mkdir", "fm_rename",  "fm_trash",
                                                     "fm_copy",  "fm_cut",     "fm_paste"};

// Fills the icon fields of the UiState that are still absent: the two toggles one by one, the
// nine file-manager icons only all together. `png_for` finds an icon's bytes by name.
using IconBytes = std::span<const std::uint8_t> (*)(std::string_view name);
void load_icons(UiState& ui, TextureStore& store, IconBytes png_for);

// The bytes compiled into the program (empty for an unknown name).
std::span<const std::uint8_t> embedded_icon(std::string_view name);

}  // namespace quonvel::viewer::gui
