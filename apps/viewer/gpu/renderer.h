#pragma once
// The renderer: draws the remote picture (from its two NV12 planes), the remote cursor sprite
// and the GUI on the main window's OpenGL 3.3 core context. Owned by the main thread, which
// must keep the window's context current whenever it calls in.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/gpu/draw_damage.h"
#include "viewer/gpu/frame_math.h"
#include "viewer/gpu/gl_present.h"

struct SDL_Window;
union SDL_Event;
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
  // A part of the surface `gui` paints opaque: a new picture changes nothing there.
  std::optional<PixelRect> covered;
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

  // Replaces the buffer swap at the end of a frame (tests read the picture back first). Every
  // frame is then drawn whole.
  void set_present_hook(std::function<void()> hook) { present_hook_ = std::move(hook); }

  // Whether frames are shown by copying from the back buffer, which then keeps the last frame:
  // a frame that differs from the last one only in a part (and brings no new picture) is then
  // drawn and shown only in that part.
  bool shows_parts() const { return sub_buffer_.has_value() && !present_hook_; }
  // The part of the surface the last frame drew and showed: all of it, a part, or nothing
  // when it drew what was already shown.
  PixelRect last_drawn_area() const { return last_area_; }
  // The same as the rectangles drawn (a new picture seen around a covered part: the bands
  // around it, and where the GUI changed).
  const std::vector<PixelRect>& last_drawn_parts() const { return last_parts_; }
  // Makes the next frame draw and show the whole window (what is shown was lost).
  void redraw_whole() { whole_next_ = true; }
  // Prepares what the software rasteriser would otherwise build in the first frame that draws
  // only a part of the window. Called once the first frame shows, while the program waits for
  // input: it takes up to a third of a second. Nothing to do on a GPU, or once done.
  void warm_part_clear();
  bool part_clear_cold() const { return part_clear_cold_; }

  // Reads back the surface as top-down RGBA rows (for tests and screenshots of the GUI): the
  // back buffer, or what the window shows.
  std::vector<std::uint8_t> read_pixels(bool shown = false) const;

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
  // What a frame draws besides the GUI; a frame may be drawn in part only when it is the last
  // frame's.
  struct Scene {
    bool gui_only = false;
    std::array<std::uint32_t, 2> surface{};
    int drawable_w = 0, drawable_h = 0;
    bool video = false, covers = false;
    std::size_t program = 0;
    std::array<float, 4> scale{}, uv{}, params{};
    std::optional<std::array<float, 4>> cursor;
    std::uint8_t sprite_shape = 0;
    std::uint64_t textures = 0;
    bool operator==(const Scene&) const = default;
  };
  // The parts of the surface this frame must draw, from the last frame's scene and GUI (none:
  // the window shows this frame already); keeps this frame's for the next one. With a new
  // picture (`uploaded`), `picture_parts` are where it can be seen, when not everywhere.
  std::vector<PixelRect> frame_parts(const Scene& scene, const ImDrawData* gui, bool uploaded,
                                     const std::optional<std::vector<PixelRect>>& picture_parts);
  // Draws the session's scene in `area` (the scissor set to it): the picture, the cursor, the
  // GUI.
  void draw_scene(const PixelRect& area, bool covers, const VideoProgram* video,
                  const VideoParams& params, const std::optional<std::array<float, 4>>& cursor_rect,
                  ImDrawData* gui);
  // Limits drawing to `area` (nothing when it is the whole surface).
  void scissor(const PixelRect& area) const;
  bool whole(const PixelRect& area) const;
  void draw_gui(ImDrawData* gui, const PixelRect& area);
  void present(const std::vector<PixelRect>& parts);
  bool present_part(const PixelRect& area);
  static int on_window_event(void* self, SDL_Event* e);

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
  std::function<void()> present_hook_;
  std::optional<SubBufferPresenter> sub_buffer_;
  bool back_holds_last_ = false;  // the back buffer holds the frame last shown
  bool part_clear_cold_ = false;  // the software rasteriser's part clear is not built yet
  // The window size the driver's buffers were last made for (at the last swap).
  std::array<int, 2> buffer_size_{0, 0};
  std::atomic<bool> whole_next_{false};
  Scene last_scene_;
  GuiTriangles last_gui_, this_gui_;
  PixelRect last_area_;
  std::vector<PixelRect> last_parts_;
};

}  // namespace quonvel::viewer::gpu
