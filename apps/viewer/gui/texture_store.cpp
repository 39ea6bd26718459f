/*
 * Uploads RGBA pixels to a texture on the current OpenGL context and returns a shared handle. The
 * handle's deleter frees the GL texture and its info when the last holder lets go. Creation and
 * release therefore need that context current.
 */
#include "viewer/gui/texture_store.h"

#include <GL/gl.h>

#include <cstdint>

#include "viewer/gpu/gl_texture.h"

namespace quonvel::viewer::gui {

namespace {

class GlTextureStore final : public TextureStore {
 public:
  Texture create_rgba(std::string name, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba) override {
    if (width == 0 || height == 0 ||
        rgba.size() != static_cast<std::uint64_t>(width) * height * 4) {
      return nullptr;
    }
    GLint max_side = 0;
    // A side larger than the device's maximum is refused before any texture is made.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (width > static_cast<std::uint32_t>(max_side) ||
        height > static_cast<std::uint32_t>(max_side)) {
      return nullptr;
    }
    GLuint tex = gpu::make_texture(GL_LINEAR);
    // Resets unpack state other code may have left set, so the span is read as tightly packed rows
    // of exactly width pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    auto* info = new TextureInfo{std::move(name),
                                 reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)),
                                 width, height};
    return Texture(info, [](const TextureInfo* t) {
      // The GL name is recovered from the ImTextureID it was stored in at creation.
      const GLuint name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(t->id));
      glDeleteTextures(1, &name);
      delete t;
    });
  }
};

}  // namespace

std::unique_ptr<TextureStore> make_gl_texture_store() { return std::make_unique<GlTextureStore>(); }

}  // namespace quonvel::viewer::gui
