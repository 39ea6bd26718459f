/*
 * Implements the shared pre-session widgets as immediate-mode ImGui calls. Each paints straight
 * into the current window's draw list and then reserves the painted space with a Dummy item, so
 * the layout cursor moves past it. begin_panel and end_panel form a pair around a panel's content:
 * begin_panel leaves one style variable pushed for end_panel to pop. The spinner asks the runtime
 * for a repaint on every pass it is drawn, which keeps it turning. form_card draws its content
 * first and its frame afterwards, beneath it.
 */
#include "viewer/screens/pre_session_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::screens {

using namespace gui;

void begin_panel(const char* id, ImVec2 min, ImVec2 size, ImU32 fill, ImVec2 margin) {
  ImGui::SetNextWindowPos(min, ImGuiCond_Always);
  // Each side is at least one point, so a zero or negative size never reaches ImGui.
  ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                           ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(fill));
  // Keyboard input stays on (no NoNavInputs): Tab moves between the panel's text fields.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavFocus |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin(id, nullptr, flags);
  runtime().layers.add_current(LayerOrder::Background);
  // Begin reads the window styles, so they can be popped right after it; only the zero item
  // spacing stays pushed for the content.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
}

void end_panel() {
  ImGui::PopStyleVar();
  ImGui::End();
}

void vspace(float height) { ImGui::Dummy(ImVec2(0, height)); }

float centred_text(std::string_view text, float size, ImU32 colour, float centre_x) {
  const ImVec2 ts = text_size(text, size);
  // Only the cursor's y is used; x comes from centring on centre_x, e.g. a 100-point-wide text on
  // 640 starts at 590.
  const ImVec2 at(centre_x - ts.x / 2, ImGui::GetCursorScreenPos().y);
  paint_text(ImGui::GetWindowDrawList(), at, text, size, colour);
  // A zero-width Dummy advances by the text height without widening the window.
  ImGui::Dummy(ImVec2(0, ts.y));
  return at.x;
}

namespace {

void paint_arc(ImVec2 c, float diameter) {
  const double t = ImGui::GetTime();
  // The fractional part of the time in seconds, times 2π, gives the start angle, so the arc
  // completes one turn per second; it spans 1.5π from there.
  const float start = static_cast<float>(std::fmod(t, 1.0) * 2 * IM_PI);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Half of the 3-point stroke is taken off the radius, so the stroke stays inside the diameter.
  const float r = diameter / 2 - 1.5f;
  dl->PathArcTo(c, r, start, start + IM_PI * 1.5f, 24);
  dl->PathStroke(ACCENT, 0, 3.0f);
  runtime().repaint.request_repaint();
}

}  // namespace

void spinner_row(float diameter, float centre_x) {
  const ImVec2 cur = ImGui::GetCursorScreenPos();
  paint_arc(ImVec2(centre_x, cur.y + diameter / 2), diameter);
  ImGui::Dummy(ImVec2(0, diameter));
}

void spinner(float diameter) {
  const ImVec2 cur = ImGui::GetCursorScreenPos();
  paint_arc(ImVec2(cur.x + diameter / 2, cur.y + diameter / 2), diameter);
  ImGui::Dummy(ImVec2(diameter, diameter));
}

bool text_link(const char* id, std::string_view text, float text_size_pt, ImU32 colour,
               ImVec2 size) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The invisible button takes the whole size as its hit area; the text is painted over it
  // afterwards and does not change it.
  const bool clicked = ImGui::InvisibleButton(id, size);
  ui_map_item(text);
  const float h = text_size(text, text_size_pt).y;
  // Vertical centring: in a 32-point-high link, a 16-point-high text starts 8 points down.
  paint_text(ImGui::GetWindowDrawList(), ImVec2(min.x, min.y + (size.y - h) / 2), text,
             text_size_pt, colour);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void form_card(float centre_x, float column, const std::function<void()>& content) {
  constexpr float kMargin = 24;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top(centre_x - column / 2 - kMargin, ImGui::GetCursorScreenPos().y);
  // Content goes to channel 1 and the card to channel 0. The card can then be drawn once the
  // content's height is known and still end up beneath the content when merged.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + kMargin, top.y + kMargin));
  ImGui::BeginGroup();
  // This zero-height Dummy makes the group exactly column wide even when the content is narrower.
  ImGui::Dummy(ImVec2(column, 0));
  content();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + kMargin;
  dl->ChannelsSetCurrent(0);
  // E.g. centre 640 and column 360 give a card from x 436 to 844.
  const ImVec2 max(top.x + column + 2 * kMargin, bottom);
  dl->AddRectFilled(top, max, CARD, 14.0f);
  dl->AddRect(top, max, BORDER, 14.0f, 0, 1.0f);
  dl->ChannelsMerge();
  // The cursor returns to the card's left edge below it, and the empty Dummy makes ImGui take that
  // position into the layout.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  ImGui::Dummy(ImVec2(0, 0));
}

void focus_next_edit_when_idle(bool want) {
  if (want && ImGui::GetActiveID() == 0 && !gui::keyboard_focus_taken() &&
      !ImGui::IsAnyMouseDown() && !ImGui::IsAnyItemHovered()) {
    ImGui::SetKeyboardFocusHere();
  }
}

int cursor_to_end_on_focus(ImGuiInputTextCallbackData* data) {
  // ActiveIdIsJustActivated holds only in the pass where the edit becomes active. With the mouse
  // button down, the cursor placement from the click itself is left alone.
  if (ImGui::GetCurrentContext()->ActiveIdIsJustActivated && !ImGui::IsMouseDown(0)) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
  }
  return 0;
}

bool enter_pressed() {
  // Repeat is false, so a held key counts once, in the pass it goes down.
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

}  // namespace quonvel::viewer::screens
