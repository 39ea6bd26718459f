/*
 * Helpers for headless screen tests: a single-colour PNG encoded with libpng's simplified write
 * API, the midpoint of a rectangle, and one pass that sets up the top bar's window as the top
 * panel does, then returns its draw data together with the rectangles the bar reported.
 */
#include "viewer/screens/testing/screen_test.h"

#include <png.h>

#include "viewer/gui/icons.h"
#include "viewer/gui/runtime.h"

namespace quonvel::viewer::screens::testing {

std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                    std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the encoded size; the second call writes into a buffer of
  // that size, and the resize trims it to the bytes written.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

ImVec2 centre(const gui::Rect& r) {
  return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
}

ToolbarPass toolbar_pass(gui::testing::HeadlessGui& gui, gui::UiState& ui, float width) {
  ToolbarPass out;
  out.data = gui.bare_pass([&] {
    gui::begin_ui_pass(ui);
    gui::load_icons(ui, gui.textures(), gui::embedded_icon);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, kBarHeight));
    // The zero padding is pushed before Begin and popped right after it, because the window takes
    // its padding when it begins.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("qv_top", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleVar();
    gui::runtime().layers.add_current(gui::LayerOrder::Background);
    if (draw_session_toolbar(ui, ImVec2(0, 0), ImVec2(width, kBarHeight), &out.drawn)) {
      ui.window_drag_request = true;
    }
    ImGui::End();
  });
  return out;
}

}  // namespace quonvel::viewer::screens::testing
