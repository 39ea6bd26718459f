#pragma once
// The conversation as the chat window keeps it. What the remote PC sends is bounded where it is
// kept: a line holds at most kChatLineKept bytes of its text (the rest is only counted, and the
// bubble says how much), and the conversation keeps its last kChatLinesKept lines. A line is
// laid out once, the first time it is drawn at a width, not in every pass. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::viewer::gui {

// The most bytes of one line's text that are kept and drawn.
inline constexpr std::size_t kChatLineKept = 2000;
// The most lines the conversation keeps; older ones go.
inline constexpr std::size_t kChatLinesKept = 1000;

struct ChatLine {
  // `line`: the speaker's prefix and the text, as received or sent; cut at kChatLineKept bytes
  // on a character boundary.
  ChatLine(std::string line);  // NOLINT(google-explicit-constructor): a line is its text
  ChatLine(const char* line) : ChatLine(std::string(line)) {}  // NOLINT

  std::string text;      // what is kept of the line
  std::size_t left = 0;  // bytes of the line that were not kept

  // The layout, made once for the wrap width `laid_out_for` (negative: not yet).
  float laid_out_for = -1;
  float width = 0, height = 0;
  std::string map_name;  // the bubble's name in the UI map

  friend bool operator==(const ChatLine& a, std::string_view b) { return a.text == b; }
};

// The sign under a cut line's text: how much of it is not shown.
std::string chat_cut_sign(std::size_t left);

// Appends `line` and lets the oldest lines go once more than kChatLinesKept are kept. Lines go
// in batches, so a flood of lines costs each line a constant share.
void add_chat_line(std::vector<ChatLine>& lines, std::string line);
// Lets the oldest lines go down to kChatLinesKept.
void keep_recent_chat(std::vector<ChatLine>& lines);

}  // namespace quonvel::viewer::gui
