#pragma once
// Drawing the timed notice over whatever screen is shown.

#include <string>
#include <string_view>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {

// Draws the toast while it lasts and asks for a repaint when it ends, so it disappears without
// input; an expired toast is dropped. Called once per pass, near the end.
void draw_toast(Toast& toast);

// The toast's text as drawn: each of its lines wrapped at `width` pixels at `size` (at a space,
// or inside a word longer than the width). The map still names the toast by its own text.
std::string wrapped_toast_text(std::string_view text, float size, float width);

}  // namespace quonvel::viewer::gui
