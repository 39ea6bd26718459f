#pragma once
// GLSL 330 sources of the two pictures the renderer draws itself: the remote screen from its
// two NV12 planes, and the remote cursor sprite. Both draw one quad from gl_VertexID alone.

#include <string>

#include "viewer/gpu/frame_math.h"

namespace quonvel::viewer::gpu {

extern const char* const kVideoVertexShader;
// The body of the picture's fragment shader, without its version line and defines.
extern const char* const kVideoFragmentShader;
// The picture's fragment shader for one way of sampling, or for the blurred picture.
std::string video_fragment_shader(SamplingMode mode, bool blur);
extern const char* const kCursorVertexShader;
extern const char* const kCursorFragmentShader;

}  // namespace quonvel::viewer::gpu
