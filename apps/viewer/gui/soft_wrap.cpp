/*
 * Keeps a text and its wrapped "shown" form in step for an ImGui multi-line field. wrap_text
 * builds the shown form and its list of breaks; unwrap_text, shown_to_text and text_to_shown use
 * that list to map the text and carets between the two forms. Each pass, wrapped_text_edit rewraps
 * when the width changed or the text was changed outside the field. The field's callback then
 * turns an edit of the shown form into a text edit (unwrap_edit), holds it to the byte limit,
 * wraps it again and puts the new shown form and caret back into the field. WrappedEditState
 * carries the shown form, its width and the shown caret between passes.
 */
#include "viewer/gui/soft_wrap.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>

#include "base/utf8.h"

namespace quonvel::viewer::gui {

WrappedText wrap_text(std::string_view text, float width, const CharWidth& char_width) {
  WrappedText out;
  out.shown.reserve(text.size() + 16);
  float line_width = 0;
  std::optional<std::size_t> last_space;  // in the shown text, on the current line
  float after_space = 0;                  // the width of the line's part after that space
  // Ends the line with a cut: a line feed put in before the current character, standing for
  // nothing in the text.
  auto cut_here = [&] {
    out.breaks.push_back({out.shown.size(), false});
    out.shown += '\n';
    line_width = 0;
    last_space.reset();
    after_space = 0;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = base::decode_utf8(text, pos);
    const std::string_view bytes = text.substr(start, pos - start);
    // A line feed of the text records no break, so unwrap_text passes it through unchanged.
    if (c == '\n') {
      out.shown += '\n';
      line_width = 0;
      last_space.reset();
      after_space = 0;
      continue;
    }
    const float w = char_width(c);
    if (c == ' ') {
      // A space may hang past the edge; the next word then breaks there.
      last_space = out.shown.size();
      out.shown += bytes;
      line_width += w;
      after_space = 0;
      continue;
    }
    // The `line_width > 0` test lets a character wider than the whole line sit alone on it,
    // instead of cutting before it on an empty line.
    if (line_width + w > width && line_width > 0) {
      if (last_space) {
        // The last space becomes the break and the word after it moves down. With width 50 and ten
        // per character, "hello world" reaches 'w' at 60, so shown[5] turns into the line feed and
        // the new line starts with that word's width so far.
        out.shown[*last_space] = '\n';
        out.breaks.push_back({*last_space, true});
        line_width = after_space;
        last_space.reset();
        after_space = 0;
        // The moved part may itself not leave room for this character; then a cut goes in before
        // it as well.
        if (line_width + w > width && line_width > 0) cut_here();
      } else {
        cut_here();
      }
    }
    out.shown += bytes;
    line_width += w;
    after_space += w;
  }
  return out;
}

std::string unwrap_text(std::string_view shown, const std::vector<SoftBreak>& breaks) {
  std::string out;
  out.reserve(shown.size());
  std::size_t from = 0;
  for (const SoftBreak& b : breaks) {
    // Breaks are ascending, so one at or past the end stops the walk. Each break's line feed is
    // dropped, and a space is put back when the break stood for one.
    if (b.at >= shown.size()) break;
    out.append(shown.substr(from, b.at - from));
    if (b.replaces_space) out += ' ';
    from = b.at + 1;
  }
  if (from < shown.size()) out.append(shown.substr(from));
  return out;
}

std::size_t shown_to_text(std::size_t shown_pos, const std::vector<SoftBreak>& breaks) {
  std::size_t cuts = 0;
  for (const SoftBreak& b : breaks) {
    // Only cuts strictly before the position shift it. In "ab\ncdefg\nhijkl", with a cut at 8,
    // shown 9 maps to text 8, and shown 8 (the cut's own line feed) maps to 8 as well.
    if (b.at >= shown_pos) break;
    if (!b.replaces_space) ++cuts;
  }
  return shown_pos - cuts;
}

std::size_t text_to_shown(std::size_t text_pos, const std::vector<SoftBreak>& breaks) {
  std::size_t cuts = 0;
  for (const SoftBreak& b : breaks) {
    // A break at a space takes that byte's place, so it shifts nothing.
    if (b.replaces_space) continue;
    // The text position this cut stands before.
    if (b.at - cuts > text_pos) break;
    ++cuts;
  }
  return text_pos + cuts;
}

TextEdit unwrap_edit(const WrappedText& before, std::string_view after, std::size_t caret_before,
                     std::size_t caret_after) {
  const std::string_view old = before.shown;
  caret_after = std::min(caret_after, after.size());
  // The changed region: what lies after the caret stayed (an edit ends at the caret), and the
  // common start before it.
  std::size_t suffix = 0;
  while (suffix < old.size() && suffix < after.size() &&
         old[old.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  // The common end must not reach before the caret. For "abcde\nfghij" edited to "abcdefghij" with
  // the caret at 5, the common end "fghij" is 5 bytes and stays 5, so the change is shown byte 5
  // removed.
  suffix = std::min(suffix, after.size() - caret_after);
  std::size_t prefix = 0;
  while (prefix < old.size() && prefix < after.size() && old[prefix] == after[prefix]) ++prefix;
  prefix = std::min({prefix, old.size() - suffix, after.size() - suffix});
  const std::size_t old_end = old.size() - suffix;
  const std::size_t new_end = after.size() - suffix;

  std::vector<SoftBreak> breaks;
  std::optional<SoftBreak> removed_cut;
  // Breaks before the change stay, breaks after it move by the change in length, and breaks inside
  // it are dropped. A cut whose line feed alone was deleted, with nothing typed, is remembered.
  for (SoftBreak b : before.breaks) {
    if (b.at < prefix) {
      breaks.push_back(b);
    } else if (b.at >= old_end) {
      b.at = b.at - old_end + new_end;
      breaks.push_back(b);
    } else if (!b.replaces_space && old_end - prefix == 1 && new_end == prefix) {
      removed_cut = b;
    }
  }
  TextEdit edit{unwrap_text(after, breaks), shown_to_text(caret_after, breaks)};
  if (removed_cut) {
    // Backspace or Delete on a cut inside a word: the character beside it goes instead.
    std::string& t = edit.text;
    std::size_t& at = edit.caret;
    // A caret that was after the deleted line feed means Backspace: the code point before the
    // caret goes, found by stepping back over UTF-8 continuation bytes. Otherwise Delete removes
    // the code point at the caret.
    if (caret_before > prefix) {
      if (at > 0) {
        std::size_t begin = at - 1;
        while (begin > 0 && (static_cast<unsigned char>(t[begin]) & 0xC0) == 0x80) --begin;
        t.erase(begin, at - begin);
        at = begin;
      }
    } else if (at < t.size()) {
      std::size_t end = at;
      (void)base::decode_utf8(t, end);
      t.erase(at, end - at);
    }
  }
  return edit;
}

void limit_text_edit(TextEdit& edit, std::size_t max_bytes) {
  std::string& t = edit.text;
  if (max_bytes == 0 || t.size() <= max_bytes) return;
  const auto continues = [&t](std::size_t i) {
    return i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;
  };
  const std::size_t over = t.size() - max_bytes;
  // Example: "ab1234cd" with caret 6 and limit 6 is 2 over, so bytes [4, 6) go, which leaves
  // "ab12cd" with caret 4.
  std::size_t end = std::min(edit.caret, t.size());
  while (continues(end)) ++end;  // a caret inside a character keeps that character whole
  std::size_t begin = 0;
  if (end >= over) {
    begin = end - over;
  } else {
    begin = max_bytes;
    end = t.size();
  }
  while (begin > 0 && continues(begin)) --begin;
  // Stepping back to a character's first byte can erase a few more bytes than the excess, so that
  // no character is split.
  t.erase(begin, end - begin);
  edit.caret = std::min(edit.caret, begin);
}

namespace {

// Handed to edit_callback through UserData for one InputTextMultiline call.
struct EditContext {
  WrappedEditState* state;
  std::string* text;
  const CharWidth* char_width;
  std::size_t max_bytes;
  std::optional<WrappedText> made;  // the shown form this pass's callback put into the field
};

// Replaces the field's whole buffer and sets the caret, clamped to the new length, with nothing
// selected.
void replace_buffer(ImGuiInputTextCallbackData* data, const std::string& shown, std::size_t caret) {
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown.data(), shown.data() + shown.size());
  const int at = static_cast<int>(std::min(caret, shown.size()));
  data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
}

int edit_callback(ImGuiInputTextCallbackData* data) {
  auto& ctx = *static_cast<EditContext*>(data->UserData);
  WrappedEditState& state = *ctx.state;
  const std::string_view buffer(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  // An edit is mapped back to the text, limited and wrapped again. The buffer is rewritten only
  // when the new wrapping differs, so a plain typed character leaves ImGui's buffer alone.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    TextEdit edit =
        unwrap_edit(state.wrap, buffer, state.caret, static_cast<std::size_t>(data->CursorPos));
    limit_text_edit(edit, ctx.max_bytes);
    WrappedText made = wrap_text(edit.text, state.width, *ctx.char_width);
    const std::size_t caret = text_to_shown(edit.caret, made.breaks);
    if (made.shown != buffer) replace_buffer(data, made.shown, caret);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = static_cast<int>(caret);
    *ctx.text = edit.text;
    // The new breaks go into state after InputTextMultiline returns, once the bound string holds
    // the new shown form.
    ctx.made = std::move(made);
  } else if (buffer != state.wrap.shown) {
    // The shown form changed outside the edit (another width, a new text): the field follows.
    replace_buffer(data, state.wrap.shown, state.caret);
  } else if (state.restore_caret && !ImGui::GetIO().MouseClicked[0]) {
    // A requested caret restore is skipped on a frame with a left click, so the click places the
    // caret itself.
    const int at = static_cast<int>(std::min(state.caret, buffer.size()));
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
  }
  state.restore_caret = false;
  // The caret is kept in shown bytes, so the next edit's caret_before is current.
  state.caret = static_cast<std::size_t>(data->CursorPos);
  return 0;
}

}  // namespace

bool wrapped_text_edit(const char* id, std::string& text, float box_width, float box_height,
                       WrappedEditState& state, std::uint32_t& lines, std::size_t max_bytes) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // A scroll bar is kept room for, so the lines do not change when one appears.
  const float width = std::max(box_width - 2 * style.FramePadding.x - style.ScrollbarSize, 1.0f);
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  // Gives advances at the current font size; code points past 0xFFFF are measured as U+FFFD.
  const CharWidth char_width = [font, scale](char32_t c) {
    return font->GetCharAdvance(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD)) * scale;
  };
  // When the shown form is rebuilt, the caret keeps its text position, clamped to the new text.
  if (state.width != width || unwrap_text(state.wrap.shown, state.wrap.breaks) != text) {
    const std::size_t caret = shown_to_text(state.caret, state.wrap.breaks);
    state.wrap = wrap_text(text, width, char_width);
    state.width = width;
    state.caret = text_to_shown(std::min(caret, text.size()), state.wrap.breaks);
  }
  EditContext ctx{&state, &text, &char_width, max_bytes, std::nullopt};
  const bool changed = ImGui::InputTextMultiline(
      id, &state.wrap.shown, ImVec2(box_width, box_height),
      ImGuiInputTextFlags_NoHorizontalScroll | ImGuiInputTextFlags_CallbackEdit |
          ImGuiInputTextFlags_CallbackAlways,
      edit_callback, &ctx);
  if (ctx.made) {
    state.wrap.breaks = std::move(ctx.made->breaks);
  } else if (unwrap_text(state.wrap.shown, state.wrap.breaks) != text) {
    // Escape made ImGui put back what the field held when it took the focus; the text typed
    // since stays, as in every other field of the program.
    state.wrap = wrap_text(text, width, char_width);
  }
  // Counts the line feeds plus one, so an empty text is one line.
  lines = static_cast<std::uint32_t>(
      std::count(state.wrap.shown.begin(), state.wrap.shown.end(), '\n') + 1);
  return changed;
}

}  // namespace quonvel::viewer::gui
