#pragma once
// Textures the screens draw (icons, monitor thumbnails). A texture is a shared handle: it is
// released when its last holder (usually the UiState) lets it go. Main thread only.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quonvel::viewer::gui {

struct TextureInfo {
  std::string name;
  ImTextureID id = nullptr;
  std::uint32_t width = 0, height = 0;
};

using Texture = std::shared_ptr<const TextureInfo>;

class TextureStore {
 public:
  virtual ~TextureStore() = default;
  // Straight-alpha RGBA rows of 4*width bytes; linear filtering, clamped edges, no mip-maps.
  // Nothing when the size does not match the bytes or the device refuses it.
  virtual Texture create_rgba(std::string name, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) = 0;
};

// Textures on the current OpenGL context, as ImGui's OpenGL backend expects them.
std::unique_ptr<TextureStore> make_gl_texture_store();

}  // namespace quonvel::viewer::gui
