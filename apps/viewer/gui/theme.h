#pragma once
// The dark theme. Written whole at the start of every pass, so a style change some drawing
// code makes for its own part lasts only until the next pass.

namespace quonvel::viewer::gui {

// Sets the current ImGui context's style and the few behaviour switches that go with it.
void apply_theme();

}  // namespace quonvel::viewer::gui
