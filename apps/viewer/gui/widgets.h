#pragma once
// The program's own controls, painted shape by shape in the palette. Each is called inside a
// pass with ImGui's current window as the layout region, takes exactly its size from the
// layout and reports what the pointer did. They keep no state; the caller owns every value.

#include <imgui.h>

#include <string>
#include <string_view>

#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui {

struct Response {
  ImVec2 min{}, max{};
  bool hovered = false;
  bool clicked = false;
  bool held = false;
  bool dragged = false;
  ImVec2 drag_delta{};
  bool focused = false;
  bool changed = false;
};

// The pointer's tooltip for this pass (every tooltip of the screens goes through here).
void show_tooltip(std::string_view text);

bool primary_button(const char* text, float width);
Response choice_chip(const char* text, float width, bool selected);
// A sliding switch; a click flips the flag and marks the response changed.
Response check_box(const char* id, bool& flag);
bool icon_button(const char* id, const Texture& texture, const char* tooltip, bool enabled);
Response tool_button(const char* id, const Texture& texture, const char* tooltip, bool active);
enum class WindowButton { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };
bool window_button(WindowButton kind);
// Rewrites a field's text in place (e.g. keeps only what the field accepts).
using TextCleaner = void (*)(std::string& text);
// `clean`, when given, runs on every change inside the edit, so the field keeps the keyboard
// and shows the cleaned text at once.
Response labeled_text_field(const char* label, std::string& text, bool password, float width,
                            TextCleaner clean = nullptr);
// `limit` counts characters (0: no limit).
Response hint_text_field(const char* id, std::string& text, float width, const char* hint,
                         bool centred, int limit);

}  // namespace quonvel::viewer::gui
