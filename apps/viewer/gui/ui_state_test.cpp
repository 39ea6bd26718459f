/*
 * Checks the viewer's UI state: the values `new_ui_state` starts with, what `begin_ui_pass` resets
 * each pass, how `cover_opaque` keeps the larger window's inside, which overlays take input, the
 * recording badge and the two-second tick. Toasts are checked through a headless GUI whose clock
 * the tests advance by hand, so timings are exact and no test waits.
 */
#include "viewer/gui/ui_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/toast.h"

namespace quonvel::viewer::gui {
namespace {

// The frame rate limit depends on the route: only the exact string "relay" gets 30. "Relay" with a
// capital and the empty route both keep 60.
TEST(UiState, Defaults) {
  const UiState ui = new_ui_state("public", "memo");
  EXPECT_EQ(ui.route_kind, "public");
  EXPECT_EQ(ui.session_text, "memo");
  EXPECT_EQ(ui.fps_limit, 60u);
  EXPECT_EQ(ui.action_request, 6);
  EXPECT_EQ(ui.active_pane, 2);
  EXPECT_EQ(ui.pane_scroll_request, 2);
  EXPECT_EQ(ui.fm_window_size, (std::pair<float, float>{1180, 720}));
  EXPECT_EQ(ui.chat_input_lines, 1u);
  EXPECT_FLOAT_EQ(ui.bitrate_mbps, 3.0f);
  EXPECT_EQ(ui.curtain_text, "원격 지원이 진행 중입니다.\n컴퓨터를 끄지 마십시오.");
  EXPECT_EQ(ui.rec_keep_count, 10u);
  EXPECT_EQ(ui.rec_keep_text, "10");
  EXPECT_TRUE(ui.rec_keep);
  EXPECT_TRUE(ui.control_enabled);
  EXPECT_TRUE(ui.clipboard_shared);
  EXPECT_TRUE(ui.cap_curtain && ui.cap_gaming && ui.cap_sound && ui.cap_ctrl_alt_del &&
              ui.cap_file_transfer && ui.cap_clipboard);
  // The tick time starts at negative infinity, so the first `two_second_tick` fires whatever the
  // current time is.
  EXPECT_TRUE(std::isinf(ui.thumbs_tick_time) && ui.thumbs_tick_time < 0);
  EXPECT_EQ(ui.recording_status, RecordingUiStatus{});
  EXPECT_FALSE(ui.toast.text);
  EXPECT_FALSE(ui.icon_control || ui.icon_clipboard || ui.fm_icons);
  EXPECT_FALSE(ui.settings_open || ui.fm_open || ui.chat_open || ui.end_dialog_open);

  for (const auto& [route, fps] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"relay", 30}, {"", 60}, {"local", 60}, {"Relay", 60}}) {
    EXPECT_EQ(new_ui_state(route, "").fps_limit, fps) << route;
  }
}

// Per-pass requests, rectangles and the cover go back to their defaults, while panel state such as
// `settings_open` survives the pass.
TEST(UiState, PassStartClearsOnlyThePerPassRequests) {
  UiState ui = new_ui_state("", "");
  ui.action_request = 2;
  ui.exit_request = ui.minimize_request = ui.maximize_request = ui.fullscreen_request =
      ui.window_drag_request = true;
  ui.settings_open = true;
  ui.ui_rects.push_back(Rect{0, 0, 10, 10});
  ui.chat_edit_rect = Rect{1, 1, 2, 2};
  ui.opaque_cover = Rect{5, 5, 9, 9};
  begin_ui_pass(ui);
  // The reset value is 6, the same one `new_ui_state` gives, not zero.
  EXPECT_EQ(ui.action_request, 6);
  EXPECT_FALSE(ui.exit_request || ui.minimize_request || ui.maximize_request ||
               ui.fullscreen_request || ui.window_drag_request);
  EXPECT_TRUE(ui.ui_rects.empty());
  EXPECT_FALSE(ui.chat_edit_rect);
  EXPECT_FALSE(ui.opaque_cover);
  EXPECT_TRUE(ui.settings_open);
}

// The opaque part of a pass: the inside of a window's rounded body, the larger of two windows'.
TEST(UiState, OpaqueCoverIsTheLargerWindowsInside) {
  UiState ui = new_ui_state("", "");
  // The window is inset by the radius on every side: 100+12=112, 50+12=62, 700-12=688, 450-12=438.
  cover_opaque(ui, Rect{100, 50, 700, 450}, 12);
  EXPECT_EQ(ui.opaque_cover, (Rect{112, 62, 688, 438}));
  // The smaller window's inside is 176 by 176, less than the 576 by 376 already held, so the cover
  // stays.
  cover_opaque(ui, Rect{300, 100, 500, 300}, 12);  // a smaller window above it
  EXPECT_EQ(ui.opaque_cover, (Rect{112, 62, 688, 438}));
  // The inside here is 976 by 776, which is larger, so it replaces the cover.
  cover_opaque(ui, Rect{0, 0, 1000, 800}, 12);
  EXPECT_EQ(ui.opaque_cover, (Rect{12, 12, 988, 788}));
  UiState small = new_ui_state("", "");
  // A window 20 wide loses 24 to its two corners, which leaves a negative width and no cover at
  // all.
  cover_opaque(small, Rect{0, 0, 20, 20}, 12);  // all corners, no inside
  EXPECT_FALSE(small.opaque_cover);
}

TEST(UiState, OverlayCapturesInput) {
  struct Case {
    const char* name;
    void (*set)(UiState&);
    bool captured;
  };
  const Case cases[] = {
      {"nothing open", [](UiState&) {}, false},
      {"file manager", [](UiState& u) { u.fm_open = true; }, true},
      {"settings", [](UiState& u) { u.settings_open = true; }, true},
      {"visible clipboard transfer",
       [](UiState& u) { u.clip_transfer = ClipTransferSnapshot{.visible = true}; }, true},
      {"hidden clipboard transfer",
       [](UiState& u) { u.clip_transfer = ClipTransferSnapshot{.total = 9, .visible = false}; },
       false},
      {"quick send", [](UiState& u) { u.quick_send_active = true; }, true},
      {"phone text card", [](UiState& u) { u.phone_input_open = true; }, true},
      {"chat only", [](UiState& u) { u.chat_open = true; }, false},
  };
  // Each case starts from fresh state, so only the one flag it sets decides the result.
  for (const auto& c : cases) {
    UiState ui = new_ui_state("", "");
    c.set(ui);
    EXPECT_EQ(input_captured_by_overlay(ui), c.captured) << c.name;
  }
}

// The default status has no badge. Waiting and recording share the red label, while a stopped
// recording is orange and shows its reason as the tooltip.
TEST(UiState, RecordingBadge) {
  using S = RecordingUiStatus;
  EXPECT_FALSE(recording_badge(S{}));
  auto waiting = recording_badge(S{S::Waiting{}});
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->label, "녹화");
  EXPECT_EQ(waiting->colour, RED);
  EXPECT_EQ(waiting->tooltip, "제어 영상 녹화 준비 중(첫 화면 대기)");
  // The file path follows the status line after a newline.
  auto rec = recording_badge(S{S::Recording{"/r/a.mp4"}});
  EXPECT_EQ(rec->tooltip, "제어 영상 녹화 중\n/r/a.mp4");
  auto stopped = recording_badge(S{S::Stopped{"디스크 공간 부족"}});
  EXPECT_EQ(stopped->label, "녹화 중단");
  EXPECT_EQ(stopped->colour, ORANGE);
  EXPECT_EQ(stopped->tooltip, "디스크 공간 부족");
}

// At 100 the tick fires because the last tick was at negative infinity. At 101.99 only 1.99 s have
// passed, so it does not fire. At exactly 102 it fires and stores 102, so the two-second boundary
// counts as reached.
TEST(UiState, TwoSecondTickFiresFirstThenEveryTwoSeconds) {
  UiState ui = new_ui_state("", "");
  two_second_tick(ui, 100.0);
  EXPECT_TRUE(ui.thumbs_wanted);
  ui.thumbs_wanted = false;
  two_second_tick(ui, 101.99);
  EXPECT_FALSE(ui.thumbs_wanted);
  two_second_tick(ui, 102.0);
  EXPECT_TRUE(ui.thumbs_wanted);
  EXPECT_DOUBLE_EQ(ui.thumbs_tick_time, 102.0);
}

// The toast is timed by the clock. Passes run at 60 a second in the driver.
class ToastTest : public ::testing::Test {
 protected:
  // Runs one pass that draws only the toast. The toast counts as drawn when some draw list whose
  // owner name contains "qv_toast" has vertices.
  bool drawn() {
    auto* data = gui_.pass([this] { draw_toast(ui_.toast); });
    for (int i = 0; i < data->CmdListsCount; ++i) {
      if (std::string_view(data->CmdLists[i]->_OwnerName).find("qv_toast") !=
              std::string_view::npos &&
          !data->CmdLists[i]->VtxBuffer.empty()) {
        return true;
      }
    }
    return false;
  }
  // Reads the headless clock, which moves only when `advance` is called.
  Instant now() { return gui_.clock().steady_now(); }

  testing::HeadlessGui gui_;
  UiState ui_ = new_ui_state("", "");
};

TEST_F(ToastTest, LastsFourSecondsAndAsksForTheRepaintThatEndsIt) {
  show_toast(ui_, "저장했습니다.", now());
  EXPECT_TRUE(drawn());
  // Showing the toast asks for a repaint at its end, between 3.9 and 4 s away.
  const auto wake = gui_.runtime().repaint.take();
  ASSERT_TRUE(wake);
  EXPECT_GT(*wake, std::chrono::milliseconds(3900));
  EXPECT_LE(*wake, std::chrono::milliseconds(4000));
  // No input for 3.9 s: a later repaint still shows it; after 4 s it is gone.
  gui_.clock().advance(std::chrono::milliseconds(3850));
  EXPECT_TRUE(drawn());
  EXPECT_TRUE(gui_.runtime().repaint.take());
  // The clock is now 3850+200=4050 ms past the show, beyond the 4 s, so the toast is cleared and
  // no further repaint is pending.
  gui_.clock().advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(drawn());
  EXPECT_FALSE(ui_.toast.text);
  EXPECT_FALSE(gui_.runtime().repaint.take());
}

TEST_F(ToastTest, ReplacingRestartsTheTimeAndLongLastsTenSeconds) {
  show_toast_str(ui_, "첫째", now());
  gui_.clock().advance(std::chrono::milliseconds(3000));
  // Replacing the toast restarts its time. At 6 s after the first toast the second is only 3 s
  // old, so it still shows.
  show_toast(ui_, "둘째", now());
  gui_.clock().advance(std::chrono::milliseconds(3000));
  EXPECT_TRUE(drawn());
  EXPECT_EQ(ui_.toast.text, "둘째");
  show_toast_long(ui_, "길게", now());
  // The long toast still shows at 9.9 s and is gone at 10.1 s.
  gui_.clock().advance(std::chrono::milliseconds(9900));
  EXPECT_TRUE(drawn());
  gui_.clock().advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(drawn());
}

// A warning naming a long path and what became of a recording: drawn in lines that stay inside
// the window (on one line it ran past both edges), with every character of its text kept.
TEST_F(ToastTest, ALongWarningIsWrappedInsideTheWindow) {
  // The 120 repeated letters make the path alone wider than the window.
  const std::string path = "/tmp/quonvel_recordings/" + std::string(120, 'r') + "/part.mp4";
  const std::string text = "Writing the recording failed and it stopped: " + path +
                           " (No space left on device). The last 60 frames could not be written; "
                           "the 4.0 s before them are saved and play.\nSecond notice.";
  show_toast_long(ui_, text, now());
  std::string shown;
  auto* data = gui_.pass([&] {
    // Wraps 13-point text to 800-96=704 wide, which is what the toast draws for this text.
    shown = wrapped_toast_text(text, 13.0f, 800 - 96);
    draw_toast(ui_.toast);
  });
  const ImDrawList* toast = nullptr;
  for (int i = 0; i < data->CmdListsCount; ++i) {
    if (std::string_view(data->CmdLists[i]->_OwnerName).find("qv_toast") != std::string_view::npos)
      toast = data->CmdLists[i];
  }
  ASSERT_TRUE(toast);
  ASSERT_FALSE(toast->VtxBuffer.empty());
  // Start the extremes far outside the window so the first vertex sets both.
  float left = 1e9f, right = -1e9f;
  for (const ImDrawVert& v : toast->VtxBuffer) {
    left = std::min(left, v.pos.x);
    right = std::max(right, v.pos.x);
  }
  EXPECT_GE(left, 0.0f);
  EXPECT_LE(right, 800.0f);
  // The text has one newline of its own, so at least two more must come from wrapping.
  EXPECT_GE(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
  auto letters = [](std::string t) {
    std::erase_if(t, [](char c) { return c == ' ' || c == '\n'; });
    return t;
  };
  // Spaces and newlines are removed before comparing, because wrapping may turn a space into a
  // line break. Every other character must survive.
  EXPECT_EQ(letters(shown), letters(text));
}

}  // namespace
}  // namespace quonvel::viewer::gui
