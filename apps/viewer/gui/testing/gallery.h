#pragma once
// Gallery tests: the real window, GL renderer and fonts on a private X server. Each frame is
// read back, saved as a PNG beside the test binary and listed in that folder's index.html;
// colour probes compare the picture with the palette.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/xvfb.h"
#include "viewer/gui/host.h"

namespace quonvel::viewer::gui::testing {

// Writes straight RGBA rows as a PNG file.
bool save_png(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint8_t>& rgba);
// The folder of the running test binary, where gallery PNGs go.
std::filesystem::path gallery_dir();
// Rewrites index.html in `dir` with every PNG there, by name.
void write_gallery_index(const std::filesystem::path& dir);

// Beside each PNG, "<name>.shows" lists what it shows, one a line: "layer <id>" for every
// ImGui window of the pass read back (its whole name and, for a "title###id" name, the id),
// then the lines the test added ("screen Session", "layer qv_win_border").
using GalleryShows = std::map<std::string, std::set<std::string>>;  // PNG name → lines
GalleryShows read_gallery_shows(const std::filesystem::path& dir);
// The contact sheet of every PNG in `dir` (ImageMagick montage) as contact_sheet.jpg; the
// error text, empty on success.
std::string write_contact_sheet(const std::filesystem::path& dir);

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Closes the window and opens a new one of this size (logical pixels). Resizing the window
  // instead would leave the GL drawable at its old size under Xvfb for a while.
  void reopen(int width, int height);
  // Opens the window again at `scale` (the desktop's window scale factor), the logical size kept.
  void reopen_scaled(int width, int height, double scale);
  void TearDown() override;

  // Runs one pass of `body` (without a host window) and returns its draw data.
  ImDrawData* gui_pass(const std::function<void()>& body);
  // Two passes of `body` over the panel background (ImGui lays new windows out in the first),
  // drawn with the window border, saved as `png_name` when it is not empty.
  void frame(const std::function<void()>& body, const std::string& png_name,
             bool host_window = true, int passes = 2);
  // Saves the last frame read back.
  void save(const std::string& png_name);
  // The pixel at (x, y) of the last frame is `want` within `tol` on each channel.
  ::testing::AssertionResult probe(float x, float y, ImU32 want, int tol = 1) const;
  // Whether an ImGui window of this name was shown in the last pass.
  static bool window_present(const char* name);
  void resize(int width, int height);
  // The main window's X11 window id (0 when it has none).
  unsigned long x_window_id() const;

  GuiRuntime& runtime() { return host_->runtime(); }

  // Lines every later save() adds to the PNG's .shows file.
  std::vector<std::string> shows_;

  std::unique_ptr<platform::testing::Xvfb> xvfb_;
  std::unique_ptr<GuiHost> host_;
  std::vector<std::uint8_t> pixels_;
  double scale_ = 1.0;
};

}  // namespace quonvel::viewer::gui::testing
