#include "viewer/screens/chat.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "protocol/chat_msg.h"
#include "protocol/clip_bundle.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/motion.h"
#include "viewer/screens/text_block.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

constexpr std::string_view kOwnPrefix = "나: ";
constexpr std::string_view kCustomerPrefix = "고객: ";
// The row above the chat box that shows the count near the limit; the conversation gives up
// that much height while it shows.
constexpr float kGaugeRow = 16;

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Near the limit of one message, how much of it the box holds, in the row kept for it between
// the conversation and the box (`row_top`; none kept: no count in this pass). The box's edge
// turns red once no further character of any script fits, so the operator sees why the keys
// stopped taking.
void chat_length_gauge(std::size_t used, std::optional<float> row_top, ImVec2 box_min,
                       ImVec2 box_max) {
  if (used < kChatGaugeFrom) return;
  const bool full = chat_box_full(used);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (row_top) {
    const std::string label = chat_length_label(used);
    const ImVec2 ts = text_size(label, 11.0f);
    const ImVec2 at(box_max.x - 10 - ts.x, *row_top + (kGaugeRow - ts.y) / 2);
    paint_text(dl, at, label, 11.0f, full ? RED : TEXT_DIM);
    ui_map_record(label, at.x, at.y, at.x + ts.x, at.y + ts.y);
  }
  if (full) dl->AddRect(box_min, box_max, RED, 14.0f, 0, 1.5f);
}

}  // namespace

std::string chat_length_label(std::size_t used) {
  return fmt::format("{}/{}바이트", used, protocol::kChatTextMax);
}

std::string chat_bubble_map_name(std::string_view text, bool own) {
  const std::uint64_t hash = protocol::fnv1a_update(
      protocol::FNV1A_OFFSET_BASIS,
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return fmt::format("chat bubble {} {} bytes {:016x}", own ? "own" : "customer", text.size(),
                     hash);
}

bool chat_box_full(std::size_t used) { return used + 3 > protocol::kChatTextMax; }

float chat_box_height(std::uint32_t lines) {
  return static_cast<float>(std::clamp<std::uint32_t>(lines, 1, 3)) * 22 + 16;
}

Stroke chat_flash_stroke(float e) {
  if (e <= 0) return {1.0f, BORDER};
  return {1 + 1.5f * e, rgba(channel(42 * (1 - e)), channel(46 * (1 - e) + 130 * e),
                             channel(54 * (1 - e) + 230 * e))};
}

namespace {

// The wrap width of a bubble's text in a conversation `avail` wide.
float bubble_wrap(float avail) {
  const float cap = (avail - 16) * 0.78f;
  return std::max(cap - 24, 1.0f);
}

// Draws a bubble whose text (and cut sign, if any) measures `ts` at the wrap width `wrap`.
void draw_bubble(std::string_view text, std::string_view sign, bool own, ImVec2 ts, float wrap,
                 const std::string& map_name) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float region = std::max(avail - 16, 40.0f);
  const ImVec2 size(std::min(ts.x, wrap) + 24, ts.y + 16);
  const float left = own ? origin.x + 8 + region - size.x : origin.x + 8;
  const ImVec2 min(left, origin.y), max(left + size.x, origin.y + size.y);
  // Every bubble is in the map, also one scrolled out of view (its place then lies outside the
  // scroll area): what was said stays checkable once the answer pushed it up.
  if (ui_map_enabled()) ui_map_record(map_name, min.x, min.y, max.x, max.y);
  // A long conversation is mostly scrolled out of sight: only the bubbles in view are drawn
  // (every one still takes its place), so a pass costs the renderer the same for 20 messages
  // as for 2,000.
  if (ImGui::IsRectVisible(min, max)) {
    ImGui::GetWindowDrawList()->AddRectFilled(min, max, own ? ACCENT : HOVER_FILL, 12.0f);
    ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 8));
    wrapped_text(text, 13.0f, TEXT, wrap);
    if (!sign.empty()) {
      // Under the text, at its left edge (the text's end put the cursor at the window's).
      ImGui::SetCursorScreenPos(ImVec2(min.x + 12, ImGui::GetCursorScreenPos().y));
      wrapped_text(sign, 12.0f, TEXT_DIM, wrap);
    }
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(std::max(avail, 1.0f), size.y));
}

std::pair<std::string_view, bool> speaker_of(std::string_view line) {
  if (line.starts_with(kOwnPrefix)) return {line.substr(kOwnPrefix.size()), true};
  if (line.starts_with(kCustomerPrefix)) return {line.substr(kCustomerPrefix.size()), false};
  return {line, false};
}

// One kept line as a bubble, laid out the first time it is drawn at this width.
void chat_line_bubble(ChatLine& line) {
  ImGui::Dummy(ImVec2(0, 5));
  const float wrap = bubble_wrap(ImGui::GetContentRegionAvail().x);
  const auto [text, own] = speaker_of(line.text);
  const std::string sign = line.left == 0 ? std::string() : chat_cut_sign(line.left);
  if (line.laid_out_for != wrap) {
    ImVec2 ts = wrapped_size(text, 13.0f, wrap);
    if (!sign.empty()) {
      const ImVec2 ss = wrapped_size(sign, 12.0f, wrap);
      ts = ImVec2(std::max(ts.x, ss.x), ts.y + ss.y);
    }
    line.laid_out_for = wrap;
    line.width = ts.x;
    line.height = ts.y;
    if (line.map_name.empty()) line.map_name = chat_bubble_map_name(text, own);
  }
  draw_bubble(text, sign, own, ImVec2(line.width, line.height), wrap, line.map_name);
}

}  // namespace

void chat_bubble(std::string_view text, bool own) {
  ImGui::Dummy(ImVec2(0, 5));
  const float wrap = bubble_wrap(ImGui::GetContentRegionAvail().x);
  const ImVec2 ts = wrapped_size(text, 13.0f, wrap);
  draw_bubble(text, {}, own, ts, wrap,
              ui_map_enabled() ? chat_bubble_map_name(text, own) : std::string());
}

void draw_chat_window(UiState& ui) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
  ChatEdit* edit = runtime().chat_edit;
  const bool gauge = edit != nullptr && edit->text.size() >= kChatGaugeFrom;
  if (ImGui::BeginChild("chat_win_scroll", ImVec2(310, gauge ? 300 - kGaugeRow : 300), false)) {
    if (ui.chat_messages.empty()) {
      ImGui::Dummy(ImVec2(0, 10));
      constexpr std::string_view kEmpty = "고객과의 대화가 여기에 표시됩니다.";
      const ImVec2 pos = ImGui::GetCursorScreenPos();
      const float w = ImGui::GetContentRegionAvail().x;
      const ImVec2 ts = text_size(kEmpty, 12.0f);
      paint_text(ImGui::GetWindowDrawList(), ImVec2(pos.x + std::floor((w - ts.x) / 2), pos.y),
                 kEmpty, 12.0f, TEXT_DIM);
      ImGui::Dummy(ImVec2(w, ts.y));
    }
    for (ChatLine& line : ui.chat_messages) chat_line_bubble(line);
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 4));
  std::optional<float> gauge_top;
  if (gauge) {
    gauge_top = ImGui::GetCursorScreenPos().y;
    ImGui::Dummy(ImVec2(0, kGaugeRow));
  }

  // The send row, from the right: 6 space, the send button, 8 space, the box's place.
  ui.chat_send_clicked = false;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = std::max(std::max(avail - 34 - 8 - 6, 40.0f) - 24, 20.0f);
  const float box_h = chat_box_height(ui.chat_input_lines);
  const float row_h = std::max(box_h, 34.0f);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float right = row.x + avail;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 send_min(right - 6 - 34, row.y + (row_h - 34) / 2);
  ImGui::SetCursorScreenPos(send_min);
  if (ImGui::InvisibleButton("chat_send", ImVec2(34, 34))) ui.chat_send_clicked = true;
  ui_map_item("보내기");
  const ImVec2 c(send_min.x + 17, send_min.y + 17);
  dl->AddCircleFilled(c, 17.0f, ImGui::IsItemActive() ? ACCENT_PRESSED : ACCENT, 32);
  // The dart (c−5,c−5), (c+6,c), (c−5,c+5), (c−2,c) as its two halves.
  dl->AddTriangleFilled(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 6, c.y), ImVec2(c.x - 2, c.y), TEXT);
  dl->AddTriangleFilled(ImVec2(c.x - 2, c.y), ImVec2(c.x + 6, c.y), ImVec2(c.x - 5, c.y + 5), TEXT);
  const ImVec2 box_min(send_min.x - 8 - (w + 24), row.y + (row_h - box_h) / 2);
  const ImVec2 box_max(box_min.x + w + 24, box_min.y + box_h);
  dl->AddRectFilled(box_min, box_max, FIELD, 14.0f);
  ui.chat_edit_rect = Rect{box_min.x + 12, box_min.y, box_max.x - 12, box_max.y};
  if (edit) {
    chat_edit_widget(*edit, *ui.chat_edit_rect, protocol::kChatTextMax);
    chat_length_gauge(edit->text.size(), gauge_top, box_min, box_max);
    // A paste took the text past the count's mark (or a send below it): the next pass lays the
    // window out with or without the count's row.
    if ((edit->text.size() >= kChatGaugeFrom) != gauge) runtime().repaint.request_repaint();
  }
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy(ImVec2(avail, row_h));
  ImGui::PopStyleVar();
}

void draw_chat_layer(UiState& ui) {
  // Whether a left press of this pass is on the chat window: the program keeps the keys with
  // the box for any press on the window (its send button, messages, title, fold button).
  ChatEdit* edit = runtime().chat_edit;
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (edit != nullptr && pressed) edit->window_pressed = false;
  if (!ui.chat_open || ui.phone_mode) {
    ui.chat_uncollapse = false;
    return;
  }
  if (ui.chat_uncollapse) ImGui::SetNextWindowCollapsed(false, ImGuiCond_Always);
  const float e = ui.chat_flash;
  if (ui.chat_flash > 0) {
    ui.chat_flash = step_towards(ui.chat_flash, 0, 0.08f, pass_seconds());
    runtime().repaint.request_repaint();
  }
  const Stroke stroke = chat_flash_stroke(e);
  // The chat window stays whole inside the program's window, whatever its size (shrunk to its
  // smallest, the bottom of the window was cut off by the edge).
  ImVec2 pos(560, 220), size(330, 420);
  if (const ImGuiWindow* known = ImGui::FindWindowByName("고객 채팅")) {
    pos = known->Pos;
    size = known->Size;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 fit(std::clamp(pos.x, 0.0f, std::max(0.0f, display.x - size.x)),
                   std::clamp(pos.y, 0.0f, std::max(0.0f, display.y - size.y)));
  const bool outside = display.x > 0 && display.y > 0 && (fit.x != pos.x || fit.y != pos.y);
  ImGui::SetNextWindowPos(outside ? fit : pos, outside ? ImGuiCond_Always : ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(330, 420), ImGuiCond_FirstUseEver);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, stroke.width);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 8));
  ImGui::PushStyleColor(ImGuiCol_Border, stroke.colour);
  // Showing without the keys (a window's field or a held key has them), the window does not
  // take the GUI's focus either: that would end the field's edit under it.
  const ImGuiWindowFlags quiet =
      edit != nullptr && !edit->take_keys_on_showing ? ImGuiWindowFlags_NoFocusOnAppearing : 0;
  const bool shown =
      ImGui::Begin("고객 채팅", &ui.chat_open,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | quiet);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  if (edit != nullptr && pressed &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                             ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    edit->window_pressed = true;
  }
  runtime().layers.add_current(LayerOrder::Middle);
  {
    const UiMapPlace place("고객 채팅");
    if (shown) {
      ui_map_close_button("닫기");
      ui_map_collapse_button("접기");
      draw_chat_window(ui);
    }
  }
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  ui.ui_rects.push_back(
      Rect{win->Pos.x, win->Pos.y, win->Pos.x + win->Size.x, win->Pos.y + win->Size.y});
  ImGui::End();
  ui.chat_uncollapse = false;
}

}  // namespace quonvel::viewer::screens
