#pragma once
// The map of the controls on screen, for tests that drive the real program from outside: with
// debug logging on, every widget records its label or identifier and its rectangle in window
// pixels during a pass, the App adds the video rectangle, and the map is written to
// "quonvel_viewer_ui_map.txt" in the private temporary folder whenever it differs from the last
// one written. One line per entry: "<name>\t<x> <y> <w> <h>". Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quonvel::viewer::gui {

inline constexpr std::string_view kUiMapFile = "quonvel_viewer_ui_map.txt";

// Whether the map is kept (debug logging on).
bool ui_map_enabled();

// A pass starts: the controls recorded from now on replace the previous pass's.
void ui_map_begin_pass();
// A control of the current pass, by its corners in window pixels.
void ui_map_record(std::string_view name, float min_x, float min_y, float max_x, float max_y);
// The pass is complete: the map is written when it changed.
void ui_map_end_pass();
// The video picture's place (x, y, w, h); written at once when it changed.
void ui_map_set_video_rect(const std::array<std::uint32_t, 4>& rect);

// The map's text as it would be written now (tests).
std::string ui_map_text();

}  // namespace quonvel::viewer::gui
