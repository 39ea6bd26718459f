#pragma once
// The chat box: the program's own multi-line edit, drawn by ImGui at the place the chat window
// or the phone card reserves in a pass, with keys filtered ahead of ImGui while it has the
// keyboard focus (Enter sends, Shift+Enter breaks the line, Escape asks to close, Ctrl+A
// selects all). It lives for the process; the application core reads it after each pass.

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/gui/soft_wrap.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {

struct ChatEdit {
  std::string text;
  std::optional<Rect> rect;  // where it was drawn in the last pass
  bool visible = false;
  std::uint32_t line_count = 1;  // lines as shown, wrapped at the box's width
  WrappedEditState wrap;
  bool send_flag = false;   // Enter without Shift
  bool close_flag = false;  // Escape
  // Whether the keys are the box's by the program's record of where they go, for the next pass
  // to follow: true makes the box active, false lets it go; none leaves it to the pass (a press
  // on the interface the pass has yet to place).
  std::optional<bool> keys;
  // Whether the box takes the keyboard as it first shows (the program's record lets it take the
  // keys then: they are not a window field's, and no key is held).
  bool take_keys_on_showing = true;
  // The last left press the GUI took was on the chat window (set by the window's pass).
  bool window_pressed = false;
  // Inside.
  bool drawn = false;       // drawn in this pass
  bool focused = false;     // ImGui's active edit
  bool select_all = false;  // Ctrl+A seen
  unsigned id = 0;          // ImGui item id while shown
};

// Draws the box at `rect` (screen points) inside the current window. The first showing after
// it was hidden takes the keyboard focus when `take_keys_on_showing` says so; otherwise the box
// takes or lets go of it as `keys` says, taking it back only once no other control is held (a
// press on the send button or a drag of the window runs to its end), its caret where it was. With
// `max_bytes` the box holds no more than that many bytes, typed or pasted, cut at a character
// boundary (0: no limit).
void chat_edit_widget(ChatEdit& edit, const Rect& rect, std::size_t max_bytes = 0);
// At the end of a pass: a pass without the box hides it and gives the keyboard back, so keys
// go on to the remote side.
void chat_edit_end_pass(ChatEdit& edit);
// Runs ahead of ImGui for each SDL event; true when the event was the box's and is swallowed.
bool chat_edit_filter_event(ChatEdit& edit, const SDL_Event& event);

std::string chat_edit_text(const ChatEdit& edit);
void chat_edit_clear(ChatEdit& edit);
// The trimmed text, the box emptied; absent (the box untouched) when it is blank.
std::optional<std::string> chat_edit_take_text(ChatEdit& edit);
bool chat_edit_has_focus(const ChatEdit& edit);
// Whether a text field of the current ImGui context takes the keyboard: ImGui wants text, or
// a field or the chat box became active in the last pass (known right after it, before ImGui
// reports it). False without a context.
bool text_field_has_keyboard();

// After a pass: the send and close flags and the button, the phone card's and the chat's texts
// into `outgoing_texts`, the card closed when done, and the box's line count (1..3).
void take_chat_box_input(UiState& ui, ChatEdit& edit);

}  // namespace quonvel::viewer::gui
