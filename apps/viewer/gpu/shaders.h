#pragma once
// GLSL 330 sources of the two pictures the renderer draws itself: the remote screen from its
// two NV12 planes, and the remote cursor sprite. Both draw one quad from gl_VertexID alone.

namespace quonvel::viewer::gpu {

extern const char* const kVideoVertexShader;
extern const char* const kVideoFragmentShader;
extern const char* const kCursorVertexShader;
extern const char* const kCursorFragmentShader;

}  // namespace quonvel::viewer::gpu
