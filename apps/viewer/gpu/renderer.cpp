#include "viewer/gpu/renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/diag.h"
#include "base/paths.h"
#include "viewer/gpu/chroma.h"
#include "viewer/gpu/draw_damage.h"
#include "viewer/gpu/gl_texture.h"
#include "viewer/gpu/shaders.h"

namespace quonvel::viewer::gpu {

namespace {

std::expected<GLuint, std::string> compile(GLenum kind, const char* source) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    return std::unexpected(fmt::format("shader: {}", log));
  }
  return s;
}

std::expected<GLuint, std::string> link(const char* vs, const char* fs) {
  auto v = compile(GL_VERTEX_SHADER, vs);
  if (!v) return std::unexpected(v.error());
  auto f = compile(GL_FRAGMENT_SHADER, fs);
  if (!f) {
    glDeleteShader(*v);
    return std::unexpected(f.error());
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, *v);
  glAttachShader(p, *f);
  glLinkProgram(p);
  glDeleteShader(*v);
  glDeleteShader(*f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    glDeleteProgram(p);
    return std::unexpected(fmt::format("program: {}", log));
  }
  return p;
}

void GLAPIENTRY debug_callback(GLenum /*source*/, GLenum type, GLuint /*id*/, GLenum /*severity*/,
                               GLsizei length, const GLchar* message, const void* /*user*/) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  on_gpu_uncaptured_error(std::string_view(message, length < 0 ? std::strlen(message) : length));
}

// Whether a planar picture `w` samples wide has every plane and rows long enough for it.
bool planar_fits(const PlanarPicture& p, std::uint32_t w) {
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t samples = i == 0 ? w : w / 2;
    if (p.data[i] == nullptr || p.stride[i] < 0 ||
        static_cast<std::uint32_t>(p.stride[i]) < samples) {
      return false;
    }
  }
  return true;
}

std::string gl_string(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? std::string(s) : std::string();
}

// The GUI backend's objects, with the font atlas as one byte a texel. The backend itself
// widens the atlas to four bytes a texel on the CPU and uploads that: 16 MiB for the 2048 x 2048
// atlas, a good part of the start-up. It is given a one-texel stand-in atlas to make its
// objects with, and its font texture then takes the real atlas's alpha bytes, read back as
// white with that alpha (a swizzle): the very texels the widened upload held.
void create_gui_objects() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* fonts = io.Fonts;
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
  {
    ImFontAtlas standin;
    standin.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(4));
    *standin.TexPixelsRGBA32 = 0xFFFFFFFFu;
    standin.TexWidth = standin.TexHeight = 1;
    io.Fonts = &standin;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    io.Fonts = fonts;
    fonts->SetTexID(standin.TexID);
  }
  GLint bound = 0, alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(fonts->TexID)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

}  // namespace

void on_gpu_uncaptured_error(std::string_view error) {
  const std::string text = fmt::format("[gpu uncaptured] {}", error);
  std::fprintf(stderr, "%s\n", text.c_str());
  const auto dir = base::private_temp_dir();
  if (base::ensure_private_dir(dir)) {
    (void)base::write_private_file(dir / kGpuErrorFileName, text);
  }
}

// The picture's program for one way of sampling (or the blur) and its uniforms.
struct VideoProgram {
  bool tried = false;  // built, or failed to build (reported once)
  GLuint program = 0;
  GLint u_scale = -1, u_uv = -1, u_params = -1;
};

struct Renderer::Gl {
  GLuint vao = 0;
  // Bilinear, nearest and bicubic (by SamplingMode), then the blurred picture.
  std::array<VideoProgram, 4> video;
  bool cursor_tried = false;
  GLuint cursor_program = 0;
  GLint u_rect = -1;
  // The NV12 planes and the size they were made for.
  GLuint y_tex = 0, uv_tex = 0;
  std::uint32_t planes_w = 0, planes_h = 0;
  // Bound to the luma unit while the picture is drawn texel for texel (the planes themselves
  // filter linearly for the other ways).
  GLuint nearest_sampler = 0;
  // The cursor sprite and what it shows.
  GLuint cursor_tex = 0;
  bool sprite = false;
  std::uint32_t sprite_w = 0, sprite_h = 0, hot_x = 0, hot_y = 0;
  std::uint8_t sprite_shape = 0;
};

// The picture's and the pointer's programs are built when a session first draws them, not at
// start-up: the sign-in card needs only the GUI's, and on the software rasteriser the four
// picture programs took longer to compile than the whole first pass. A program that does not
// build is reported once (error file) and its part of the frame is left out.
const VideoProgram* Renderer::video_program(std::size_t i) {
  VideoProgram& v = gl_->video[i];
  if (v.tried) return v.program != 0 ? &v : nullptr;
  v.tried = true;
  const bool blur = i == 3;
  const auto mode = blur ? SamplingMode::Bilinear : static_cast<SamplingMode>(i);
  const std::string fragment = video_fragment_shader(mode, blur);
  auto video = link(kVideoVertexShader, fragment.c_str());
  if (!video) {
    on_gpu_uncaptured_error("video-shader " + video.error());
    return nullptr;
  }
  v.program = *video;
  ++video_programs_built_;
  v.u_scale = glGetUniformLocation(v.program, "u_scale");
  v.u_uv = glGetUniformLocation(v.program, "u_uv");
  v.u_params = glGetUniformLocation(v.program, "u_params");
  glUseProgram(v.program);
  glUniform1i(glGetUniformLocation(v.program, "y_tex"), 0);
  glUniform1i(glGetUniformLocation(v.program, "uv_tex"), 1);
  return &v;
}

std::uint32_t Renderer::cursor_program() {
  auto& g = *gl_;
  if (g.cursor_tried) return g.cursor_program;
  g.cursor_tried = true;
  auto cursor = link(kCursorVertexShader, kCursorFragmentShader);
  if (!cursor) {
    on_gpu_uncaptured_error("cursor-shader " + cursor.error());
    return 0;
  }
  g.cursor_program = *cursor;
  g.u_rect = glGetUniformLocation(g.cursor_program, "u_rect");
  glUseProgram(g.cursor_program);
  glUniform1i(glGetUniformLocation(g.cursor_program, "tex"), 0);
  return g.cursor_program;
}

std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(
    SDL_Window* window, std::array<std::uint32_t, 2> initial_size, CursorImageSource cursors) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->window_ = window;
  r->cursors_ = std::move(cursors);
  r->gl_ = std::make_unique<Gl>();

  r->adapter_.name = gl_string(GL_RENDERER);
  r->adapter_.driver = gl_string(GL_VENDOR);
  r->adapter_.driver_info = gl_string(GL_VERSION);
  r->adapter_.backend = "Gl";
  const bool software = r->adapter_.name.find("llvmpipe") != std::string::npos ||
                        r->adapter_.name.find("softpipe") != std::string::npos ||
                        r->adapter_.name.find("Software") != std::string::npos;
  r->adapter_.device_type = software ? "Cpu" : "Gpu";
  std::fprintf(stdout, "[gpu] 어댑터: %s (%s, %s)\n", r->adapter_.name.c_str(),
               r->adapter_.device_type.c_str(), r->adapter_.backend.c_str());
  base::debug_log_write("quonvel_viewer_gpu.txt",
                        fmt::format("adapter={} type={} backend={} driver={} driver_info={}",
                                    r->adapter_.name, r->adapter_.device_type, r->adapter_.backend,
                                    r->adapter_.driver, r->adapter_.driver_info));

  // Errors no call returned go to the error file; the context reports them synchronously.
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(debug_callback, nullptr);

  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  GLint dims[2] = {};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  r->max_texture_side_ = static_cast<std::uint32_t>(std::max(1, std::min(max_side, dims[0])));

  auto& g = *r->gl_;
  glGenVertexArrays(1, &g.vao);
  glGenSamplers(1, &g.nearest_sampler);
  glSamplerParameteri(g.nearest_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(g.nearest_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(g.nearest_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(g.nearest_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  const auto clamped = clamp_surface_size(initial_size[0], initial_size[1], r->max_texture_side_);
  r->configured_size_ = clamped.value_or(std::array<std::uint32_t, 2>{1, 1});
  r->configure_count_ = 1;

  if (ImGui::GetCurrentContext() != nullptr) {
    r->gui_renderer_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (r->gui_renderer_) create_gui_objects();
  }
  // On the software rasteriser a swap is itself a copy of the whole back buffer to the window
  // (there is no vertical sync to keep), so showing frames by copying parts of it costs the
  // same for a whole frame and far less for a small change. A GPU keeps its swaps.
  if (window && software) {
    r->sub_buffer_ = SubBufferPresenter::for_current_context();
    SDL_AddEventWatch(&Renderer::on_window_event, r.get());
    r->part_clear_cold_ = true;
  }
  base::debug_log_write("quonvel_viewer_gpu.txt",
                        fmt::format("present={}", r->sub_buffer_ ? "sub-buffer" : "swap"));
  return r;
}

// The software rasteriser clears part of a buffer by drawing a quad with a program of its own,
// which it compiles for the buffer's format at the first such clear: a tenth to a third of a
// second, taken in the first frame that changes only a little (the first character typed into a
// field). The main thread reads no window events meanwhile, and keys typed under a keyboard map
// that changed since (xdotool binds a spare key code for each character the map lacks) come out
// as nothing or the wrong character. One pixel of the back buffer is cleared to the colour it
// has, so the frame it holds stays whole for the next partial frame.
void Renderer::warm_part_clear() {
  if (!std::exchange(part_clear_cold_, false)) return;
  std::array<GLubyte, 4> pixel{};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glClearColor(pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f, pixel[3] / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glFinish();
}

// Whatever the window showed may be gone when it is exposed (the server keeps no copy).
int Renderer::on_window_event(void* self, SDL_Event* e) {
  auto* r = static_cast<Renderer*>(self);
  if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_EXPOSED &&
      e->window.windowID == SDL_GetWindowID(r->window_)) {
    r->redraw_whole();
  }
  return 1;
}

Renderer::~Renderer() {
  if (sub_buffer_) SDL_DelEventWatch(&Renderer::on_window_event, this);
  if (gui_renderer_) ImGui_ImplOpenGL3_Shutdown();
  if (!gl_) return;
  auto& g = *gl_;
  const GLuint textures[] = {g.y_tex, g.uv_tex, g.cursor_tex};
  glDeleteTextures(3, textures);
  for (const VideoProgram& v : g.video) glDeleteProgram(v.program);
  glDeleteProgram(g.cursor_program);
  glDeleteVertexArrays(1, &g.vao);
  glDeleteSamplers(1, &g.nearest_sampler);
}

void Renderer::resize_surface(std::uint32_t width, std::uint32_t height) {
  const auto size = clamp_surface_size(width, height, max_texture_side_);
  if (!size || *size == configured_size_) return;
  configured_size_ = *size;
  glFinish();  // like reconfiguring a swap chain: finish outstanding work first
  ++configure_count_;
}

void Renderer::begin_gui_frame() {
  if (gui_renderer_) ImGui_ImplOpenGL3_NewFrame();
}

bool Renderer::set_viewport() const {
  // The surface's origin is its top-left corner; GL counts rows from the bottom.
  int dw = 0, dh = 0;
  if (window_) SDL_GL_GetDrawableSize(window_, &dw, &dh);
  const int w = static_cast<int>(configured_size_[0]);
  const int h = static_cast<int>(configured_size_[1]);
  const int y = dh > 0 ? dh - h : 0;
  glViewport(0, y, w, h);
  return !window_ || (dw == w && dh == h);
}

void Renderer::ensure_planes(std::uint32_t w, std::uint32_t h) {
  auto& g = *gl_;
  if (g.planes_w == w && g.planes_h == h && g.y_tex != 0) return;
  const GLuint old[] = {g.y_tex, g.uv_tex};
  glDeleteTextures(2, old);  // zero names are ignored
  g.y_tex = make_texture(GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  g.uv_tex = make_texture(GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, w / 2, h / 2, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
  g.planes_w = w;
  g.planes_h = h;
}

void Renderer::upload_planes(std::span<const std::uint8_t> bytes, std::uint32_t w,
                             std::uint32_t h) {
  auto& g = *gl_;
  const std::uint32_t cw = w / 2, ch = h / 2;
  ensure_planes(w, h);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, g.y_tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
  const std::uint8_t* chroma = bytes.data() + static_cast<std::size_t>(w) * h;
  glBindTexture(GL_TEXTURE_2D, g.uv_tex);
  if (w % 2 == 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RG, GL_UNSIGNED_BYTE, chroma);
  } else {
    // Chroma rows are `w` bytes long but hold w/2 pairs: an odd stride GL cannot express in
    // two-byte texels, so the rows are packed first.
    chroma_scratch_.resize(static_cast<std::size_t>(cw) * 2 * ch);
    for (std::uint32_t row = 0; row < ch; ++row) {
      std::memcpy(chroma_scratch_.data() + static_cast<std::size_t>(row) * cw * 2,
                  chroma + static_cast<std::size_t>(row) * w, static_cast<std::size_t>(cw) * 2);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RG, GL_UNSIGNED_BYTE,
                    chroma_scratch_.data());
  }
  ++upload_count_;
}

void Renderer::upload_planar(const PlanarPicture& planes, std::uint32_t w, std::uint32_t h) {
  auto& g = *gl_;
  const std::uint32_t cw = w / 2, ch = h / 2;
  ensure_planes(w, h);
  // Luma straight from the decoder's rows: GL skips the padding at their ends.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, planes.stride[0]);
  glBindTexture(GL_TEXTURE_2D, g.y_tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, planes.data[0]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // U and V are interleaved here, a third of the picture's bytes, so the picture is drawn by
  // the very programs and from the very texels of its NV12 form. Sampling U and V as textures of
  // their own, or interleaving them in a drawing pass, cost the software rasteriser more than
  // this: a third texture lookup for each of the picture's fragments, or a pass of its own.
  chroma_scratch_.resize(static_cast<std::size_t>(cw) * 2 * ch);
  interleave_chroma(chroma_scratch_.data(), planes.data[1], planes.stride[1], planes.data[2],
                    planes.stride[2], cw, ch);
  glBindTexture(GL_TEXTURE_2D, g.uv_tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RG, GL_UNSIGNED_BYTE, chroma_scratch_.data());
  ++upload_count_;
}

bool Renderer::ensure_cursor_sprite(std::uint8_t shape) {
  auto& g = *gl_;
  if (g.sprite && g.sprite_shape == shape) return true;
  if (!cursors_) return false;
  auto image = cursors_(shape);
  if (!image || image->width == 0 || image->height == 0 || image->width > max_texture_side_ ||
      image->height > max_texture_side_ ||
      image->rgba.size() != static_cast<std::uint64_t>(image->width) * image->height * 4) {
    return g.sprite && g.sprite_shape == shape;
  }
  if (g.cursor_tex == 0) g.cursor_tex = make_texture(GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, g.cursor_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image->rgba.data());
  g.sprite = true;
  g.sprite_w = image->width;
  g.sprite_h = image->height;
  g.hot_x = image->hotspot_x;
  g.hot_y = image->hotspot_y;
  g.sprite_shape = shape;
  return true;
}

void Renderer::render_session_frame(const SessionFrameInputs& in) {
  auto& g = *gl_;
  const auto [sw, sh] = configured_size_;
  const std::uint32_t fw = in.frame_width, fh = in.frame_height;

  const bool bytes = in.frame_bytes && in.frame_bytes->size() >= nv12_size(fw, fh);
  const bool planar = !bytes && in.frame_planes && planar_fits(*in.frame_planes, fw);
  const bool complete = (bytes || planar) && nv12_drawable(fw, fh, max_texture_side_);
  const bool planes_match = g.y_tex != 0 && g.planes_w == fw && g.planes_h == fh;
  const bool upload = complete && (in.new_frame || !planes_match);
  if (upload) {
    if (bytes) {
      upload_planes(*in.frame_bytes, fw, fh);
    } else {
      upload_planar(*in.frame_planes, fw, fh);
    }
  }
  const bool draw_video = fw != 0 && fh != 0 && g.y_tex != 0 && g.planes_w == fw &&
                          g.planes_h == fh && in.geom.w != 0 && in.geom.h != 0;

  const VideoParams params = video_params(in.geom, fw, fh, sw, sh, in.blur);
  last_mode_ = static_cast<SamplingMode>(static_cast<int>(params.params[0]));
  last_video_drawn_ = draw_video;

  std::optional<std::array<float, 4>> cursor_rect;
  if (in.cursor.draw && ensure_cursor_sprite(in.cursor.shape)) {
    cursor_rect = place_cursor(in.geom, in.cursor.x, in.cursor.y, g.sprite_w, g.sprite_h, g.hot_x,
                               g.hot_y, sw, sh);
  }
  last_cursor_placed_ = cursor_rect.has_value();

  const bool whole_drawable = set_viewport();
  // An opaque picture over the whole surface (and the surface over the whole window, which it
  // is not for a moment after a resize) leaves nothing of the clear colour to see, and on the
  // software rasteriser the clear is one more write of every pixel.
  const bool covers = draw_video && whole_drawable && in.geom.x == 0 && in.geom.y == 0 &&
                      in.geom.w >= sw && in.geom.h >= sh;
  const std::size_t program = params.params[1] > 0.5f ? 3 : static_cast<std::size_t>(last_mode_);
  Scene scene{.surface = configured_size_,
              .video = draw_video,
              .covers = covers,
              .program = program,
              .scale = params.scale,
              .uv = params.uv,
              .params = params.params,
              .cursor = cursor_rect,
              .sprite_shape = g.sprite_shape,
              .textures = texture_generation()};
  if (window_) SDL_GL_GetDrawableSize(window_, &scene.drawable_w, &scene.drawable_h);
  // A new picture under a part the GUI paints opaque (a window over the dimmed picture) changes
  // only what is seen of the picture around that part.
  std::optional<std::vector<PixelRect>> picture_parts;
  if (upload && draw_video && in.covered) {
    const PixelRect picture{static_cast<int>(in.geom.x), static_cast<int>(in.geom.y),
                            static_cast<int>(in.geom.x + in.geom.w),
                            static_cast<int>(in.geom.y + in.geom.h)};
    picture_parts = outside(picture, *in.covered);
  }
  const std::vector<PixelRect> parts = frame_parts(scene, in.gui, upload, picture_parts);
  if (parts.empty()) return;  // the window shows this frame already
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const VideoProgram* video = draw_video ? video_program(program) : nullptr;
  for (const PixelRect& area : parts) {
    scissor(area);
    draw_scene(area, covers, video, params, cursor_rect, in.gui);
  }
  present(parts);
}

void Renderer::draw_scene(const PixelRect& area, bool covers, const VideoProgram* video,
                          const VideoParams& params,
                          const std::optional<std::array<float, 4>>& cursor_rect, ImDrawData* gui) {
  auto& g = *gl_;
  if (!covers) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindVertexArray(g.vao);
  if (video) {
    const VideoProgram& v = *video;
    glDisable(GL_BLEND);  // the picture replaces what is there
    glUseProgram(v.program);
    glUniform4fv(v.u_scale, 1, params.scale.data());
    glUniform4fv(v.u_uv, 1, params.uv.data());
    glUniform4fv(v.u_params, 1, params.params.data());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, g.uv_tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.y_tex);
    const bool nearest = video == &g.video[static_cast<std::size_t>(SamplingMode::Nearest)];
    if (nearest) glBindSampler(0, g.nearest_sampler);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (nearest) glBindSampler(0, 0);
  }
  if (cursor_rect && cursor_program() != 0) {
    // Straight alpha: colour = src*a + dst*(1-a); alpha = src + dst*(1-a).
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(g.cursor_program);
    glUniform4fv(g.u_rect, 1, cursor_rect->data());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.cursor_tex);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  glUseProgram(0);
  glBindVertexArray(0);
  draw_gui(gui, area);
}

void Renderer::render_gui_only_frame(ImDrawData* gui) {
  set_viewport();
  Scene scene{.gui_only = true, .surface = configured_size_, .textures = texture_generation()};
  if (window_) SDL_GL_GetDrawableSize(window_, &scene.drawable_w, &scene.drawable_h);
  const std::vector<PixelRect> parts = frame_parts(scene, gui, false, std::nullopt);
  if (parts.empty()) return;
  for (const PixelRect& area : parts) {
    scissor(area);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_gui(gui, area);
  }
  present(parts);
}

std::vector<PixelRect> Renderer::frame_parts(
    const Scene& scene, const ImDrawData* gui, bool uploaded,
    const std::optional<std::vector<PixelRect>>& picture_parts) {
  const bool exposed = whole_next_.exchange(false);
  const std::array<int, 2> drawable{scene.drawable_w, scene.drawable_h};
  if (shows_parts() && drawable != buffer_size_) {
    // The driver sizes its buffers to the window only after a swap (copies leave them as they
    // are). This swap shows the last frame once more and makes the driver take the window's
    // size when the frame is drawn; the frame is then drawn whole.
    SDL_GL_SwapWindow(window_);
    buffer_size_ = drawable;
    back_holds_last_ = false;
  }
  const auto [sw, sh] = configured_size_;
  const PixelRect surface{0, 0, static_cast<int>(sw), static_cast<int>(sh)};
  // The GUI's pixels are the surface's only when it is laid out on the whole of it, and the
  // surface's the window's only when it fills the window.
  const bool fits = (!gui || (gui->DisplaySize.x == static_cast<float>(sw) &&
                              gui->DisplaySize.y == static_cast<float>(sh))) &&
                    scene.drawable_w == static_cast<int>(sw) &&
                    scene.drawable_h == static_cast<int>(sh);
  // A frame with a new picture is drawn whole, and so is the next one's comparison, unless the
  // picture is seen only in some parts: keeping its GUI's triangles would only cost time while
  // pictures stream in.
  const bool compared = !uploaded || picture_parts.has_value();
  if (compared) {
    this_gui_.capture(gui);
  } else {
    this_gui_.clear();
  }
  std::optional<std::vector<PixelRect>> parts;
  if (shows_parts() && back_holds_last_ && !exposed && compared && fits && scene == last_scene_) {
    if (const auto gui_area = changed_area(last_gui_, this_gui_)) {
      parts = picture_parts.value_or(std::vector<PixelRect>{});
      parts->push_back(*gui_area);
    }
  }
  std::swap(last_gui_, this_gui_);
  last_scene_ = scene;
  std::vector<PixelRect> out;
  last_area_ = {};
  for (const PixelRect& part : parts.value_or(std::vector<PixelRect>{surface})) {
    const PixelRect shown = intersect(part, surface);
    if (shown.empty()) continue;
    out.push_back(shown);
    last_area_ = unite(last_area_, shown);
  }
  last_parts_ = out;
  return out;
}

bool Renderer::whole(const PixelRect& area) const {
  return area.x0 == 0 && area.y0 == 0 && area.x1 == static_cast<int>(configured_size_[0]) &&
         area.y1 == static_cast<int>(configured_size_[1]);
}

void Renderer::scissor(const PixelRect& area) const {
  if (whole(area)) {
    glDisable(GL_SCISSOR_TEST);
    return;
  }
  glEnable(GL_SCISSOR_TEST);
  glScissor(area.x0, static_cast<GLint>(configured_size_[1]) - area.y1, area.x1 - area.x0,
            area.y1 - area.y0);
}

void Renderer::draw_gui(ImDrawData* gui, const PixelRect& area) {
  if (!gui || !gui_renderer_ || gui->CmdListsCount == 0) return;
  if (whole(area)) {
    ImGui_ImplOpenGL3_RenderDrawData(gui);
    return;
  }
  // The backend sets each command's own scissor; each is cut to the area for this drawing.
  ScopedClipToArea clipped(gui, area);
  ImGui_ImplOpenGL3_RenderDrawData(gui);
}

void Renderer::present(const std::vector<PixelRect>& parts) {
  if (present_hook_) {
    present_hook_();
    return;
  }
  if (!sub_buffer_) {
    if (window_) SDL_GL_SwapWindow(window_);
    return;
  }
  bool shown = true;
  for (const PixelRect& area : parts) shown = shown && present_part(area);
  back_holds_last_ = shown;
  if (!shown) {
    // The window changed size since the driver took it: the next frame swaps first, so the
    // driver takes the new size, and is drawn whole.
    buffer_size_ = {0, 0};
    whole_next_ = true;
  }
}

bool Renderer::present_part(const PixelRect& area) {
  bool shown = false;
  if (whole(area)) {
    // The whole window: beyond the surface too, for the moment after a resize.
    shown = sub_buffer_->copy(0, 0, buffer_size_[0], buffer_size_[1]);
  } else {
    const int h = static_cast<int>(configured_size_[1]);
    shown = sub_buffer_->copy(area.x0, h - area.y1, area.x1 - area.x0, area.y1 - area.y0);
  }
  return shown;
}

std::vector<std::uint8_t> Renderer::read_pixels(bool shown) const {
  const auto [w, h] = configured_size_;
  int dw = 0, dh = 0;
  if (window_) SDL_GL_GetDrawableSize(window_, &dw, &dh);
  const int y0 = dh > 0 ? dh - static_cast<int>(h) : 0;
  std::vector<std::uint8_t> up(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (shown) glReadBuffer(GL_FRONT);
  glReadPixels(0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
  if (shown) glReadBuffer(GL_BACK);
  std::vector<std::uint8_t> down(up.size());
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (std::uint32_t r = 0; r < h; ++r) {
    std::memcpy(down.data() + r * row, up.data() + (h - 1 - r) * row, row);
  }
  return down;
}

}  // namespace quonvel::viewer::gpu
