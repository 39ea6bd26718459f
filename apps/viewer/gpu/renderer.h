#pragma once
// The renderer: draws the remote picture (from its two NV12 planes), the remote cursor sprite
// and the GUI on the main window's OpenGL 3.3 core context. Owned by the main thread, which
// must keep the window's context current whenever it calls in.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/gpu/frame_math.h"

struct SDL_Window;
struct ImDrawData;

namespace quonvel::viewer::gpu {

// An RGBA picture (straight alpha, rows of 4*width bytes) of a remote cursor shape.
struct CursorImage {
  std::uint32_t width = 0, height = 0;
  std::uint32_t hotspot_x = 0, hotspot_y = 0;
  std::vector<std::uint8_t> rgba;
};

// Builds the image of a remote cursor shape id; nothing when it has none.
using CursorImageSource = std::function<std::optional<CursorImage>(std::uint8_t shape)>;

struct CursorRequest {
  bool draw = false;
  std::uint8_t shape = 0;
  float x = 0, y = 0;  // normalised position in the whole remote picture
};

// The planes of a planar 4:2:0 picture (Y, U, V), each plane's rows stride[i] bytes apart.
struct PlanarPicture {
  const std::uint8_t* data[3] = {};
  std::int32_t stride[3] = {};
};

struct SessionFrameInputs {
  ViewGeom geom;
  std::uint32_t frame_width = 0, frame_height = 0;
  // The latest picture's NV12 bytes when a new one arrived since the last frame, or its planes
  // when it is planar.
  std::optional<std::span<const std::uint8_t>> frame_bytes;
  std::optional<PlanarPicture> frame_planes;
  bool new_frame = false;
  bool blur = false;  // the phone text card lies over the picture
  CursorRequest cursor;
  ImDrawData* gui = nullptr;  // the GUI pass's output, or none
};

struct AdapterInfo {
  std::string name;         // GL_RENDERER
  std::string device_type;  // "Cpu" for a software rasteriser, else "Gpu"
  std::string backend;      // "Gl"
  std::string driver;       // GL_VENDOR
  std::string driver_info;  // GL_VERSION
};

// The file errors of the GPU layer are written to, in the private temporary folder.
inline constexpr const char* kGpuErrorFileName = "quonvel_viewer_gpu_error.txt";

// Reports an error that no call returned: standard error and the error file (replaced).
void on_gpu_uncaptured_error(std::string_view error);

struct VideoProgram;

class Renderer {
 public:
  // Builds the pipelines on the window's current GL context. The GUI renderer is set up when
  // an ImGui context exists at this point.
  static std::expected<std::unique_ptr<Renderer>, std::string> create(
      SDL_Window* window, std::array<std::uint32_t, 2> initial_size, CursorImageSource cursors);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Called on every window resize.
  void resize_surface(std::uint32_t width, std::uint32_t height);
  // Called before each GUI pass (the GUI renderer creates its objects lazily).
  void begin_gui_frame();
  void render_session_frame(const SessionFrameInputs& in);
  void render_gui_only_frame(ImDrawData* gui);

  std::array<std::uint32_t, 2> configured_size() const { return configured_size_; }
  // How often the surface size was (re)applied: once at creation, then per real change.
  int configure_count() const { return configure_count_; }
  std::uint32_t max_texture_side() const { return max_texture_side_; }
  const AdapterInfo& adapter() const { return adapter_; }
  // What the last session frame did, for the window code and for tests.
  SamplingMode last_sampling_mode() const { return last_mode_; }
  bool last_video_drawn() const { return last_video_drawn_; }
  bool last_cursor_placed() const { return last_cursor_placed_; }
  int upload_count() const { return upload_count_; }
  // How many of the picture's programs have been built so far (each at its first use).
  int video_programs_built() const { return video_programs_built_; }

  // Replaces the buffer swap at the end of a frame (tests read the picture back first).
  void set_present_hook(std::function<void()> hook) { present_ = std::move(hook); }

  // Reads back the surface as top-down RGBA rows (for tests and screenshots of the GUI).
  std::vector<std::uint8_t> read_pixels() const;

 private:
  struct Gl;
  Renderer() = default;
  // The picture's programs (by index: bilinear, nearest, bicubic, blur) and the pointer's,
  // built at their first use; nothing (0) when the program does not build.
  const VideoProgram* video_program(std::size_t i);
  std::uint32_t cursor_program();
  // Sets the viewport to the surface; whether the surface fills the whole window.
  bool set_viewport() const;
  // (Re)makes the NV12 textures for a w x h picture when they are missing or of another size.
  void ensure_planes(std::uint32_t w, std::uint32_t h);
  void upload_planes(std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h);
  // Uploads Y as it is and U and V interleaved into the chroma texture, so the picture is drawn
  // exactly as its NV12 form would be.
  void upload_planar(const PlanarPicture& planes, std::uint32_t w, std::uint32_t h);
  bool ensure_cursor_sprite(std::uint8_t shape);
  void draw_gui(ImDrawData* gui);
  void present();

  SDL_Window* window_ = nullptr;
  std::unique_ptr<Gl> gl_;
  CursorImageSource cursors_;
  AdapterInfo adapter_;
  std::array<std::uint32_t, 2> configured_size_{1, 1};
  int configure_count_ = 0;
  std::uint32_t max_texture_side_ = 0;
  bool gui_renderer_ = false;
  SamplingMode last_mode_ = SamplingMode::Bilinear;
  bool last_video_drawn_ = false;
  bool last_cursor_placed_ = false;
  int upload_count_ = 0;
  int video_programs_built_ = 0;
  std::vector<std::uint8_t> chroma_scratch_;
  std::function<void()> present_;
};

}  // namespace quonvel::viewer::gpu
