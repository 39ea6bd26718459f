#pragma once
// Text wrapped to a width and painted line by line (each line reaches the text recorder).

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "viewer/gui/paint.h"

namespace quonvel::viewer::screens {

// The size the wrapped text takes (width of its widest line).
ImVec2 wrapped_size(std::string_view text, float size, float width);
// Paints the wrapped text at the cursor and advances the layout past it (width 0: the region's).
void wrapped_text(std::string_view text, float size, ImU32 colour, float width = 0);

}  // namespace quonvel::viewer::screens
