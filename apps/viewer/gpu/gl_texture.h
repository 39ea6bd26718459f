#pragma once
// A new 2D texture for pictures drawn at or near their size: one level, clamped at the edges.
// Main thread only, with the GL context current; the texture is left bound.

#include <GL/gl.h>

#include <cstdint>

namespace quonvel::viewer::gpu {

GLuint make_texture(GLenum filter);

// How many textures make_texture has made so far. A new texture may take the name of one
// deleted before, so a frame drawing the same names as the last one may still show other
// pictures when this has changed since.
std::uint64_t texture_generation();

}  // namespace quonvel::viewer::gpu
