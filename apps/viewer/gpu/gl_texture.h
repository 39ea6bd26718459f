#pragma once
// A new 2D texture for pictures drawn at or near their size: one level, clamped at the edges.
// Main thread only, with the GL context current; the texture is left bound.

#include <GL/gl.h>

namespace quonvel::viewer::gpu {

GLuint make_texture(GLenum filter);

}  // namespace quonvel::viewer::gpu
