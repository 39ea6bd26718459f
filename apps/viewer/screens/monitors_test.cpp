#include "viewer/screens/monitors.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/thumb_decode.h"
#include "viewer/screens/session_ui.h"
#include "viewer/screens/testing/screen_test.h"

namespace quonvel::viewer::screens {
namespace {

using gui::MonitorInfo;
using gui::Rect;
using gui::UiState;
using gui::testing::has_colour_in;
using gui::testing::HeadlessGui;
using testing::centre;
using testing::solid_png;
using testing::toolbar_pass;

// Thumbnails are decoded only while something draws them: the newest bytes per monitor, one
// decode per gap, shrunk to the drawn box; what is not drawn costs only its bytes, and the
// textures go once nothing has drawn them for a while.
TEST(Monitors, ThumbnailsAreDecodedOnlyWhileDrawn) {
  HeadlessGui gui;
  UiState ui = gui::new_ui_state("", "");
  auto take = [&](double now) {
    gui.bare_pass([&] { take_thumbnails(ui, &gui.textures(), now); });
  };
  // A flood nobody asked for: many pictures of monitor 0, none drawn.
  for (std::uint64_t stamp = 1; stamp <= 50; ++stamp) {
    ui.thumbnail_inbox.push_back({stamp, 0, solid_png(40, 10)});
  }
  ui.thumbnail_inbox.push_back({51, 1, solid_png(300, 900)});
  ui.thumbnail_inbox.push_back({52, 2, {0x89, 'P', 'N', 'G', 1, 2, 3}});
  take(0.0);
  EXPECT_TRUE(ui.thumbnail_inbox.empty());
  EXPECT_EQ(gui.textures().created(), 0);
  ASSERT_EQ(ui.thumb_bytes.newest.size(), 3u);
  EXPECT_EQ(ui.thumb_bytes.newest.at(0).stamp, 50u);  // only the newest bytes stay

  // Drawn: one decode per gap, each monitor's newest picture.
  for (std::uint8_t i = 0; i < 3; ++i) note_thumb_drawn(ui, i, 1.0);
  take(1.0);
  EXPECT_EQ(gui.textures().created(), 1);
  take(1.0 + kThumbDecodeGap / 2);
  EXPECT_EQ(gui.textures().created(), 1);
  take(1.0 + kThumbDecodeGap);
  take(1.0 + 2 * kThumbDecodeGap);  // monitor 2's bytes do not decode: dropped
  take(1.0 + 3 * kThumbDecodeGap);
  EXPECT_EQ(gui.textures().created(), 2);
  ASSERT_EQ(ui.monitor_thumbs.size(), 2u);
  EXPECT_EQ(ui.monitor_thumbs.at(0).stamp, 50u);
  EXPECT_EQ(ui.monitor_thumbs.at(0).texture->name, "mon_thumb_0");
  EXPECT_FALSE(ui.thumb_bytes.newest.contains(2));
  // Preview heights from the thumbnails' aspect: 0.25 × 240 = 60, 3 × 240 clamped to 300.
  EXPECT_EQ(preview_height(gui::monitor_aspect(ui, 0, 1920, 1080)), 60);
  EXPECT_EQ(preview_height(gui::monitor_aspect(ui, 1, 1920, 1080)), 300);
  EXPECT_EQ(preview_height(gui::monitor_aspect(ui, 5, 0, 0)), 135);  // 0.5625 × 240

  // A huge picture is decoded to the drawn box, not its own size; the old texture is released.
  ui.thumbnail_inbox.push_back({60, 0, solid_png(4096, 2048)});
  note_thumb_drawn(ui, 0, 2.0);
  note_thumb_drawn(ui, 1, 2.0);
  take(2.0);
  auto live = gui.textures().live();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live.at("mon_thumb_0").width, gui::kThumbDrawnMaxSide);
  EXPECT_EQ(live.at("mon_thumb_0").height, gui::kThumbDrawnMaxSide / 2);

  // The picker closes: once nothing has drawn them for a while, the textures go; the bytes
  // stay for the next time.
  take(2.0 + kThumbKeep + 0.1);
  EXPECT_TRUE(gui.textures().live().empty());
  EXPECT_TRUE(ui.monitor_thumbs.empty());
  EXPECT_EQ(ui.thumb_bytes.newest.size(), 2u);
}

TEST(Monitors, TooltipsAndTitles) {
  const MonitorInfo primary{2560, 1440, 0, 1}, unknown{0, 0, 1, 0};
  EXPECT_EQ(monitor_button_tooltip(primary, true),
            "모니터 1 (주 모니터) · 2560×1440 · 현재 표시 중");
  EXPECT_EQ(monitor_button_tooltip(unknown, false), "모니터 2 · 해상도 확인 중");
  EXPECT_EQ(preview_title(primary, true), "모니터 1 (주) · 현재 표시 중 · 2560×1440");
  EXPECT_EQ(preview_title(unknown, false), "모니터 2");
  EXPECT_EQ(strip_tooltip(primary, true), "모니터 1 · 2560×1440 · 현재 표시 중");
  EXPECT_EQ(strip_tooltip(MonitorInfo{1920, 1080, 2, 0}, false),
            "모니터 3 · 1920×1080 — 클릭하면 전환");
  EXPECT_EQ(strip_tooltip(unknown, false), "모니터 2");
}

TEST(Monitors, ButtonsSwitchOnlyToAnotherMonitor) {
  HeadlessGui gui(ImVec2(1600, 800));
  UiState ui = gui::new_ui_state("local", "");
  ui.monitors = {{1920, 1080, 0, 1}, {1920, 1080, 1, 0}, {1280, 1024, 2, 0}};
  ui.current_monitor = 0;
  const auto first = toolbar_pass(gui, ui, 1600);
  ASSERT_EQ(first.drawn.monitor_buttons.size(), 3u);
  auto click = [&](const Rect& r) {
    const ImVec2 c = centre(r);
    gui.move_mouse(c.x, c.y);
    toolbar_pass(gui, ui, 1600);
    gui.mouse_down(true);
    toolbar_pass(gui, ui, 1600);
    gui.mouse_down(false);
    toolbar_pass(gui, ui, 1600);
  };
  click(first.drawn.monitor_buttons[0]);
  EXPECT_FALSE(ui.monitor_switch_request || ui.pending_monitor);
  click(first.drawn.monitor_buttons[2]);
  EXPECT_EQ(ui.monitor_switch_request, 2);
  EXPECT_EQ(ui.pending_monitor, 2);
  // The pending choice is the displayed one now: clicking it again asks for nothing new.
  ui.monitor_switch_request.reset();
  click(first.drawn.monitor_buttons[2]);
  EXPECT_FALSE(ui.monitor_switch_request);
  // Hovering a button of several opens the preview below it, which covers its box and asks
  // for thumbnails.
  const auto again = toolbar_pass(gui, ui, 1600);
  EXPECT_TRUE(ImGui::FindWindowByName("mon_thumb_pop")->Active);
  EXPECT_TRUE(gui.texts().painted("모니터 3 · 현재 표시 중 · 1280×1024"));
  EXPECT_TRUE(ui.thumbs_wanted);
  ASSERT_EQ(ui.ui_rects.size(), 1u);
  EXPECT_EQ(ui.ui_rects[0].min_y, again.drawn.monitor_buttons[2].max_y + 8);
  EXPECT_EQ(ui.ui_rects[0].max_x - ui.ui_rects[0].min_x, 256);
}

TEST(Monitors, SingleMonitorShowsATooltipInstead) {
  HeadlessGui gui(ImVec2(1600, 800));
  UiState ui = gui::new_ui_state("local", "");  // no list yet: one primary monitor of unknown size
  const auto first = toolbar_pass(gui, ui, 1600);
  ASSERT_EQ(first.drawn.monitor_buttons.size(), 1u);
  const ImVec2 c = centre(first.drawn.monitor_buttons[0]);
  gui.move_mouse(c.x, c.y);
  toolbar_pass(gui, ui, 1600);
  toolbar_pass(gui, ui, 1600);
  EXPECT_TRUE(gui.texts().has_tooltip("모니터 1 (주 모니터) · 해상도 확인 중 · 현재 표시 중"))
      << gui.texts().dump();
  EXPECT_FALSE(ImGui::FindWindowByName("mon_thumb_pop"));
}

TEST(Monitors, PreviewAndStripPlacement) {
  // The preview stays 8 points inside the screen and above its bottom.
  EXPECT_EQ(preview_origin(ImVec2(0, 7), ImVec2(27, 37), ImVec2(1000, 600), 135).x, 8);
  EXPECT_EQ(preview_origin(ImVec2(980, 7), ImVec2(1000, 37), ImVec2(1000, 600), 135).x, 736);
  EXPECT_EQ(preview_origin(ImVec2(500, 7), ImVec2(527, 37), ImVec2(1000, 600), 135).y, 45);
  EXPECT_EQ(preview_origin(ImVec2(500, 500), ImVec2(527, 530), ImVec2(1000, 600), 135).y,
            600 - 171 - 8);

  UiState ui = gui::new_ui_state("", "");
  ui.monitors = {{1920, 1080, 0, 1}, {1920, 1080, 1, 0}, {1920, 1080, 2, 0}};
  // The row of three (620 points) is wider than a 600-point screen: two rows, each centred.
  const StripLayout narrow = strip_layout(ui, 600, 19.2f, 1.0f);
  EXPECT_EQ(narrow.rows, 2);
  EXPECT_EQ(narrow.width, 410);
  EXPECT_EQ(narrow.origin.x, 95);
  EXPECT_EQ(narrow.at[2].x, 200);
  EXPECT_FLOAT_EQ(narrow.at[2].y, 29.2f + 112.5f + 10);
  EXPECT_FLOAT_EQ(narrow.height, 2 * 112.5f + 10);
  EXPECT_FLOAT_EQ(narrow.origin.y, 29.2f);
  const StripLayout wide = strip_layout(ui, 1280, 19.2f, 0.0f);
  EXPECT_EQ(wide.origin.x, 330);
  EXPECT_FLOAT_EQ(wide.origin.y, 15.2f);
  // Item heights are clamped to 70..220.
  ui.monitors = {{3840, 1080, 0, 1}, {1080, 1920, 1, 0}};
  const StripLayout mixed = strip_layout(ui, 1280, 0, 1);
  EXPECT_EQ(mixed.sizes[0].y, 70);
  EXPECT_EQ(mixed.sizes[1].y, 220);
}

TEST(Monitors, BridgeShowsTheThumbnailOverTheVideoUntilItIsOpaque) {
  HeadlessGui gui(ImVec2(1000, 700));
  UiState ui = gui::new_ui_state("local", "");
  ui.video_rect = Rect{0, 44, 1000, 700};
  ui.thumbnail_inbox.push_back({1, 1, solid_png(160, 90)});
  // The video rectangle's corner lies outside the centred thumbnail.
  const ImVec2 corner_min(-1, 43), corner_max(1, 45);
  auto bridge = [&](float opacity) {
    ui.switch_bridge = gui::SwitchBridge{1, opacity};
    gui.bare_pass([&] { draw_session_ui(ui); });
    return gui.bare_pass([&] { draw_session_ui(ui); });
  };
  const ImDrawData* half = bridge(0.5f);
  EXPECT_FALSE(has_colour_in(half, gui::rgba(0, 0, 0, 128), corner_min, corner_max));
  EXPECT_EQ(ui.ui_rects.size(), 1u);  // the bar only: the pointer still reaches the picture
  ASSERT_TRUE(gui.texts().find("모니터 2 전환 중…"));
  EXPECT_EQ(gui.texts().find("모니터 2 전환 중…")->colour, gui::rgba(255, 255, 255, 128));

  const ImDrawData* full = bridge(0.99f);
  EXPECT_TRUE(has_colour_in(full, gui::rgba(0, 0, 0, 252), corner_min, corner_max));
  ASSERT_EQ(ui.ui_rects.size(), 2u);
  EXPECT_EQ(ui.ui_rects[0], *ui.video_rect);

  // Without a thumbnail: black at the bridge's opacity and the label.
  ui.monitor_thumbs.clear();
  const ImDrawData* none = bridge(0.5f);
  EXPECT_TRUE(has_colour_in(none, gui::rgba(0, 0, 0, 128), corner_min, corner_max));
  EXPECT_TRUE(gui.texts().painted("모니터 2 전환 중…"));
  // Faded out: nothing.
  bridge(0.01f);
  EXPECT_FALSE(gui.texts().painted("모니터 2 전환 중…"));
}

}  // namespace
}  // namespace quonvel::viewer::screens
