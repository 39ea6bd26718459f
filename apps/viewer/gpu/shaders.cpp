#include "viewer/gpu/shaders.h"

#include <fmt/format.h>

namespace quonvel::viewer::gpu {

// Corners (0,0) (1,0) (0,1) (0,1) (1,0) (1,1); surface coordinates have their origin top left.
#define QV_QUAD_CORNERS                                                                \
  "const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),\n" \
  "                                 vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0));\n"

const char* const kVideoVertexShader =
    "#version 330 core\n" QV_QUAD_CORNERS
    "uniform vec4 u_scale;\n"
    "uniform vec4 u_uv;\n"
    "out vec2 v_tex;\n"
    "void main() {\n"
    "  vec2 c = kCorners[gl_VertexID];\n"
    "  vec2 s = u_scale.zw + c * u_scale.xy;\n"
    "  gl_Position = vec4(2.0 * s.x - 1.0, 1.0 - 2.0 * s.y, 0.0, 1.0);\n"
    "  v_tex = u_uv.xy + c * u_uv.zw;\n"
    "}\n";

// Compiled once per way of sampling (VIDEO_MODE: 0 bilinear, 1 nearest, 2 bicubic; VIDEO_BLUR:
// the blurred picture under the phone text card), so a fragment runs only the code of its own
// way: on the software rasteriser a 1080p picture is two million fragments a frame. Nearest
// luma is the plain lookup: the renderer binds a nearest-filtering sampler to the luma unit for
// that way, which costs the software rasteriser less than computing the texel in the shader.
const char* const kVideoFragmentShader =
    "uniform sampler2D y_tex;\n"
    "uniform sampler2D uv_tex;\n"
    "uniform vec4 u_params;\n"
    "in vec2 v_tex;\n"
    "out vec4 frag;\n"
    "#if VIDEO_MODE == 2 && !VIDEO_BLUR\n"
    // Catmull-Rom over 4x4 texels, folded into 3x3 bilinear taps.
    "float luma_bicubic(vec2 p) {\n"
    "  vec2 size = vec2(textureSize(y_tex, 0));\n"
    "  vec2 sp = p * size;\n"
    "  vec2 t1 = floor(sp - 0.5) + 0.5;\n"
    "  vec2 f = sp - t1;\n"
    "  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "  vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "  vec2 w12 = w1 + w2;\n"
    "  vec2 tc0 = (t1 - 1.0) / size;\n"
    "  vec2 tc12 = (t1 + w2 / w12) / size;\n"
    "  vec2 tc3 = (t1 + 2.0) / size;\n"
    "  float r = 0.0;\n"
    "  r += textureLod(y_tex, vec2(tc0.x, tc0.y), 0.0).r * w0.x * w0.y;\n"
    "  r += textureLod(y_tex, vec2(tc12.x, tc0.y), 0.0).r * w12.x * w0.y;\n"
    "  r += textureLod(y_tex, vec2(tc3.x, tc0.y), 0.0).r * w3.x * w0.y;\n"
    "  r += textureLod(y_tex, vec2(tc0.x, tc12.y), 0.0).r * w0.x * w12.y;\n"
    "  r += textureLod(y_tex, vec2(tc12.x, tc12.y), 0.0).r * w12.x * w12.y;\n"
    "  r += textureLod(y_tex, vec2(tc3.x, tc12.y), 0.0).r * w3.x * w12.y;\n"
    "  r += textureLod(y_tex, vec2(tc0.x, tc3.y), 0.0).r * w0.x * w3.y;\n"
    "  r += textureLod(y_tex, vec2(tc12.x, tc3.y), 0.0).r * w12.x * w3.y;\n"
    "  r += textureLod(y_tex, vec2(tc3.x, tc3.y), 0.0).r * w3.x * w3.y;\n"
    "  return r;\n"
    "}\n"
    "#endif\n"
    "void main() {\n"
    "  vec2 p = v_tex;\n"
    "  vec3 yuv;\n"
    "#if VIDEO_BLUR\n"
    // Golden-angle spiral with a per-pixel rotation (interleaved gradient noise), so a fixed
    // sampling pattern does not turn into moire on a strongly reduced picture.
    "  float rot = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))))"
    " * 6.2831853;\n"
    "  vec3 acc = vec3(0.0);\n"
    "  float wsum = 0.0;\n"
    "  for (int i = 0; i < 48; ++i) {\n"
    "    float f = float(i) + 0.5;\n"
    "    float r = sqrt(f / 48.0);\n"
    "    float a = f * 2.39996323 + rot;\n"
    "    vec2 q = clamp(p + vec2(cos(a), sin(a)) * r * u_params.zw, 0.0, 1.0);\n"
    "    float w = exp(-2.5 * r * r);\n"
    "    acc += vec3(textureLod(y_tex, q, 0.0).r, textureLod(uv_tex, q, 0.0).rg) * w;\n"
    "    wsum += w;\n"
    "  }\n"
    "  yuv = acc / wsum;\n"
    "#else\n"
    "#if VIDEO_MODE == 2\n"
    "  float y = luma_bicubic(p);\n"
    "#else\n"
    "  float y = textureLod(y_tex, p, 0.0).r;\n"
    "#endif\n"
    "  yuv = vec3(y, textureLod(uv_tex, p, 0.0).rg);\n"
    "#endif\n"
    // Full-range BT.601: no luma offset, chroma centred at one half.
    "  float u = yuv.y - 0.5;\n"
    "  float v = yuv.z - 0.5;\n"
    "  vec3 rgb = vec3(yuv.x + 1.402 * v, yuv.x - 0.344136 * u - 0.714136 * v, yuv.x + 1.772 * "
    "u);\n"
    "  frag = vec4(clamp(rgb, 0.0, 1.0), 1.0);\n"
    "}\n";

std::string video_fragment_shader(SamplingMode mode, bool blur) {
  return fmt::format("#version 330 core\n#define VIDEO_MODE {}\n#define VIDEO_BLUR {}\n{}",
                     static_cast<int>(mode), blur ? 1 : 0, kVideoFragmentShader);
}

const char* const kCursorVertexShader =
    "#version 330 core\n" QV_QUAD_CORNERS
    "uniform vec4 u_rect;\n"
    "out vec2 v_tex;\n"
    "void main() {\n"
    "  vec2 c = kCorners[gl_VertexID];\n"
    "  vec2 s = u_rect.xy + c * u_rect.zw;\n"
    "  gl_Position = vec4(2.0 * s.x - 1.0, 1.0 - 2.0 * s.y, 0.0, 1.0);\n"
    "  v_tex = c;\n"
    "}\n";

const char* const kCursorFragmentShader =
    "#version 330 core\n"
    "uniform sampler2D tex;\n"
    "in vec2 v_tex;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec4 c = texture(tex, v_tex);\n"
    "  if (c.a < 0.5) discard;\n"
    "  frag = c;\n"
    "}\n";

#undef QV_QUAD_CORNERS

}  // namespace quonvel::viewer::gpu
