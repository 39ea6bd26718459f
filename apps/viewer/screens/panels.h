#pragma once
// Layers 6 and 10: the phone text card (the operator's text typed into the phone, entered in
// the chat box) and the clipboard-transfer panel (progress, speed, cancel).

#include <cstdint>
#include <string>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

// The card's content, 440 wide; `lines` is the chat box's line count (1..3).
void draw_phone_text_card(gui::UiState& ui, float lines);
// Layer 6: the backdrop and the card while a phone session's card is open.
void draw_phone_layer(gui::UiState& ui);

struct ClipPanel {
  std::string detail;
  std::uint32_t file_count = 0, transfer_id = 0;
  std::uint64_t total = 0, done = 0;
  bool outgoing = false;
  float progress = 0;
};

// Updates the speed estimate from the transfer's bytes at input time `t` (seconds).
void update_clip_speed(gui::UiState& ui, const gui::ClipTransferSnapshot& s, double t);
// "약 1분 30초 남음" and so on, or "속도 측정 중…" while no speed above 1 KiB/s is known.
std::string clip_detail_text(double speed, std::uint64_t total, std::uint64_t done);
float clip_progress(std::uint64_t total, std::uint64_t done);
// The panel's content.
void draw_clip_transfer_panel(gui::UiState& ui, const ClipPanel& panel);
// Layer 10: while a clipboard file transfer is visible.
void draw_clip_transfer_layer(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
