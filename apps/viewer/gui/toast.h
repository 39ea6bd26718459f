#pragma once
// Drawing the timed notice over whatever screen is shown.

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {

// Draws the toast while it lasts and asks for a repaint when it ends, so it disappears without
// input; an expired toast is dropped. Called once per pass, near the end.
void draw_toast(Toast& toast);

}  // namespace quonvel::viewer::gui
