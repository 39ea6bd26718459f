/*
 * Runs the chat box as an ImGui text field whose state lives in ChatEdit across passes.
 * chat_edit_widget draws it and marks it drawn, and chat_edit_end_pass hides it after a pass that
 * drew nothing. SDL key events go through chat_edit_filter_event, which turns Enter, Escape and
 * Ctrl+A into flags. take_chat_box_input then consumes those flags and the send click, clears the
 * draft and queues trimmed lines in UiState.
 */
#include "viewer/gui/chat_edit.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::gui {

namespace {

// Returns an empty string when s holds only whitespace.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

void replace_breaks(std::string& s, bool carriage_returns) {
  for (char& c : s)
    if (c == '\n' || (carriage_returns && c == '\r')) c = ' ';
}

}  // namespace

void chat_edit_widget(ChatEdit& edit, const Rect& rect, std::size_t max_bytes) {
  const bool first_showing = !edit.visible;
  // A text left by the phone card, which has no such limit, is cut before it shows here.
  if (max_bytes > 0 && edit.text.size() > max_bytes)
    edit.text.resize(base::utf8_prefix(edit.text, max_bytes).size());
  edit.visible = true;
  edit.drawn = true;
  edit.rect = rect;
  ImGui::PushFont(runtime().fonts.font(16.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, rgba(240, 241, 245));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, FIELD);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, FIELD);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, FIELD);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::SetCursorScreenPos(ImVec2(rect.min_x, rect.min_y));
  const bool active = edit.id != 0 && ImGui::GetActiveID() == edit.id;
  // On the first showing the box takes focus only if take_keys_on_showing asks for it. Later it
  // takes focus only when keys is true and no ImGui item at all is active, so it never pulls the
  // keyboard away from another field.
  if (first_showing ? edit.take_keys_on_showing
                    : edit.keys == true && !active && ImGui::GetActiveID() == 0) {
    ImGui::SetKeyboardFocusHere();
    // Taken back (a click on the window's send button, its messages or its title): the draft
    // keeps its caret and nothing of it is selected, so the next key goes on from there.
    edit.wrap.restore_caret = !first_showing;
  }
  wrapped_text_edit("##chat_edit", edit.text, rect.max_x - rect.min_x, rect.max_y - rect.min_y,
                    edit.wrap, edit.line_count, max_bytes);
  ui_map_item("채팅 입력");
  edit.id = ImGui::GetItemID();
  // The keys went elsewhere: the box lets go of the keyboard once it has taken what was typed
  // into it before (the text of this pass, and any the GUI has yet to be given).
  if (!first_showing && edit.keys == false && ImGui::IsItemActive() && !runtime().input_waiting) {
    ImGui::ClearActiveID();
  }
  edit.focused = ImGui::IsItemActive();
  // Selection is applied after the widget has run, to the state ImGui keeps for this id; the flag
  // is cleared even when no such state exists yet.
  if (edit.select_all) {
    if (ImGuiInputTextState* st = ImGui::GetInputTextState(edit.id)) st->SelectAll();
    edit.select_all = false;
  }
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
}

// Meant to run once after each pass: a box not drawn since the last call counts as hidden, lets go
// of the keyboard if it held it, and drops its rect.
void chat_edit_end_pass(ChatEdit& edit) {
  if (!edit.drawn) {
    if (edit.visible && edit.id != 0 && ImGui::GetActiveID() == edit.id) ImGui::ClearActiveID();
    edit.visible = false;
    edit.focused = false;
    edit.rect.reset();
  }
  edit.drawn = false;
}

bool chat_edit_filter_event(ChatEdit& edit, const SDL_Event& event) {
  if (!edit.visible || !edit.focused || event.type != SDL_KEYDOWN) return false;
  const SDL_Keycode key = event.key.keysym.sym;
  const Uint16 mod = event.key.keysym.mod;
  // Shift+Enter is left to the field, so it goes on into the draft.
  if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && !(mod & KMOD_SHIFT)) {
    edit.send_flag = true;
    return true;
  }
  if (key == SDLK_ESCAPE) {
    edit.close_flag = true;
    return true;
  }
  if (key == SDLK_a && (mod & KMOD_CTRL)) {
    edit.select_all = true;
    return true;
  }
  return false;
}

std::string chat_edit_text(const ChatEdit& edit) { return edit.text; }

void chat_edit_clear(ChatEdit& edit) {
  edit.text.clear();
  if (edit.id != 0)
    if (ImGuiInputTextState* st = ImGui::GetInputTextState(edit.id)) {
      st->ClearText();
      st->TextAIsValid = false;
    }
}

// A whitespace-only draft is left in place and gives nullopt.
std::optional<std::string> chat_edit_take_text(ChatEdit& edit) {
  std::string t = trimmed(edit.text);
  if (t.empty()) return std::nullopt;
  chat_edit_clear(edit);
  return t;
}

bool chat_edit_has_focus(const ChatEdit& edit) { return edit.visible && edit.focused; }

// Also true while the chat box holds focus, found through the GuiRuntime kept in io.UserData.
bool text_field_has_keyboard() {
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui reports a field activated in the last pass only from the next one on.
  if (io.WantTextInput || ImGui::GetCurrentContext()->WantTextInputNextFrame == 1) return true;
  const auto* rt = static_cast<const GuiRuntime*>(io.UserData);
  return rt && rt->chat_edit && chat_edit_has_focus(*rt->chat_edit);
}

void take_chat_box_input(UiState& ui, ChatEdit& edit) {
  const bool clicked = std::exchange(ui.chat_send_clicked, false);
  const bool close = std::exchange(edit.close_flag, false);
  if (ui.phone_input_open) {
    const bool send = std::exchange(edit.send_flag, false);
    // Cancel or Escape wins over a send in the same pass, and both discard the draft.
    if (ui.phone_input_cancel || close) {
      chat_edit_clear(edit);
      ui.phone_input_open = false;
    } else if (send || clicked) {
      if (std::optional<std::string> t = chat_edit_take_text(edit)) {
        replace_breaks(*t, true);
        std::string line = trimmed(*t);
        if (!line.empty()) ui.outgoing_texts.push_back(std::move(line));
      }
      ui.phone_input_open = false;
    }
    ui.phone_input_cancel = false;
  } else {
    std::optional<std::string> text;
    // Enter clears the draft even when it is only whitespace, while a click leaves such a draft in
    // place.
    if (std::exchange(edit.send_flag, false)) {
      text = chat_edit_text(edit);
      chat_edit_clear(edit);
    } else if (clicked) {
      text = chat_edit_take_text(edit);
    }
    if (text) {
      std::string t = trimmed(*text);
      if (!t.empty()) {
        // Only '\n' becomes a space here, so " hi\nthere " is sent as "hi there".
        replace_breaks(t, false);
        t = trimmed(t);
        if (!t.empty()) ui.outgoing_texts.push_back(std::move(t));
      }
    }
  }
  // The reported height stays within 1 to 3 lines, even when the field wraps to more lines or
  // reports none.
  ui.chat_input_lines = std::clamp<std::uint32_t>(edit.line_count, 1, 3);
}

}  // namespace quonvel::viewer::gui
