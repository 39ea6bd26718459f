#pragma once
// Text wrapped to a width and painted line by line (each line reaches the text recorder).

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace quonvel::viewer::screens {

// The lines of `text` broken at its line feeds and, within `width`, at word ends.
std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width);
// The size the wrapped text takes (width of its widest line).
ImVec2 wrapped_size(std::string_view text, float size, float width);
// Paints the wrapped text at the cursor and advances the layout past it (width 0: the region's).
void wrapped_text(std::string_view text, float size, ImU32 colour, float width = 0);

}  // namespace quonvel::viewer::screens
