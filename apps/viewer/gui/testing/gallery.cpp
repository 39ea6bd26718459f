/*
 * Runs ImGui frames through the real GL renderer on a private X server and keeps each presented
 * frame's pixels for saving and probing. SetUp starts Xvfb and opens the host through reopen,
 * which installs a present hook that copies every presented frame into pixels_. frame and gui_pass
 * drive the passes; save crops that copy into a PNG with a .shows file and rewrites the folder's
 * index.html, and probe reads the same pixels_. The free functions write and read the gallery
 * folder beside the test binary and build its contact sheet with ImageMagick's montage.
 */
#include "viewer/gui/testing/gallery.h"

#include <imgui_internal.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "base/testing/run_tool.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/palette.h"

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <SDL_syswm.h>

namespace quonvel::viewer::gui::testing {

bool save_png(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint8_t>& rgba) {
  // An empty size, or a buffer shorter than width x height x 4 bytes, writes nothing and returns
  // false.
  if (width <= 0 || height <= 0 ||
      rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Uses libpng's simplified API with a row stride of width x 4 bytes; a nonzero result means
  // success.
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), width * 4, nullptr) != 0;
}

std::filesystem::path gallery_dir() {
  // Resolved through /proc/self/exe, so it depends on Linux; it is the binary's folder, not the
  // working folder.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

void write_gallery_index(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be read sets ec and yields no entries, so the index lists no pictures.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Written to a temporary file and renamed over index.html, so a reader never sees a half-written
  // index; a failed rename is ignored.
  const auto tmp = dir / "index.html.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Quonvel screens</title>\n"
           "<style>body{background:#0f1216;color:#f0f2f5;font-family:sans-serif}"
           "figure{display:inline-block;margin:12px}img{max-width:800px;border:1px solid #2a2e36}"
           "</style>\n";
    // The link is written whether or not write_contact_sheet has made the sheet.
    out << "<p><a href=\"contact_sheet.jpg\">contact sheet</a></p>\n";
    for (const auto& n : names) {
      out << "<figure><img src=\"" << n << "\"><figcaption>" << n << "</figcaption></figure>\n";
    }
  }
  std::filesystem::rename(tmp, dir / "index.html", ec);
}

GalleryShows read_gallery_shows(const std::filesystem::path& dir) {
  GalleryShows shows;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".png") continue;
    // Every PNG gets an entry, and that entry is an empty set when it has no .shows file.
    auto& lines = shows[e.path().filename().string()];
    std::ifstream in(e.path().string() + ".shows");
    for (std::string line; std::getline(in, line);) lines.insert(line);
  }
  return shows;
}

std::string write_contact_sheet(const std::filesystem::path& dir) {
  // The labels' font: ImageMagick's default (Helvetica) is not installed here.
  constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Labels are the file names at 11 points; "400x260>" only shrinks larger pictures, with 8 pixels
  // around each and six to a row.
  std::vector<std::string> argv = {
      "montage",      "-font",       std::filesystem::exists(kFont) ? kFont : "DejaVu-Sans",
      "-label",       "%f",          "-pointsize",
      "11",           "-background", "#0f1216",
      "-fill",        "#f0f2f5",     "-geometry",
      "400x260>+8+8", "-tile",       "6x"};
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".png") names.push_back(e.path().string());
  }
  // The sheet is a JPEG, so a later run does not take an earlier sheet in as a picture.
  if (names.empty()) return "no PNG in " + dir.string();
  std::sort(names.begin(), names.end());
  argv.insert(argv.end(), names.begin(), names.end());
  const auto sheet = dir / "contact_sheet.jpg";
  argv.push_back(sheet.string());
  const auto r = base::testing::run_tool(argv);
  if (r.exit_code != 0) return "montage failed with exit code " + std::to_string(r.exit_code);
  if (!std::filesystem::exists(sheet)) return "montage wrote no " + sheet.string();
  return {};
}

void GalleryTest::SetUp() {
  // Xvfb must come up first; SDL is then held to its X11 driver before reopen(0, 0) opens a window
  // of the host's default size.
  xvfb_ = std::make_unique<platform::testing::Xvfb>();
  ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  reopen(0, 0);
}

void GalleryTest::reopen(int width, int height) {
  // The text sink set on the old host is carried over to the new one.
  TextSink* sink = host_ ? host_->runtime().text_sink : nullptr;
  // The old host is destroyed first, so only one window exists at a time; pixels_ is cleared so
  // that no probe reads the closed window's frame.
  host_.reset();
  pixels_.clear();
  HostOptions options;
  options.window.hidden = false;
  options.exit_on_failure = false;
  options.scale = scale_;
  if (width > 0 && height > 0) {
    options.window.width = width;
    options.window.height = height;
    // The minimum sizes drop to the requested size, so a window smaller than the default is
    // allowed.
    options.window.min_width = std::min(options.window.min_width, width);
    options.window.min_height = std::min(options.window.min_height, height);
  }
  auto host = GuiHost::create(std::move(options));
  ASSERT_TRUE(host) << host.error();
  host_ = std::move(*host);
  host_->runtime().text_sink = sink;
  // Every present reads the frame back into pixels_, so pixels_ always holds the latest frame.
  host_->renderer().set_present_hook([this] { pixels_ = host_->renderer().read_pixels(); });
}

void GalleryTest::reopen_scaled(int width, int height, double scale) {
  // scale_ stays in effect for later reopen calls too.
  scale_ = scale;
  reopen(width, height);
}

void GalleryTest::TearDown() {
  // The host is destroyed before the SDL video subsystem it was built on is shut down.
  host_.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

ImDrawData* GalleryTest::gui_pass(const std::function<void()>& body) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) host_->process_event(e);
  // Pending events are drained first, as in frame; the draw data is returned without being
  // rendered.
  host_->begin_frame();
  body();
  return host_->end_frame();
}

void GalleryTest::frame(const std::function<void()>& body, const std::string& png_name,
                        bool host_window, int passes) {
  for (int i = 0; i < passes; ++i) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_->process_event(e);
    host_->begin_frame();
    // A full-screen background window with no inputs, in the panel colour and registered as the
    // background layer, paints under every pass.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(PANEL_BG));
    ImGui::Begin("##screen", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoInputs);
    ImGui::PopStyleColor();
    runtime().layers.add_current(LayerOrder::Background);
    // With host_window, the body draws inside that window and the border follows it; otherwise the
    // body opens its own windows after that window ends.
    if (host_window) {
      body();
      ImGui::End();
      draw_window_border();
    } else {
      ImGui::End();
      body();
    }
    // Rendering presents the frame, and the present hook then copies its pixels.
    host_->renderer().render_gui_only_frame(host_->end_frame());
  }
  if (!png_name.empty()) save(png_name);
}

void GalleryTest::save(const std::string& png_name) {
  const auto size = host_->renderer().configured_size();
  // The surface is never smaller than 1100 x 720; a smaller window shows its top left part.
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(host_->window(), &dw, &dh);
  // The read-back rows are the configured width wide; the picture is cropped to the drawable row
  // by row, and with no frame read back it stays all zeros.
  const int w = std::min(static_cast<int>(size[0]), dw),
            h = std::min(static_cast<int>(size[1]), dh);
  std::vector<std::uint8_t> shown(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h && !pixels_.empty(); ++y) {
    std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * size[0] * 4, w * 4,
                shown.begin() + static_cast<std::ptrdiff_t>(y) * w * 4);
  }
  const auto dir = gallery_dir();
  save_png(dir / png_name, w, h, shown);
  {
    std::ofstream out(dir / (png_name + ".shows"), std::ios::trunc);
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (!window->Active) continue;
      const std::string_view name(window->Name);
      out << "layer " << name << "\n";
      if (const auto id = name.find("###"); id != std::string_view::npos) {
        out << "layer " << name.substr(id + 3) << "\n";
      }
    }
    for (const auto& line : shows_) out << line << "\n";
  }
  // The index is rewritten after each save, so it lists the new picture.
  write_gallery_index(dir);
}

::testing::AssertionResult GalleryTest::probe(float x, float y, ImU32 want, int tol) const {
  const auto size = host_->renderer().configured_size();
  if (x < 0 || y < 0 || x >= size[0] || y >= size[1] || pixels_.empty()) {
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") outside the frame";
  }
  // Float coordinates are truncated to the pixel they fall in.
  const std::size_t i = (static_cast<std::size_t>(y) * size[0] + static_cast<std::size_t>(x)) * 4;
  const int got[3] = {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  // ImU32 colours keep red in the low byte, matching the RGBA bytes read back; alpha is not
  // compared.
  const int exp[3] = {static_cast<int>(want & 0xff), static_cast<int>((want >> 8) & 0xff),
                      static_cast<int>((want >> 16) & 0xff)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - exp[c]) > tol) {
      return ::testing::AssertionFailure()
             << "at (" << x << "," << y << ") got (" << got[0] << "," << got[1] << "," << got[2]
             << ") want (" << exp[0] << "," << exp[1] << "," << exp[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

bool GalleryTest::window_present(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}

void GalleryTest::resize(int width, int height) {
  SDL_SetWindowSize(host_->window(), width, height);
  // Waits at most 5 seconds, pumping events every 10 ms, until the renderer has taken the new
  // size; a timeout returns without any error.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((host_->renderer().configured_size()[0] != static_cast<std::uint32_t>(width) ||
          host_->renderer().configured_size()[1] != static_cast<std::uint32_t>(height)) &&
         std::chrono::steady_clock::now() < until) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_->process_event(e);
    SDL_Delay(10);
  }
}

unsigned long GalleryTest::x_window_id() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Returns 0 when SDL cannot report the window or the window is not an X11 one.
  if (!SDL_GetWindowWMInfo(host_->window(), &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

}  // namespace quonvel::viewer::gui::testing
