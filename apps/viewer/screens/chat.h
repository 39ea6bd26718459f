#pragma once
// Layer 5, the chat window "고객 채팅": the conversation as bubbles and the send row with the
// place reserved for the chat box (drawn by the GUI runtime's own edit).

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

// From this many bytes on the chat box shows how much of one message it holds.
inline constexpr std::size_t kChatGaugeFrom = 900;
// That gauge's text for `used` bytes of the box: "1180/1200바이트".
std::string chat_length_label(std::size_t used);
// Whether a box of `used` bytes is full: not even one more three-byte character (a Hangul
// syllable) fits.
bool chat_box_full(std::size_t used);

// A bubble's name in the UI map: whose it is, its length and its FNV-1a 64 hash in 16 hex
// digits. The map is a file, so the words themselves stay out of it.
std::string chat_bubble_map_name(std::string_view text, bool own);

// The chat box's height for its line count: 38, 60 or 82 points.
float chat_box_height(std::uint32_t lines);
// The window stroke while a flash of strength e (0..1) shows: width and colour.
struct Stroke {
  float width;
  ImU32 colour;
};
Stroke chat_flash_stroke(float e);

// One message bubble at the cursor: the operator's own at the right, the customer's at the left.
void chat_bubble(std::string_view text, bool own);
// The window's content: the messages and the send row.
void draw_chat_window(gui::UiState& ui);
// Layer 5: the window with its flash, while the chat is open outside phone mode.
void draw_chat_layer(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
