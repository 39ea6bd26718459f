#include "viewer/gui/widgets.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::gui {

namespace {

bool key_went_down(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Takes a rectangle of `size` from the layout and runs the button behaviour on it.
// `shown` is what a person sees on it (a tooltip), mapped beside the identifier.
bool allocate(const char* id, ImVec2 size, Response& r, bool interactive = true,
              const char* shown = nullptr) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return false;
  const ImGuiID gid = w->GetID(id);
  const ImRect bb(w->DC.CursorPos, ImVec2(w->DC.CursorPos.x + size.x, w->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  // Controls are Tab stops like the text fields; Tab focuses them without pressing them.
  if (!ImGui::ItemAdd(bb, gid, nullptr, interactive ? ImGuiItemFlags_Inputable : 0)) return false;
  r.min = bb.Min;
  r.max = bb.Max;
  ui_map_record(id, bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y);
  if (shown && *shown && std::string_view(shown) != id) {
    ui_map_record(shown, bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y);
  }
  if (interactive) {
    GuiRuntime& rt = runtime();
    if (ImGui::GetCurrentContext()->NavActivateInputId == gid) rt.tab_focus = gid;
    r.clicked = ImGui::ButtonBehavior(bb, gid, &r.hovered, &r.held);
    if (r.held && rt.tab_focus == gid) rt.tab_focus = 0;
    // The keyboard's focus: a click focuses a control for ImGui too, but not for the keyboard.
    r.focused = ImGui::GetFocusID() == gid && rt.tab_focus == gid;
    if (r.focused) {
      rt.tab_focus_drawn = true;
      // Return or space presses the focused control, once per key press.
      if (key_went_down(ImGuiKey_Enter) || key_went_down(ImGuiKey_KeyPadEnter) ||
          key_went_down(ImGuiKey_Space)) {
        r.clicked = true;
      }
    }
  }
  return true;
}

void tooltip(const Response& r, const char* text) {
  if (r.hovered && text && *text) show_tooltip(text);
}

void image_in_square(ImDrawList* dl, const Texture& texture, const Response& r, float side,
                     ImU32 tint) {
  if (!texture) return;
  const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  dl->AddImage(texture->id, ImVec2(c.x - side / 2, c.y - side / 2),
               ImVec2(c.x + side / 2, c.y + side / 2), ImVec2(0, 0), ImVec2(1, 1), tint);
}

// Limits an edit to a number of characters (ImGui counts its buffer in wide characters). Typed
// characters are filtered; a paste is checked by ImGui against the length before it, so after
// every edit the text is also cut to the limit (in the buffer ImGui edits, so the field shows
// the cut text too).
int limit_filter(ImGuiInputTextCallbackData* data) {
  const int limit = *static_cast<const int*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    int chars = 0;
    for (int i = 0; i < data->BufTextLen; ++i) {
      if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;
      if (chars++ == limit) {
        data->DeleteChars(i, data->BufTextLen - i);
        break;
      }
    }
    return 0;
  }
  // The filter runs only for the edit being typed in, whose state ImGui keeps here.
  const ImGuiInputTextState* state = &ImGui::GetCurrentContext()->InputTextState;
  const int selected =
      state->HasSelection() ? std::abs(state->Stb.select_end - state->Stb.select_start) : 0;
  return state->CurLenW - selected >= limit ? 1 : 0;
}

// Entered from the keyboard (no pointer button down): the cursor goes after the text. A field
// with a cleaner has its text cleaned in the edit's own buffer: the edit stays active (letting
// it go to show the cleaned text lost the keys typed next).
int cursor_to_end(ImGuiInputTextCallbackData* data) {
  if (auto clean = reinterpret_cast<TextCleaner>(data->UserData)) {
    std::string text(data->Buf, data->BufTextLen);
    clean(text);
    if (text != std::string_view(data->Buf, data->BufTextLen)) {
      data->DeleteChars(0, data->BufTextLen);
      data->InsertChars(0, text.data(), text.data() + text.size());
      data->SelectionStart = data->SelectionEnd = data->CursorPos;
    }
  }
  if (ImGui::GetCurrentContext()->ActiveIdIsJustActivated && !ImGui::IsMouseDown(0) &&
      data->BufTextLen > 0) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
  }
  return 0;
}

}  // namespace

void show_tooltip(std::string_view text) {
  if (TextSink* sink = runtime().text_sink) sink->tooltip(text);
  ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

bool primary_button(const char* text, float width) {
  Response r;
  if (!allocate(text, ImVec2(width, 46), r)) return false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.min, r.max, r.held ? ACCENT_PRESSED : ACCENT, 12.0f);
  const char* end = ImGui::FindRenderedTextEnd(text);
  paint_text_centred(dl, r.min, r.max, std::string_view(text, end - text), 16.0f, TEXT);
  paint_focus_ring(r.min, r.max, r.focused);
  return r.clicked;
}

Response choice_chip(const char* text, float width, bool selected) {
  Response r;
  if (!allocate(text, ImVec2(width, 34), r)) return r;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Through the style's alpha, so that a chip in a disabled group is greyed with it.
  const ImU32 fill = selected ? ACCENT : r.hovered ? HOVER_FILL : FIELD;
  dl->AddRectFilled(r.min, r.max, ImGui::GetColorU32(fill), 8.0f);
  if (!selected) dl->AddRect(r.min, r.max, ImGui::GetColorU32(BORDER), 8.0f, 0, 1.0f);
  const char* end = ImGui::FindRenderedTextEnd(text);
  paint_text_centred(dl, r.min, r.max, std::string_view(text, end - text), 12.0f,
                     ImGui::GetColorU32(selected || r.hovered ? TEXT : TEXT_MUTED));
  paint_focus_ring(r.min, r.max, r.focused);
  return r;
}

Response check_box(const char* id, bool& flag) {
  Response r;
  if (!allocate(id, ImVec2(44, 24), r)) return r;
  if (r.clicked) {
    flag = !flag;
    r.changed = true;
    ImGui::MarkItemEdited(ImGui::GetItemID());
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 fill = flag ? ACCENT : r.hovered ? HOVER_FILL : FIELD;
  dl->AddRectFilled(r.min, r.max, fill, 12.0f);
  if (!flag) dl->AddRect(r.min, r.max, BORDER, 12.0f, 0, 1.0f);
  const float cy = (r.min.y + r.max.y) / 2;
  const float cx = flag ? r.max.x - 12 : r.min.x + 12;
  dl->AddCircleFilled(ImVec2(cx, cy), 9.0f, TEXT, 24);
  paint_focus_ring(r.min, r.max, r.focused);
  return r;
}

bool icon_button(const char* id, const Texture& texture, const char* tip, bool enabled) {
  Response r;
  if (!allocate(id, ImVec2(27, 27), r, enabled, tip)) return false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_tool_button_back(dl, r.min, r.max, false, enabled && r.hovered, 7.0f);
  image_in_square(dl, texture, r, 15.0f, enabled ? TEXT : TEXT_DIM);
  if (!enabled) return false;
  paint_focus_ring(r.min, r.max, r.focused);
  tooltip(r, tip);
  return r.clicked;
}

Response tool_button(const char* id, const Texture& texture, const char* tip, bool active) {
  Response r;
  if (!allocate(id, ImVec2(38, 30), r, true, tip)) return r;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_tool_button_back(dl, r.min, r.max, active, r.hovered);
  image_in_square(dl, texture, r, 18.0f, TEXT);
  paint_focus_ring(r.min, r.max, r.focused);
  tooltip(r, tip);
  return r;
}

bool window_button(WindowButton kind) {
  static constexpr const char* kIds[] = {"##win_min", "##win_max", "##win_restore", "##win_close"};
  static constexpr const char* kNames[] = {"최소화", "최대화", "이전 크기로", "닫기"};
  Response r;
  const int k = static_cast<int>(kind);
  if (!allocate(kIds[k], ImVec2(30, 30), r, true, kNames[k])) return false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (r.hovered) dl->AddRectFilled(r.min, r.max, CARD, 6.0f);
  const float cx = (r.min.x + r.max.x) / 2, cy = (r.min.y + r.max.y) / 2;
  const float sw = 1.6f;
  const ImU32 col = kind == WindowButton::Close && r.hovered ? RED : TEXT_MUTED;
  switch (kind) {
    case WindowButton::Minimize:
      dl->AddLine(ImVec2(cx - 5, cy + 3), ImVec2(cx + 5, cy + 3), col, sw);
      break;
    case WindowButton::Maximize:
      dl->AddRect(ImVec2(cx - 5, cy - 5), ImVec2(cx + 5, cy + 5), col, 1.0f, 0, sw);
      break;
    case WindowButton::Restore:
      for (float sx : {-1.0f, 1.0f}) {
        for (float sy : {-1.0f, 1.0f}) {
          const ImVec2 p(cx + 5 * sx, cy + 5 * sy);
          dl->AddLine(p, ImVec2(p.x - 3 * sx, p.y), col, sw);
          dl->AddLine(p, ImVec2(p.x, p.y - 3 * sy), col, sw);
          dl->AddLine(p, ImVec2(cx + 1.5f * sx, cy + 1.5f * sy), col, sw);
        }
      }
      break;
    case WindowButton::Close:
      dl->AddLine(ImVec2(cx - 5, cy - 5), ImVec2(cx + 5, cy + 5), col, sw);
      dl->AddLine(ImVec2(cx - 5, cy + 5), ImVec2(cx + 5, cy - 5), col, sw);
      break;
  }
  paint_focus_ring(r.min, r.max, r.focused);
  return r.clicked;
}

Response labeled_text_field(const char* label, std::string& text, bool password, float width,
                            TextCleaner clean) {
  Response r;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return r;
  ImDrawList* dl = w->DrawList;
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  const std::string_view shown(label, label_end - label);
  const ImVec2 ls = text_size(shown, 12.0f);
  paint_text(dl, ImGui::GetCursorScreenPos(), shown, 12.0f, TEXT_MUTED);
  ImGui::Dummy(ImVec2(ls.x, ls.y));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 4);

  ImFont* font = runtime().fonts.font(13.0f);
  const float line = FontSet::point_size(font);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + line + 20);
  dl->AddRectFilled(min, max, FIELD, 8.0f);
  dl->AddRect(min, max, BORDER, 8.0f, 0, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 10));
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::SetNextItemWidth(width - 24);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackAlways;
  if (password) flags |= ImGuiInputTextFlags_Password;
  ImGui::PushID(label);
  r.changed =
      ImGui::InputText("##field", &text, flags, cursor_to_end, reinterpret_cast<void*>(clean));
  ImGui::PopID();
  r.hovered = ImGui::IsItemHovered();
  r.focused = ImGui::IsItemActive();
  r.clicked = ImGui::IsItemClicked();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  r.min = min;
  r.max = max;
  ui_map_record(shown, min.x, min.y, max.x, max.y);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, max.y - min.y));
  return r;
}

Response hint_text_field(const char* id, std::string& text, float width, const char* hint,
                         bool centred, int limit) {
  Response r;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return r;
  ImDrawList* dl = w->DrawList;
  // The frame is painted after the edit is laid out but must lie behind its text: the edit
  // goes to the upper channel, the frame to the lower one.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImFont* font = runtime().fonts.font(12.5f);
  const float field_w = width - 16;
  const float line = FontSet::point_size(font);
  float pad_x = 8;
  if (centred) {
    const std::string_view shown = text.empty() && hint ? std::string_view(hint) : text;
    pad_x = std::max(8.0f, (field_w - text_width(shown, 12.5f)) / 2);
  }
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, TEXT_DIM);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x, std::max(0.0f, (30 - line) / 2)));
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x + 8, ImGui::GetCursorScreenPos().y));
  ImGui::SetNextItemWidth(field_w);
  int lim = limit;
  ImGuiInputTextFlags flags = 0;
  if (limit > 0) flags |= ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
  r.changed = ImGui::InputTextWithHint(id, hint ? hint : "", &text, flags,
                                       limit > 0 ? limit_filter : nullptr, &lim);
  r.hovered = ImGui::IsItemHovered();
  r.focused = ImGui::IsItemActive();
  r.clicked = ImGui::IsItemClicked();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  ui_map_record(id, r.min.x, r.min.y, r.max.x, r.max.y);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  dl->ChannelsSetCurrent(0);
  paint_field_frame(dl, ImVec2(r.min.x - 8, r.min.y), ImVec2(r.max.x + 8, r.max.y), r.focused);
  dl->ChannelsMerge();
  return r;
}

}  // namespace quonvel::viewer::gui
