/*
 * Finds backdrops by identifier in the fixed table and draws one per call. A Scrim is left to
 * draw_scrim. An Area paints the whole display black at its alpha and senses presses with an
 * invisible button. A left release on that button applies the backdrop's click action to UiState.
 * A covering backdrop adds the whole window to ui_rects.
 */
#include "viewer/screens/backdrops.h"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "viewer/gui/chrome.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::screens {

using namespace gui;

const Backdrop& backdrop(std::string_view id) {
  for (const auto& b : kBackdrops) {
    if (b.id == id) return b;
  }
  // The search is linear and returns the first match; an identifier missing from the table ends
  // the program.
  std::abort();  // a programming error: every caller names a backdrop of the table
}

void draw_backdrop(UiState& ui, const Backdrop& b) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const std::string id(b.id);
  bool clicked = false;
  if (b.how == BackdropHow::Scrim) {
    draw_scrim(id.c_str(), b.alpha);
  } else {
    // Each side is clamped to at least 1 so a zero-sized display still gives a nonzero area and
    // button size.
    const ImVec2 size(std::max(screen.x, 1.0f), std::max(screen.y, 1.0f));
    if (begin_area(id.c_str(), ImVec2(0, 0), b.order, true, ImVec2(0, 0), size)) {
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), size, rgba(0, 0, 0, b.alpha));
      ImGui::SetCursorScreenPos(ImVec2(0, 0));
      // The button takes all three mouse buttons so that any press is absorbed. Only a left
      // release counts as a click.
      clicked = ImGui::InvisibleButton("##backdrop", size,
                                       ImGuiButtonFlags_MouseButtonLeft |
                                           ImGuiButtonFlags_MouseButtonRight |
                                           ImGuiButtonFlags_MouseButtonMiddle) &&
                ImGui::IsMouseReleased(ImGuiMouseButton_Left);
      ui_map_background_item();
    }
    // end_area runs whether or not begin_area returned true.
    end_area();
  }
  // Only an Area backdrop can set `clicked`, so a Scrim's click action is never applied here.
  if (clicked) {
    switch (b.click) {
      case BackdropClick::CancelPhoneInput:
        ui.phone_input_cancel = true;
        break;
      case BackdropClick::CloseSettings:
        ui.settings_open = false;
        break;
      case BackdropClick::Nothing:
        break;
    }
  }
  // The rectangle uses the unclamped display size.
  if (b.covers) ui.ui_rects.push_back(Rect{0, 0, screen.x, screen.y});
}

}  // namespace quonvel::viewer::screens
