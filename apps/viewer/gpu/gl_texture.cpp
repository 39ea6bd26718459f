/*
 * Creates single-level, edge-clamped 2D textures and counts each call in a file-wide counter that
 * texture_generation reports; the count rises before glGenTextures runs.
 */
#include "viewer/gpu/gl_texture.h"

namespace quonvel::viewer::gpu {

namespace {
std::uint64_t made = 0;  // main thread only, like every GL call
}  // namespace

std::uint64_t texture_generation() { return made; }

GLuint make_texture(GLenum filter) {
  ++made;
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With level 0 as the only level the texture is complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  return t;
}

}  // namespace quonvel::viewer::gpu
