#pragma once
// The map of the controls on screen, for tests and tools that drive the real program from
// outside: with debug logging on, every control a person can click or type into records its
// name and its rectangle in window pixels during a pass, the App adds the video rectangle, and
// the map is written to "quonvel_viewer_ui_map.txt" in the private temporary folder whenever it
// differs from the last one written. One line per entry: "<name>\t<x> <y> <w> <h>". The control
// that has the keyboard (a text field being edited, a control Tab moved to) is listed once more
// as "focus: <name>" with its rectangle, so a driver can wait for a click or a Tab to have moved
// the keyboard before it types; no such line while no control has it. When that control is a
// text field, a line "focus chars: <n>" with the same rectangle comes just before: how many
// characters it holds (never what they are), so a driver can wait for a key to have been read.
// The video line is last.
//
// A control is named by the text a person sees on it: its label, or its tooltip when it is an
// icon. Controls recorded while a place is open (a file pane, a dialog) carry that place: they
// are listed as "<name> [<place>]" always, and under the bare name too unless another control
// of the pass has the same name. Main thread only.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::viewer::gui {

inline constexpr std::string_view kUiMapFile = "quonvel_viewer_ui_map.txt";

// Whether the map is kept (debug logging on, or a test asked for it).
bool ui_map_enabled();
// Tests: keep the map in memory without debug logging (it is not written to a file then).
void ui_map_keep_for_tests();

// A pass starts: the controls recorded from now on replace the previous pass's.
void ui_map_begin_pass();
// Window pixels per GUI point (the window's scale factor); the GUI's rectangles are in points,
// the map's in window pixels. 1 until set.
void ui_map_set_window_scale(float scale);
// A control of the current pass, by its corners in points (listed in window pixels).
void ui_map_record(std::string_view name, float min_x, float min_y, float max_x, float max_y);
// The item ImGui laid out last (a button, a field, a menu entry), under `name`.
void ui_map_item(std::string_view name);
// The item laid out last takes the pointer but is no control of its own (a title bar's drag
// region, a backdrop that closes a window): named so the map's completeness checks know it.
void ui_map_background_item();
// The title-bar close button (right end) and collapse button (left end) of the window begun
// last, under `name`.
void ui_map_close_button(std::string_view name);
void ui_map_collapse_button(std::string_view name);
// The ImGui item that has the keyboard after the pass in progress (0: none); set before its end.
void ui_map_set_keyboard_focus(ImGuiID id);
// The pass is complete: the map is written when it changed.
void ui_map_end_pass();
// The video picture's place (x, y, w, h); written at once when it changed.
void ui_map_set_video_rect(const std::array<std::uint32_t, 4>& rect);

// The controls recorded between a push and its pop belong to `place` (pairs nest).
void ui_map_push_place(std::string_view place);
void ui_map_pop_place();
// The controls recorded from construction to destruction belong to `place`.
class UiMapPlace {
 public:
  explicit UiMapPlace(std::string_view place);
  ~UiMapPlace();
  UiMapPlace(const UiMapPlace&) = delete;
  UiMapPlace& operator=(const UiMapPlace&) = delete;
};

struct UiMapEntry {
  std::string name;
  long x = 0, y = 0, w = 0, h = 0;
  bool operator==(const UiMapEntry&) const = default;
};
// The last complete pass's entries as listed in the map (tests).
std::vector<UiMapEntry> ui_map_entries();
// Whether the last complete pass declared the ImGui item `id` background (tests).
bool ui_map_is_background(ImGuiID id);
// The name the last complete pass's focus line gives; empty when it has none (tests).
std::string ui_map_keyboard_focus();
// The map's text as it would be written now (tests).
std::string ui_map_text();

}  // namespace quonvel::viewer::gui
