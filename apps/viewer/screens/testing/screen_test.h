#pragma once
// Helpers for the screens' headless tests: a toolbar in its own window, PNG bytes made on the
// spot, rectangle centres.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::screens::testing {

// An RGBA PNG of one colour.
std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r = 90,
                                    std::uint8_t g = 120, std::uint8_t b = 200);

ImVec2 centre(const gui::Rect& r);

// One pass of the top bar alone, as the top panel draws it: the per-pass requests cleared, the
// icons loaded, a bar window of width `width`; a drag start sets window_drag_request.
struct ToolbarPass {
  TopBarDrawn drawn;
  ImDrawData* data = nullptr;
};
ToolbarPass toolbar_pass(gui::testing::HeadlessGui& gui, gui::UiState& ui, float width);

}  // namespace quonvel::viewer::screens::testing
