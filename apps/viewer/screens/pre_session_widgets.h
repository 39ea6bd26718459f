#pragma once
// Small pieces the pre-session screens share: fixed panels of the window, exact vertical
// spaces, centred texts, the arc spinner, a frameless text link and the form card frame.
// Main thread, inside a pass.

#include <imgui.h>

#include <functional>
#include <string_view>

namespace quonvel::viewer::screens {

// A fixed panel window at `min` of `size`, filled `fill`, with an inner margin, no item
// spacing (every space is explicit) and the Background layer. end_panel() must follow.
void begin_panel(const char* id, ImVec2 min, ImVec2 size, ImU32 fill, ImVec2 margin = {0, 0});
void end_panel();

// Moves the layout cursor down by `height`.
void vspace(float height);

// A text centred on `centre_x` as a row of its own; returns its rectangle's left edge.
float centred_text(std::string_view text, float size, ImU32 colour, float centre_x);

// Our arc spinner (ImGui has none): a three-quarter arc of the given diameter turning once a
// second, centred on `centre_x` in a row of its own. Asks for a repaint, as it moves.
void spinner_row(float diameter, float centre_x);
// The same arc at the layout cursor (in a row with other items).
void spinner(float diameter);

// A frameless text button of `size` with the text left-aligned and vertically centred.
bool text_link(const char* id, std::string_view text, float text_size, ImU32 colour, ImVec2 size);

// The form card: a frame with 24 points inner margin, radius 14, CARD fill and a BORDER
// stroke around a column exactly `column` points wide, centred on `centre_x`.
void form_card(float centre_x, float column, const std::function<void()>& content);

// Asks for the keyboard focus for the next edit when `want`, no item is active, Tab has not put
// the focus elsewhere, no button is down and the pointer is over no item. ImGui carries a focus
// request out one pass later, and the edit would then take a press meant for the item under the
// pointer.
void focus_next_edit_when_idle(bool want);

// An edit callback (ImGuiInputTextFlags_CallbackAlways) that puts the cursor after the text
// when the edit becomes active without the pointer, instead of selecting all of it.
int cursor_to_end_on_focus(ImGuiInputTextCallbackData* data);

// Enter (or keypad Enter) went down in this pass.
bool enter_pressed();
bool escape_pressed();

}  // namespace quonvel::viewer::screens
