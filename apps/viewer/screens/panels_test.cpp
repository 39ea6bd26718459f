/*
 * Drives the phone input card and the clip-transfer panel on a headless 1280×800 surface and
 * checks the UiState fields they write back. It also checks the pure helpers behind the clip
 * panel's texts, progress and speed. Layers runs begin_ui_pass and then both layers in one body,
 * so every pass or click redraws the whole overlay from the same UiState.
 */
#include "viewer/screens/panels.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::screens {
namespace {

using gui::UiState;
using gui::testing::HeadlessGui;

struct Layers {
  HeadlessGui gui{ImVec2(1280, 800)};
  UiState ui = gui::new_ui_state("local", "");
  void body() {
    gui::begin_ui_pass(ui);
    draw_phone_layer(ui);
    draw_clip_transfer_layer(ui);
  }
  void pass() {
    gui.bare_pass([&] { body(); });
  }
  // Clicks 3 and 4 points inside the top-left corner of the painted text; if the text is not
  // found, the dump of every painted text is printed with the failure.
  void click_text(const std::string& text) {
    const auto t = gui.texts().find(text);
    ASSERT_TRUE(t) << text << "\n" << gui.texts().dump();
    gui.bare_click(t->pos.x + 3, t->pos.y + 4, [&] { body(); });
  }
};

TEST(PhoneCard, ReservesTheBoxAndReportsButtons) {
  Layers l;
  l.ui.phone_mode = true;
  l.ui.phone_input_open = true;
  // Heights grow by 22 per line from 38, but five lines give the 82 of three, so the box stops
  // growing before five lines; the width stays 428 throughout.
  for (auto [lines, height] : {std::pair{1u, 38.0f}, {2u, 60.0f}, {5u, 82.0f}}) {
    l.ui.chat_input_lines = lines;
    l.pass();
    l.pass();
    ASSERT_TRUE(l.ui.chat_edit_rect);
    EXPECT_FLOAT_EQ(l.ui.chat_edit_rect->max_y - l.ui.chat_edit_rect->min_y, height);
    EXPECT_FLOAT_EQ(l.ui.chat_edit_rect->max_x - l.ui.chat_edit_rect->min_x, 428);
  }
  l.click_text("실행");
  EXPECT_TRUE(l.ui.chat_send_clicked);
  l.click_text("취소");
  EXPECT_TRUE(l.ui.phone_input_cancel);
  // Reset here, so the backdrop click below is seen to set the flag by itself.
  l.ui.phone_input_cancel = false;
  l.gui.bare_click(10, 10, [&] { l.body(); });  // the backdrop
  EXPECT_TRUE(l.ui.phone_input_cancel);
  // Leaving phone mode closes the card.
  l.ui.phone_mode = false;
  l.pass();
  EXPECT_FALSE(l.ui.phone_input_open);
  EXPECT_FALSE(l.ui.chat_edit_rect);
}

TEST(ClipPanel, DetailTexts) {
  EXPECT_EQ(clip_detail_text(0, 100, 0), "속도 측정 중…");
  // 1024 B/s still counts as measuring, while 2048 B/s below already shows a rate.
  EXPECT_EQ(clip_detail_text(1024, 100, 0), "속도 측정 중…");
  // 91 MB total with 1 MB done leaves 90 MB at 1 MB/s, which is 90 s, shown as 1분 30초.
  EXPECT_EQ(clip_detail_text(1048576, 1048576.0 * 91, 1048576), "1.0 MB/s · 약 1분 30초 남음");
  EXPECT_EQ(clip_detail_text(1048576, 1048576.0 * 1.2, 1048576), "1.0 MB/s · 약 1초 남음");
  // More done than total still reports at least one second.
  EXPECT_EQ(clip_detail_text(2048, 100, 200), "0.0 MB/s · 약 1초 남음");
  // A zero total gives 0 rather than dividing by it; more done than total clamps to 1.
  EXPECT_FLOAT_EQ(clip_progress(0, 0), 0);
  EXPECT_FLOAT_EQ(clip_progress(100, 50), 0.5f);
  EXPECT_FLOAT_EQ(clip_progress(100, 500), 1);
}

TEST(ClipPanel, SpeedRestartsForANewTransfer) {
  UiState ui = gui::new_ui_state("local", "");
  gui::ClipTransferSnapshot s{.total = 10'000'000, .done = 0, .file_count = 2, .transfer_id = 1};
  update_clip_speed(ui, s, 10.0);
  EXPECT_EQ(ui.clip_speed, 0);
  s.done = 1'000'000;
  update_clip_speed(ui, s, 10.4);  // under half a second: no sample
  EXPECT_EQ(ui.clip_speed, 0);
  // 1 000 000 bytes over the second since the first call at 10.0 gives the first sample as is.
  update_clip_speed(ui, s, 11.0);
  EXPECT_DOUBLE_EQ(ui.clip_speed, 1'000'000);
  s.done = 1'500'000;
  update_clip_speed(ui, s, 12.0);
  // The second sample, 500 000 bytes over one second, is blended 0.6 old to 0.4 new: 800 000.
  EXPECT_DOUBLE_EQ(ui.clip_speed, 0.6 * 1'000'000 + 0.4 * 500'000);
  // A new transfer_id starts over from zero even though almost no time has passed.
  s.transfer_id = 2;
  s.done = 0;
  update_clip_speed(ui, s, 12.1);
  EXPECT_EQ(ui.clip_speed, 0);
  EXPECT_EQ(clip_detail_text(ui.clip_speed, s.total, s.done), "속도 측정 중…");
}

TEST(ClipPanel, ShowsSizesAndCancels) {
  Layers l;
  l.ui.clip_transfer = gui::ClipTransferSnapshot{
      .total = 0, .done = 0, .file_count = 3, .transfer_id = 9, .visible = true, .outgoing = true};
  l.pass();
  l.pass();
  // A zero total still formats both sizes, as 0.0.
  EXPECT_TRUE(l.gui.texts().painted("파일 3개 · 0.0 / 0.0 MB")) << l.gui.texts().dump();
  EXPECT_TRUE(l.gui.texts().painted("속도 측정 중…"));
  EXPECT_TRUE(ImGui::FindWindowByName("파일 클립보드 — 보내는 중###clip_xfer_window"));
  EXPECT_FALSE(l.ui.ui_rects.empty());  // the backdrop covers the window
  l.click_text("전송 취소");
  // The cancel request carries the snapshot's transfer_id.
  EXPECT_EQ(l.ui.clip_cancel_request, std::optional<std::uint32_t>(9));
  // Gone: the speed sample is dropped.
  l.ui.clip_transfer->visible = false;
  l.pass();
  EXPECT_FALSE(l.ui.clip_speed_sample);
}

}  // namespace
}  // namespace quonvel::viewer::screens
