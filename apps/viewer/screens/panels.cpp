/*
 * Draws two layers of the session screen: the phone text card, where the operator types text for
 * the phone into the shared chat edit box, and the file clipboard transfer panel with its
 * progress, estimated speed and cancel button. Each layer function checks UiState, resets what it
 * owns when hidden, then draws a backdrop and a centred window whose content function lays items
 * out with zero item spacing. Buttons do not act here; they set flags on UiState
 * (chat_send_clicked, phone_input_cancel, clip_cancel_request) for the caller to handle. The
 * transfer speed is smoothed across passes through clip_speed_sample and clip_speed.
 */
#include "viewer/screens/panels.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "viewer/gui/chat_edit.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/chat.h"
#include "viewer/screens/text_block.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

// card_height measures this hint at 12 px wrapped to 440, the same as draw_phone_text_card paints
// it, so the card's size matches its content.
constexpr std::string_view kPhoneHint =
    "휴대폰 화면에서 입력칸을 먼저 터치한 뒤 입력하세요. 한글도 됩니다.";
constexpr std::string_view kClipNote = "전송이 끝날 때까지 원격 화면과 제어가 일시 중지됩니다.";

// A 76 × 32 card button; returns whether it was clicked.
bool card_button(const char* id, std::string_view label, bool primary, const char* tip) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + 76, min.y + 32);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(76, 32));
  ui_map_item(label);
  if (ImGui::IsItemHovered()) show_tooltip(tip);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, primary ? ACCENT : CARD, 8.0f);
  if (!primary) dl->AddRect(min, max, BORDER, 8.0f, 0, 1.0f);
  paint_text_centred(dl, min, max, label, 13.0f, TEXT);
  // The primary label is painted a second time half a pixel to the right, which thickens its
  // strokes.
  if (primary)
    paint_text_centred(dl, ImVec2(min.x + 0.5f, min.y), ImVec2(max.x + 0.5f, max.y), label, 13.0f,
                       TEXT);
  return clicked;
}

// Mirrors every vertical step of draw_phone_text_card plus the card's 20 px top and bottom
// margins: title 20, gap 4, hint, gap 12, edit area lines × 22 + 16, gap 12, button row 32.
// Changing one without the other clips the card or leaves a gap; for 3 lines the area is 82.
float card_height(float lines) {
  return 20 + 20 + 4 + wrapped_size(kPhoneHint, 12.0f, 440).y + 12 + (lines * 22 + 16) + 12 + 32 +
         20;
}

}  // namespace

void draw_phone_text_card(UiState& ui, float lines) {
  // With item spacing at zero, each Dummy is the exact gap that card_height counts.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  paint_tool_glyph(dl, top.x + 11, top.y + 10, 6, ACCENT);
  const ImVec2 ts = text_size("휴대폰에 글자 입력", 15.5f);
  const ImVec2 title(top.x + 26, top.y + (20 - ts.y) / 2);
  paint_text(dl, title, "휴대폰에 글자 입력", 15.5f, TEXT);
  // The title is painted twice half a pixel apart to thicken it.
  paint_text(dl, ImVec2(title.x + 0.5f, title.y), "휴대폰에 글자 입력", 15.5f, TEXT);
  ImGui::Dummy(ImVec2(440, 20));
  ImGui::Dummy(ImVec2(0, 4));
  wrapped_text(kPhoneHint, 12.0f, TEXT_MUTED, 440);
  ImGui::Dummy(ImVec2(0, 12));
  const ImVec2 amin = ImGui::GetCursorScreenPos();
  const ImVec2 amax(amin.x + 440, amin.y + lines * 22 + 16);
  ImGui::Dummy(ImVec2(440, amax.y - amin.y));
  dl->AddRectFilled(amin, amax, FIELD, 10.0f);
  dl->AddRect(amin, amax, ACCENT, 10.0f, 0, 1.5f);
  // The edit box sits 6 px inside the frame on each side; its height is lines × 22 + 16, so 82 for
  // three lines, which the gallery test checks.
  ui.chat_edit_rect = Rect{amin.x + 6, amin.y, amax.x - 6, amax.y};
  // Without a chat edit in the runtime only the empty frame is painted and the cursor stays below
  // the area's Dummy.
  if (ChatEdit* edit = runtime().chat_edit) {
    chat_edit_widget(*edit, *ui.chat_edit_rect);
    // The widget moves the cursor, so it is put back to just below the area before the next gap.
    ImGui::SetCursorScreenPos(ImVec2(amin.x, amax.y));
  }
  ImGui::Dummy(ImVec2(0, 12));
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::Checkbox("##enter_after", &ui.phone_enter_after);
  const bool check_hovered = ImGui::IsItemHovered();
  const float box_h = ImGui::GetItemRectSize().y;
  constexpr std::string_view kLabel = "입력 후 휴대폰에서 Enter 누르기";
  const ImVec2 ls = text_size(kLabel, 12.5f);
  // The label is centred in the 32 px button row, not in the checkbox's own height.
  const ImVec2 lpos(ImGui::GetItemRectMax().x + 6, row.y + (32 - ls.y) / 2);
  paint_text(dl, lpos, kLabel, 12.5f, TEXT_MUTED);
  // The box and its label are recorded as one item on the UI map.
  ui_map_record(kLabel, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, lpos.x + ls.x,
                ImGui::GetItemRectMax().y);  // the box with its label
  const bool label_hovered = ImGui::IsMouseHoveringRect(lpos, ImVec2(lpos.x + ls.x, lpos.y + ls.y));
  if (check_hovered || label_hovered)
    show_tooltip("검색창·메시지 입력칸이면 입력한 뒤 바로 검색·전송까지 합니다.");
  // The label is painted, not an ImGui item, so a click on it toggles the option here by hand.
  if (label_hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    ui.phone_enter_after = !ui.phone_enter_after;
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (32 - box_h) / 2));
  // 실행 sits flush with the right edge: 440 − 76 = 364 from the row's left.
  ImGui::SetCursorScreenPos(ImVec2(row.x + 440 - 76, row.y));
  if (card_button("phone_run", "실행", true, "Enter")) ui.chat_send_clicked = true;
  // 취소 sits 6 px to its left: 440 − 76 − 6 − 76 = 282.
  ImGui::SetCursorScreenPos(ImVec2(row.x + 440 - 76 - 6 - 76, row.y));
  if (card_button("phone_cancel", "취소", false, "Esc")) ui.phone_input_cancel = true;
  // Back to the row start so one 440 × 32 Dummy reserves the whole row for the group.
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy(ImVec2(440, 32));
  ImGui::PopStyleVar();
}

void draw_phone_layer(UiState& ui) {
  // Leaving phone mode closes the card, so it is not open again on the next phone session by
  // itself.
  if (!ui.phone_mode) {
    ui.phone_input_open = false;
    return;
  }
  if (!ui.phone_input_open) return;
  draw_backdrop(ui, backdrop("mobile_input_scrim"));
  // A line count of 0 shows one line; anything above 3 shows three.
  const float lines = static_cast<float>(std::clamp<std::uint32_t>(ui.chat_input_lines, 1, 3));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // 440 of content plus the 22 px inner margin on each side.
  const ImVec2 size(440 + 44, card_height(lines));
  // Centred by its middle, 24 px above the screen's centre.
  if (begin_area("mobile_input_card", ImVec2(screen.x / 2, screen.y / 2 - 24),
                 LayerOrder::Foreground, true, ImVec2(0.5f, 0.5f), size)) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, SURFACE, 14.0f);
    dl->AddRect(min, max, BORDER, 14.0f, 0, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(min.x + 22, min.y + 20));
    ImGui::BeginGroup();  // keeps the content's left edge at the inner margin
    draw_phone_text_card(ui, lines);
    ImGui::EndGroup();
  }
  // end_area follows every begin_area, whether or not it returned true.
  end_area();
}

void update_clip_speed(UiState& ui, const ClipTransferSnapshot& s, double t) {
  // No sample yet or a new transfer: the sample restarts from here and the speed reads 0 until the
  // next sample.
  if (!ui.clip_speed_sample || ui.clip_speed_sample->transfer_id != s.transfer_id) {
    ui.clip_speed_sample = ClipSpeedSample{t, s.done, s.transfer_id};
    ui.clip_speed = 0;
    return;
  }
  const double elapsed = t - ui.clip_speed_sample->time;
  // Passes under half a second apart keep the old sample, so each rate is measured over at least
  // 0.5 s.
  if (elapsed < 0.5) return;
  // A byte count that went backwards counts as nothing gained rather than wrapping the unsigned
  // difference.
  const double gained =
      s.done > ui.clip_speed_sample->bytes ? double(s.done - ui.clip_speed_sample->bytes) : 0.0;
  const double rate = gained / elapsed;
  // The first rate is taken as it is; later ones blend 60 % old, 40 % new: from 10 MB/s, a new 5
  // MB/s gives 8 MB/s.
  ui.clip_speed = ui.clip_speed <= 0 ? rate : 0.6 * ui.clip_speed + 0.4 * rate;
  ui.clip_speed_sample = ClipSpeedSample{t, s.done, s.transfer_id};
}

std::string clip_detail_text(double speed, std::uint64_t total, std::uint64_t done) {
  // Written as a negation so a NaN speed also shows the measuring text; 1024 bytes/s or less
  // counts as unknown.
  if (!(speed > 1024)) return "속도 측정 중…";
  const double left = total > done ? double(total - done) : 0.0;
  const double secs = left / speed;
  std::string time;
  // From 90 s on, minutes and seconds: 150 s gives "약 2분 30초 남음"; below, seconds rounded up and at
  // least 1, so 0.2 s or nothing left reads "약 1초 남음".
  if (secs >= 90) {
    time = fmt::format("약 {}분 {}초 남음", static_cast<std::uint64_t>(secs / 60),
                       static_cast<std::uint64_t>(std::fmod(secs, 60.0)));
  } else {
    time = fmt::format("약 {}초 남음", std::max<std::uint64_t>(std::ceil(secs), 1));
  }
  // MB here is 1048576 bytes.
  return fmt::format("{:.1f} MB/s · {}", speed / 1048576.0, time);
}

float clip_progress(std::uint64_t total, std::uint64_t done) {
  if (total == 0) return 0;
  // A zero total shows an empty bar; done beyond total is held at a full bar.
  return std::min(1.0f, static_cast<float>(double(done) / double(total)));
}

void draw_clip_transfer_panel(UiState& ui, const ClipPanel& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const std::string sizes = fmt::format("파일 {}개 · {:.1f} / {:.1f} MB", p.file_count,
                                        p.done / 1048576.0, p.total / 1048576.0);
  // At least the 320 px bar, and wide enough for the widest text line and the 110 px button.
  const float width = std::max({320.0f, text_width(sizes, 14.0f), text_width(p.detail, 12.0f),
                                text_width(kClipNote, 11.5f), 110.0f});
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::BeginGroup();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  auto centred_text = [&](std::string_view text, float size, ImU32 colour) {
    const ImVec2 ts = text_size(text, size);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The left offset is floored to a whole pixel.
    paint_text(dl, ImVec2(left + std::floor((width - ts.x) / 2), pos.y), text, size, colour);
    ImGui::Dummy(ImVec2(width, ts.y));
  };
  ImGui::Dummy(ImVec2(width, 2));
  centred_text(sizes, 14.0f, TEXT);
  ImGui::Dummy(ImVec2(0, 10));
  // The bar is centred within the panel's width.
  ImGui::SetCursorScreenPos(ImVec2(left + (width - 320) / 2, ImGui::GetCursorScreenPos().y));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ACCENT);
  ImGui::ProgressBar(std::clamp(p.progress, 0.0f, 1.0f), ImVec2(320, 0), "");
  ImGui::PopStyleColor();
  // Back to the left edge, since the progress bar moved the cursor past its right end.
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  ImGui::Dummy(ImVec2(0, 6));
  centred_text(p.detail, 12.0f, TEXT_MUTED);
  ImGui::Dummy(ImVec2(0, 14));
  centred_text(kClipNote, 11.5f, TEXT_MUTED);
  ImGui::Dummy(ImVec2(0, 16));
  const ImVec2 bmin(left + (width - 110) / 2, ImGui::GetCursorScreenPos().y);
  const ImVec2 bmax(bmin.x + 110, bmin.y + 32);
  ImGui::SetCursorScreenPos(bmin);
  // A click only records which transfer to cancel.
  if (ImGui::InvisibleButton("clip_cancel", ImVec2(110, 32)))
    ui.clip_cancel_request = p.transfer_id;
  ui_map_item("전송 취소");
  // The button's look is painted over the invisible button's rectangle.
  dl->AddRectFilled(bmin, bmax, RED, 8.0f);
  paint_text_centred(dl, bmin, bmax, "전송 취소", 13.0f, TEXT);
  ImGui::SetCursorScreenPos(ImVec2(left, bmax.y));
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

void draw_clip_transfer_layer(UiState& ui) {
  // Hidden or absent: the speed state is reset so the next transfer starts measuring afresh.
  if (!ui.clip_transfer || !ui.clip_transfer->visible) {
    ui.clip_speed_sample.reset();
    ui.clip_speed = 0;
    return;
  }
  const ClipTransferSnapshot s = *ui.clip_transfer;
  // Progress and speed keep updating every 200 ms without input.
  runtime().repaint.request_repaint_after(std::chrono::milliseconds(200));
  // ImGui::GetTime gives the seconds that update_clip_speed expects.
  update_clip_speed(ui, s, ImGui::GetTime());
  ClipPanel panel{clip_detail_text(ui.clip_speed, s.total, s.done),
                  s.file_count,
                  s.transfer_id,
                  s.total,
                  s.done,
                  s.outgoing,
                  clip_progress(s.total, s.done)};
  draw_backdrop(ui, backdrop("clip_xfer_scrim"));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The text after ### keeps the window's id the same when the title switches between sending and
  // receiving.
  const std::string title =
      fmt::format("파일 클립보드 — {}###clip_xfer_window", s.outgoing ? "보내는 중" : "받는 중");
  // Re-centred on each pass, since the window resizes to its content.
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(26, 20));
  const bool shown = ImGui::Begin(
      title.c_str(), nullptr,
      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  // Registers this window as a foreground layer.
  runtime().layers.add_current(LayerOrder::Foreground);
  // An extra repaint is requested on the pass the window first appears.
  if (ImGui::IsWindowAppearing()) runtime().repaint.request_repaint();
  if (shown) draw_clip_transfer_panel(ui, panel);
  // The panel's own place besides its backdrop's: while a held Ctrl+V waits for these files, a
  // click beside the panel is the remote screen's and waits behind the paste.
  const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ui.ui_rects.push_back(Rect{at.x, at.y, at.x + size.x, at.y + size.y});
  ImGui::End();
}

}  // namespace quonvel::viewer::screens
