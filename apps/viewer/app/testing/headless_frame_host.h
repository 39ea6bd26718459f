#pragma once
// A FrameHost without a GPU: passes run in a headless ImGui context, and what would have been
// drawn is recorded.

#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/app/frame_host.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::app::testing {

class HeadlessFrameHost final : public FrameHost {
 public:
  explicit HeadlessFrameHost(ImVec2 display = ImVec2(1100, 720));

  gui::GuiRuntime& runtime() override { return gui.runtime(); }
  PassOutput pass(const std::function<void()>& body) override;
  void abandon_pass() override;
  void render_session(const gpu::SessionFrameInputs& in) override;
  void render_gui_only(ImDrawData* draw) override;
  ConsoleFrameHost* console() override { return nullptr; }

  // A drawn session frame as recorded.
  struct SessionDraw {
    gpu::ViewGeom geom;
    std::uint32_t frame_width = 0, frame_height = 0;
    std::optional<std::size_t> frame_bytes;          // the new picture's size, when one came
    std::optional<gpu::PlanarPicture> frame_planes;  // or its planes, when it is planar
    bool new_frame = false, blur = false;
    gpu::CursorRequest cursor;
    bool gui = false;
    std::optional<gpu::PixelRect> covered;
  };

  gui::testing::HeadlessGui gui;
  std::vector<SessionDraw> session_draws;
  int gui_only_draws = 0;
  int passes = 0, abandoned = 0;
  // What the next passes report besides the draw data.
  std::uint8_t cursor_shape = 0;
  std::optional<std::chrono::nanoseconds> repaint;
  std::optional<gui::Rect> ime_area;  // the caret of a text field that wants text
};

}  // namespace quonvel::viewer::app::testing
