#pragma once
// Painting helpers and vector glyphs: text at a point size, separators, the logo, toolbar and
// file glyphs, monitor thumbnails. Sizes are ImGui points.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui {

struct UiState;

// Text laid out on one line in the proportional font of the given size.
float text_width(std::string_view text, float size);
ImVec2 text_size(std::string_view text, float size);
// The lines of `text` broken at its line feeds and, within `width`, at word ends.
std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width);
// Paints text with its top-left corner at `pos`.
void paint_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, ImU32 colour);
// Paints text centred in a rectangle.
void paint_text_centred(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view text, float size,
                        ImU32 colour);
// (width at 12.5 pt + 46, height): the room a toolbar text toggle needs.
ImVec2 toolbar_label_width(std::string_view text);

void section_heading(std::string_view text);
void separator_line();
void toolbar_separator();
void paint_field_frame(ImDrawList* dl, ImVec2 min, ImVec2 max, bool focused);
// A tool button's background: the accent while what it opens is open (or it is chosen), the soft
// accent while hovered, else a card with a border.
void paint_tool_button_back(ImDrawList* dl, ImVec2 min, ImVec2 max, bool active, bool hovered,
                            float rounding = 8.0f);
// A 2-point white ring around a widget that holds the keyboard focus.
void paint_focus_ring(ImVec2 min, ImVec2 max, bool focused);
void centered_row(float centre_x, float left_x, float content_width, float row_height,
                  const std::function<void()>& content);
// Drag delta of this pass while the handle is dragged, else (0, 0).
ImVec2 resize_handle(ImVec2 min, ImVec2 max, const char* name, ImGuiMouseCursor cursor);
void paint_logo(float size);
void paint_tool_glyph(ImDrawList* dl, float cx, float cy, int kind, ImU32 colour);
void paint_file_glyph(ImDrawList* dl, float cx, float cy, float size);
void paint_folder_glyph(ImDrawList* dl, float cx, float cy);
// Null texture: the loading box.
void paint_monitor_thumb(ImDrawList* dl, const TextureInfo* texture, ImVec2 min, ImVec2 max);
float monitor_aspect(const UiState& ui, std::uint8_t index, std::uint16_t width,
                     std::uint16_t height);
std::array<ImVec2, 9> sweep_points(float cx, float cy, float radius, float start_deg,
                                   float end_deg);

}  // namespace quonvel::viewer::gui
