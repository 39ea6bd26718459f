/*
 * Lays text out through wrap_lines at a given width: wrapped_size only measures it, while
 * wrapped_text paints each line at the cursor and reserves the whole area so the layout moves past
 * it.
 */
#include "viewer/screens/text_block.h"

#include <algorithm>

#include "viewer/gui/paint.h"
#include "viewer/gui/runtime.h"

namespace quonvel::viewer::screens {

using namespace gui;

ImVec2 wrapped_size(std::string_view text, float size, float width) {
  const float line_h = text_size("A", size).y;
  ImVec2 out(0, 0);
  for (std::string_view line : wrap_lines(text, size, width)) {
    out.x = std::max(out.x, text_width(line, size));
    out.y += line_h;
  }
  return out;
}

void wrapped_text(std::string_view text, float size, ImU32 colour, float width) {
  if (width <= 0) width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float line_h = text_size("A", size).y;
  float height = 0;
  for (std::string_view line : wrap_lines(text, size, width)) {
    // Empty lines are not painted but still add one line height, so blank lines keep their
    // spacing.
    if (!line.empty()) paint_text(dl, ImVec2(pos.x, pos.y + height), line, size, colour);
    height += line_h;
  }
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace quonvel::viewer::screens
