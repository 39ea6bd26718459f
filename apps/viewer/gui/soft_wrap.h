#pragma once
// Word wrap for the multi-line text boxes (the chat box, the curtain notice). ImGui's multi-line
// edit breaks lines only at line feeds, so the box edits the text in a shown form: the text
// with a line feed at each wrap point. A wrap at a space takes the space's place; a word longer
// than the line is cut with an inserted line feed. The shown form never reaches the text itself:
// wrapped_text_edit maps every edit back. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::viewer::gui {

// One wrap point: the shown text's line feed at `at`; it stands for a space of the text, or for
// nothing (a cut inside a word).
struct SoftBreak {
  std::size_t at = 0;
  bool replaces_space = false;
  bool operator==(const SoftBreak&) const = default;
};

struct WrappedText {
  std::string shown;
  std::vector<SoftBreak> breaks;  // ascending
  bool operator==(const WrappedText&) const = default;
};

// The width of one character (a code point) as drawn.
using CharWidth = std::function<float(char32_t)>;

// Greedy wrap of `text` at `width`: a line takes words while they fit and breaks at the last space
// that fits; a word alone wider than the line is cut between characters. Line feeds of the text
// stay line feeds.
WrappedText wrap_text(std::string_view text, float width, const CharWidth& char_width);
// The text a shown form stands for.
std::string unwrap_text(std::string_view shown, const std::vector<SoftBreak>& breaks);
// Caret positions (bytes) between the two forms. A text position at a cut inside a word shows
// after the cut, at the start of the next line.
std::size_t shown_to_text(std::size_t shown_pos, const std::vector<SoftBreak>& breaks);
std::size_t text_to_shown(std::size_t text_pos, const std::vector<SoftBreak>& breaks);

// Maps one edit of the shown form back to the text: `before` was shown, `after` is the shown
// form after the edit, `caret_before` and `caret_after` the carets around it. Deleting a cut
// inside a word (Backspace or Delete on its line feed) deletes the character beside it.
// Returns the new text and its caret.
struct TextEdit {
  std::string text;
  std::size_t caret = 0;
  // The field takes the keyboard back by the program's request: as it does, the caret goes back
  // to `caret` with nothing selected (a click into it places the caret as usual).
  bool restore_caret = false;
};
TextEdit unwrap_edit(const WrappedText& before, std::string_view after, std::size_t caret_before,
                     std::size_t caret_after);

// Holds an edit's text to `max_bytes` (0: no limit). What is over comes off just before the
// caret, where the edit put what was typed or pasted last, and never splits a character; the
// caret stays at the end of what was kept. A text over the limit with too little before the
// caret (it did not come from this edit) is cut at its end instead.
void limit_text_edit(TextEdit& edit, std::size_t max_bytes);

// What a wrapped box keeps between passes.
struct WrappedEditState {
  WrappedText wrap;
  float width = -1;  // the width `wrap` was made for
  std::size_t caret = 0;
  // The field takes the keyboard back by the program's request: as it does, the caret goes back
  // to `caret` with nothing selected (a click into it places the caret as usual).
  bool restore_caret = false;
};

// An ImGui multi-line edit of `text`, `width` x `height`, in the current font, that wraps at
// its inner width (the frame padding and a scroll bar taken off). Returns what
// ImGui::InputTextMultiline returns; `lines` gets the shown line count. With `max_bytes` the
// text never grows past that many bytes (limit_text_edit).
bool wrapped_text_edit(const char* id, std::string& text, float width, float height,
                       WrappedEditState& state, std::uint32_t& lines, std::size_t max_bytes = 0);

}  // namespace quonvel::viewer::gui
