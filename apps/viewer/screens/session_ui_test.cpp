/*
 * Checks the session overlay by running draw_session_ui in a headless ImGui of 1280×800 points.
 * After passes, clicks and key presses it checks which layer windows are active, the rectangles in
 * ui_rects and the request fields in UiState. Overlay keeps one headless GUI and one UiState
 * together, so a test's passes share state the way the viewer's frames do. Fullscreen reveal
 * timing, the end dialog's keys, the notices' pointer handling and the layer table's order are
 * each covered. A second group clicks single backdrops to check their results and the rectangles
 * they claim.
 */
#include "viewer/screens/session_ui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>

#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/notices.h"
#include "viewer/screens/testing/screen_test.h"

namespace quonvel::viewer::screens {
namespace {

using gui::Rect;
using gui::UiState;
using gui::testing::has_colour_in;
using gui::testing::HeadlessGui;
using namespace std::chrono_literals;

// Every Overlay uses this display size, and the expected rectangles are written in these points.
constexpr float kSessionW = 1280, kSessionH = 800;

// ImGui keeps windows from earlier passes in its list, so a window counts as shown only if it was
// active in the latest pass.
bool shown(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}

// The window must exist; callers check it with shown() or after a pass that draws it.
Rect window_rect(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
}

struct Overlay {
  HeadlessGui gui{ImVec2(kSessionW, kSessionH)};
  UiState ui = gui::new_ui_state("local", "");
  ImDrawData* pass() {
    return gui.bare_pass([&] { draw_session_ui(ui); });
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) pass();
  }
  void click(float x, float y) {
    gui.bare_click(x, y, [&] { draw_session_ui(ui); });
  }
  // The key is released in a second pass so each press is a full down-then-up seen by the overlay.
  void press(ImGuiKey key) {
    gui.key(key, true);
    pass();
    gui.key(key, false);
    pass();
  }
};

TEST(SessionUi, WindowedBarCoversItsPanelOnly) {
  Overlay o;
  // Stale values are planted so the test proves each pass resets the rectangles and the action
  // request.
  o.ui.ui_rects.push_back(Rect{1, 2, 3, 4});  // from an earlier pass
  o.ui.action_request = 0;
  o.passes(2);
  EXPECT_TRUE(shown("qv_top"));
  EXPECT_FALSE(shown("qv_top_float") || shown("qv_pin_handle"));
  EXPECT_EQ(o.ui.ui_rects, (std::vector<Rect>{{0, 0, kSessionW, 44}}));
  EXPECT_EQ(o.ui.action_request, gui::kNoAction);
  // The toggles' icons were loaded at the start of the pass.
  EXPECT_TRUE(o.ui.icon_control && o.ui.icon_clipboard);
}

TEST(SessionUi, FullscreenUnpinnedShowsOnlyThePullTabUntilItIsClicked) {
  Overlay o;
  o.ui.fullscreen = true;
  o.passes(2);
  EXPECT_TRUE(shown("qv_pin_handle"));
  EXPECT_FALSE(shown("qv_top_float") || shown("qv_top"));
  // The pull tab is 47.03 points wide and 19.2 high, centred at the top. It is the only rectangle
  // while the bar is hidden.
  const Rect tab{(kSessionW - 47.03f) / 2, 0, (kSessionW - 47.03f) / 2 + 47.03f, 19.2f};
  EXPECT_EQ(o.ui.ui_rects, (std::vector<Rect>{tab}));

  // The chevron points down (its tip below the ends) while unpinned.
  const float cx = kSessionW / 2;
  // This looks for the muted chevron colour in a 2.4-point square on the centre line. The
  // chevron's tip lies 3 points below y 6.144 while unpinned and 3 points above it once pinned.
  auto tip_at = [&](const ImDrawData* d, float y) {
    return has_colour_in(d, gui::TEXT_MUTED, ImVec2(cx - 1.2f, y - 1.2f),
                         ImVec2(cx + 1.2f, y + 1.2f));
  };
  const ImDrawData* before = o.pass();
  EXPECT_TRUE(tip_at(before, 6.144f + 3));
  EXPECT_FALSE(tip_at(before, 6.144f - 3));

  // 9.6 is half the tab's 19.2-point height, so the click lands in its middle.
  o.click(cx, 9.6f);
  EXPECT_TRUE(o.ui.top_bar_pinned);
  const ImDrawData* after = o.pass();
  // The tab rides under the revealing bar, so its chevron is checked 44 × reveal points lower.
  const float top = 44 * o.ui.top_bar_reveal;
  EXPECT_TRUE(tip_at(after, top + 6.144f - 3));
  EXPECT_FALSE(tip_at(after, top + 6.144f + 3));
  // Twenty passes at the default pass time are enough for the reveal to reach exactly 1.
  o.passes(20);
  EXPECT_EQ(o.ui.top_bar_reveal, 1.0f);
  EXPECT_TRUE(shown("qv_top_float"));
  EXPECT_EQ(o.ui.ui_rects.front(), (Rect{0, 0, kSessionW, 44}));
}

// The reveal advances by elapsed time, not by a step per pass. At 33.3 ms per pass about three
// passes reach 0.1 s, and at 8.3 ms about twelve do. The two totals may differ by at most one slow
// pass. The 1000-pass cap ends the loop if the reveal never completes.
TEST(SessionUi, RevealTakesTheSameTimeAtAnyPassRate) {
  auto time_to_full = [](std::chrono::nanoseconds per_pass) {
    Overlay o;
    o.gui.set_pass_time(per_pass);
    o.ui.fullscreen = true;
    o.ui.top_bar_pinned = true;
    int passes = 0;
    while (o.ui.top_bar_reveal < 1.0f && passes < 1000) {
      o.pass();
      ++passes;
    }
    return std::chrono::duration<double>(per_pass * passes).count();
  };
  const double slow = time_to_full(33'333'333ns), fast = time_to_full(8'333'333ns);
  EXPECT_NEAR(slow, 0.1, 0.034);
  EXPECT_NEAR(fast, 0.1, 0.034);
  EXPECT_NEAR(slow, fast, 1.0 / 30 + 1e-6);
}

// The bar is 44 points high. A reveal of 0.0112 shows 0.49 points and adds no rectangle, while
// 0.0125 shows 0.55 points and does. Both are above 0.001, so the window is active either way.
TEST(SessionUi, FloatingBarCoversOnlyWhenMoreThanHalfAPointShows) {
  Overlay o;
  o.ui.fullscreen = true;
  o.gui.set_pass_time(1000ns);  // the reveal hardly moves between these passes
  for (const auto& [reveal, covered] : {std::pair{0.0112f, false}, std::pair{0.0125f, true}}) {
    o.ui.top_bar_reveal = reveal;
    o.pass();
    EXPECT_TRUE(shown("qv_top_float")) << reveal;
    const bool has_bar = std::any_of(o.ui.ui_rects.begin(), o.ui.ui_rects.end(), [](const Rect& r) {
      return r.min_y == 0 && r.max_x == kSessionW;
    });
    EXPECT_EQ(has_bar, covered) << reveal;
  }
}

// Three monitors and a pointer over the tab at y 8 make the strip slide out under it.
TEST(SessionUi, StripRevealsUnderTheTabAndDropsAtOnceOutsideFullscreen) {
  Overlay o;
  o.ui.fullscreen = true;
  o.ui.monitors = {{1920, 1080, 0, 1}, {1920, 1080, 1, 0}, {1920, 1080, 2, 0}};
  o.gui.move_mouse(kSessionW / 2, 8);
  o.passes(12);
  EXPECT_EQ(o.ui.strip_reveal, 1.0f);
  EXPECT_TRUE(shown("qv_pin_thumb_strip"));
  EXPECT_TRUE(o.ui.strip_hovered);
  EXPECT_TRUE(o.ui.thumbs_wanted);
  // Tab and strip both cover what they show.
  EXPECT_EQ(o.ui.ui_rects.size(), 2u);
  // The strip's rectangle is 620 points wide for three thumbnails.
  EXPECT_EQ(o.ui.ui_rects[1].max_x - o.ui.ui_rects[1].min_x, 620);

  o.ui.fullscreen = false;
  // draw_session_ui zeroes the strip's reveal and hover at the start of any pass outside
  // fullscreen, so it drops in one pass.
  o.pass();
  EXPECT_EQ(o.ui.strip_reveal, 0.0f);
  EXPECT_FALSE(o.ui.strip_hovered);
  EXPECT_FALSE(shown("qv_pin_thumb_strip"));

  // Pinned, the strip does not show.
  o.ui.fullscreen = true;
  o.ui.top_bar_pinned = true;
  o.passes(5);
  EXPECT_EQ(o.ui.strip_reveal, 0.0f);
}

// The end button sits 50 points from the right edge in the middle of the 44-point bar.
TEST(SessionUi, EndDialogKeysAndFocus) {
  Overlay o;
  o.pass();
  // The bar's end button opens it.
  o.click(kSessionW - 50, 22);
  EXPECT_TRUE(o.ui.end_dialog_open);
  o.pass();
  EXPECT_TRUE(shown("연결 종료"));
  EXPECT_EQ(o.ui.end_focus, 0);
  // Rectangles: the bar, the backdrop (whole window), the dialog.
  ASSERT_EQ(o.ui.ui_rects.size(), 3u);
  EXPECT_EQ(o.ui.ui_rects[1], (Rect{0, 0, kSessionW, kSessionH}));
  EXPECT_EQ(o.ui.ui_rects[2], window_rect("연결 종료"));

  o.press(ImGuiKey_Escape);
  EXPECT_FALSE(o.ui.end_dialog_open);
  EXPECT_FALSE(o.ui.exit_request);

  // Tab moves the focus to "취소"; reopening puts it back on "종료".
  o.ui.end_dialog_open = true;
  o.pass();
  o.press(ImGuiKey_Tab);
  EXPECT_EQ(o.ui.end_focus, 1);
  // Closing clears end_focus_given, so the next opening gives the focus back to "종료" (index 0).
  o.press(ImGuiKey_Space);  // presses "취소"
  EXPECT_FALSE(o.ui.end_dialog_open);
  EXPECT_FALSE(o.ui.end_focus_given);
  o.ui.end_dialog_open = true;
  o.pass();
  EXPECT_EQ(o.ui.end_focus, 0);
  // Enter on the focused "종료" button asks the application to exit.
  o.gui.key(ImGuiKey_Enter, true);
  o.pass();
  EXPECT_TRUE(o.ui.exit_request);
  o.gui.key(ImGuiKey_Enter, false);
}

// The end dialog's backdrop covers the whole window, so a click on the bar below it must not reach
// the bar.
TEST(SessionUi, EndDialogBackdropTakesTheBarsClicks) {
  Overlay o;
  o.ui.end_dialog_open = true;
  o.passes(2);
  // "화면 캡처" is the bar's first entry; under the backdrop its click does nothing.
  TopBarDrawn drawn;
  {
    // A separate headless pass of the toolbar finds where its first entry is drawn. The block ends
    // that GUI before the overlay is clicked.
    HeadlessGui g(ImVec2(kSessionW, kSessionH));
    UiState u = gui::new_ui_state("local", "");
    drawn = testing::toolbar_pass(g, u, kSessionW).drawn;
  }
  const ImVec2 c = testing::centre(drawn.entries[0].second);
  o.click(c.x, c.y);
  EXPECT_EQ(o.ui.action_request, gui::kNoAction);
  EXPECT_FALSE(o.ui.exit_request);
  EXPECT_TRUE(o.ui.end_dialog_open);
}

// The share-paused notice takes the window's centre, within a point, and replaces the
// phone-control notice rather than stacking with it.
TEST(SessionUi, SharePausedHidesThePhoneControlNoticeAndTakesTheCentre) {
  Overlay o;
  o.ui.phone_mode = true;
  o.ui.phone_control_off = true;
  o.passes(2);
  EXPECT_TRUE(shown("qv_mobile_control_off"));
  o.ui.share_paused = true;
  o.passes(2);
  EXPECT_TRUE(shown("qv_share_paused"));
  EXPECT_FALSE(shown("qv_mobile_control_off"));
  const Rect r = window_rect("qv_share_paused");
  EXPECT_NEAR((r.min_x + r.max_x) / 2, kSessionW / 2, 1);
  EXPECT_NEAR((r.min_y + r.max_y) / 2, kSessionH / 2, 1);
  ASSERT_TRUE(o.gui.texts().find("고객이 화면 공유를 중지했습니다"));
  EXPECT_EQ(o.gui.texts().find("고객이 화면 공유를 중지했습니다")->colour, gui::WHITE);
  EXPECT_EQ(o.gui.texts().find("고객이 '화면 공유 다시 시작'을 누르면 이어집니다.")->colour,
            gui::TEXT_MUTED);
  // A locked phone changes the notice's headline.
  o.ui.phone_locked = true;
  o.pass();
  EXPECT_TRUE(o.gui.texts().painted("고객 휴대폰이 잠겨 화면 공유가 멈췄습니다"));
}

TEST(SessionUi, ThrottleNoticeLastsFifteenSecondsAndTheBadgeTheWholeThrottle) {
  Overlay o;
  const auto start = o.gui.clock().steady_now();
  o.ui.display_throttled = true;
  o.ui.throttle_fps = 2;
  o.ui.throttle_notice_until = start + 15s;
  o.pass();
  EXPECT_TRUE(shown("qv_display_throttle"));
  EXPECT_TRUE(o.gui.texts().painted("원격 PC 화면이 초당 2번만 갱신되고 있습니다"));
  EXPECT_TRUE(o.gui.texts().painted("화면 2fps"));
  // This advances to exactly 14.9 s after start, whatever the pass itself moved the clock. The
  // next 200 ms takes it past the 15 s deadline.
  o.gui.clock().advance(14900ms - (o.gui.clock().steady_now() - start));
  o.pass();
  EXPECT_TRUE(shown("qv_display_throttle"));
  o.gui.clock().advance(200ms);
  o.pass();
  EXPECT_FALSE(shown("qv_display_throttle"));
  ASSERT_TRUE(o.gui.texts().find("화면 2fps"));
  // The badge outlives the notice and shows in amber while throttling lasts.
  EXPECT_EQ(o.gui.texts().find("화면 2fps")->colour, gui::AMBER);
  o.gui.clock().advance(5s);  // 20 s: the throttling ends
  o.ui.display_throttled = false;
  o.ui.throttle_notice_until.reset();
  o.pass();
  EXPECT_FALSE(o.gui.texts().painted("화면 2fps"));
}

// Three notices are shown at once, yet only the bar's rectangle is claimed.
TEST(SessionUi, NoticesCoverNothingAndLetThePointerThrough) {
  Overlay o;
  o.ui.gaming_capture_notice = true;
  o.ui.share_paused = true;
  o.ui.display_throttled = true;
  o.ui.throttle_fps = 5;
  o.ui.throttle_notice_until = o.gui.clock().steady_now() + 15s;
  o.gui.move_mouse(kSessionW / 2, kSessionH / 2);
  o.passes(3);
  EXPECT_TRUE(shown("qv_gaming_capture") && shown("qv_share_paused") &&
              shown("qv_display_throttle"));
  EXPECT_EQ(o.ui.ui_rects, (std::vector<Rect>{{0, 0, kSessionW, 44}}));
  EXPECT_FALSE(ImGui::GetIO().WantCaptureMouse);
  // The throttle notice lies at top centre, 56 points down, so y 60 puts the pointer on it.
  o.gui.move_mouse(kSessionW / 2, 60);  // the throttle notice under the bar
  o.passes(2);
  EXPECT_FALSE(ImGui::GetIO().WantCaptureMouse);
}

TEST(SessionUi, LayerTableKeepsTheDrawingOrder) {
  std::vector<std::string_view> ids;
  for (const auto& l : kSessionLayers) ids.push_back(l.id);
  EXPECT_EQ(ids.front(), "qv_switch_bridge");
  EXPECT_EQ(ids.back(), "qv_win_border");
  // The table has nineteen entries: layers 1 to 18 plus the windowed bar 2'.
  EXPECT_EQ(std::size(kSessionLayers), 19u);
  // The notices follow the toast in the order of the table.
  const auto at = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  EXPECT_LT(at("연결 종료"), at("qv_toast"));
  EXPECT_LT(at("qv_toast"), at("qv_gaming_capture"));
  EXPECT_LT(at("qv_share_paused"), at("qv_mobile_control_off"));
  EXPECT_LT(at("qv_mobile_control_off"), at("qv_display_throttle"));
}

}  // namespace
}  // namespace quonvel::viewer::screens

namespace quonvel::viewer::screens {
namespace {

// Each backdrop is drawn alone and clicked at (300, 300) with settings open. The case gives the
// click's expected effect and whether the backdrop adds a rectangle. begin_ui_pass in the body
// starts every pass with no rectangles, so the count is this backdrop's alone.
TEST(Backdrops, ClickResultsAndCoveredRectangles) {
  struct Case {
    const char* id;
    bool covers;
    void (*check)(const gui::UiState&);
  };
  for (const Case& c :
       {Case{"mobile_input_scrim", true,
             [](const gui::UiState& u) { EXPECT_TRUE(u.phone_input_cancel); }},
        Case{"qual_modal_scrim", true,
             [](const gui::UiState& u) { EXPECT_FALSE(u.settings_open); }},
        Case{"fm_modal_scrim", true,
             [](const gui::UiState& u) { EXPECT_TRUE(u.settings_open && !u.phone_input_cancel); }},
        Case{"fm_overwrite_scrim", false, [](const gui::UiState& u) {
               EXPECT_TRUE(u.settings_open && !u.phone_input_cancel);
             }}}) {
    HeadlessGui gui(ImVec2(kSessionW, kSessionH));
    gui::UiState ui = gui::new_ui_state("", "");
    ui.settings_open = true;
    auto body = [&] {
      gui::begin_ui_pass(ui);
      draw_backdrop(ui, backdrop(c.id));
    };
    gui.bare_click(300, 300, body);
    SCOPED_TRACE(c.id);
    c.check(ui);
    EXPECT_EQ(ui.ui_rects.size(), c.covers ? 1u : 0u);
    // It took the click: the pointer belongs to it.
    EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse);
  }
}

}  // namespace
}  // namespace quonvel::viewer::screens
