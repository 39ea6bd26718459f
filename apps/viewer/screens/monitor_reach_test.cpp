// Every monitor of the remote computer stays within reach of the session screen: in a window of
// any width through the bar (numbered buttons, or the compact control with its list), and in
// fullscreen through the strip under the pull tab.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "viewer/gui/testing/headless.h"
#include "viewer/screens/monitors.h"
#include "viewer/screens/session_ui.h"
#include "viewer/screens/testing/screen_test.h"

namespace quonvel::viewer::screens {
namespace {

using gui::MonitorInfo;
using gui::Rect;
using gui::UiState;
using gui::testing::HeadlessGui;
using testing::centre;
using testing::toolbar_pass;

// `n` monitors of sizes from 320×240 up, the first primary, the first shown.
std::vector<MonitorInfo> monitors_of(int n) {
  static constexpr std::pair<std::uint16_t, std::uint16_t> kSizes[] = {
      {320, 240},   {640, 480},   {800, 600},   {1024, 768}, {1280, 720},  {1080, 1920},
      {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900}, {1680, 1050}, {1920, 1080},
      {1920, 1200}, {2560, 1080}, {2560, 1440}, {3840, 2160}};
  std::vector<MonitorInfo> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({kSizes[i].first, kSizes[i].second, static_cast<std::uint8_t>(i), i == 0});
  }
  return out;
}

bool inside(const Rect& r, float width, float height) {
  return r.min_x >= 0 && r.min_y >= 0 && r.max_x <= width && r.max_y <= height;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

// A click at `at` over passes of the bar alone.
void click_bar(HeadlessGui& gui, UiState& ui, float width, ImVec2 at) {
  gui.move_mouse(at.x, at.y);
  toolbar_pass(gui, ui, width);
  gui.mouse_down(true);
  toolbar_pass(gui, ui, width);
  gui.mouse_down(false);
  toolbar_pass(gui, ui, width);
}

struct Width {
  const char* what;
  float width, height;
};
// The window's least width, a common one, and full screens of two monitors.
constexpr Width kWidths[] = {{"least window", 880, 560},
                             {"window", 1280, 800},
                             {"full screen", 1600, 900},
                             {"full screen", 1920, 1080}};

TEST(MonitorReach, TheBarOffersEveryMonitorAtEveryWidth) {
  for (const int n : {1, 3, 8, 16}) {
    for (const Width& w : kWidths) {
      SCOPED_TRACE(::testing::Message() << n << " monitors, " << w.what << " " << w.width);
      HeadlessGui gui(ImVec2(w.width, w.height));
      UiState ui = gui::new_ui_state("local", "");
      ui.cap_clipboard = ui.cap_ctrl_alt_del = ui.cap_file_transfer = true;
      ui.monitors = monitors_of(n);
      const TopBarDrawn bar = toolbar_pass(gui, ui, w.width).drawn;
      // Nothing of the bar runs into the toggles or the end section.
      std::vector<Rect> left;
      for (const auto& [action, r] : bar.entries) left.push_back(r);
      for (const auto& r : bar.monitor_buttons) left.push_back(r);
      if (bar.monitor_menu_button) left.push_back(*bar.monitor_menu_button);
      for (const auto& r : left) {
        EXPECT_TRUE(inside(r, w.width, 44));
        EXPECT_FALSE(overlap(r, bar.end_button));
        if (bar.control_toggle) EXPECT_FALSE(overlap(r, *bar.control_toggle));
      }
      if (n == 1) {
        EXPECT_FALSE(bar.monitor_menu_button) << "one monitor has nothing to choose from";
        continue;
      }
      // Either every numbered button, or the compact control: never a part of them.
      EXPECT_NE(bar.monitor_buttons.size() == static_cast<std::size_t>(n),
                bar.monitor_menu_button.has_value());
      EXPECT_TRUE(bar.monitor_buttons.empty() || bar.monitor_buttons.size() == std::size_t(n));
      if (!bar.monitor_buttons.empty()) continue;
      // The compact control's list: one row per monitor, each on the screen; the last chosen.
      const ImVec2 c = centre(*bar.monitor_menu_button);
      click_bar(gui, ui, w.width, c);
      const TopBarDrawn open = toolbar_pass(gui, ui, w.width).drawn;
      ASSERT_TRUE(open.monitor_menu);
      ASSERT_EQ(open.monitor_menu_rows.size(), std::size_t(n));
      EXPECT_TRUE(inside(*open.monitor_menu, w.width, w.height));
      EXPECT_TRUE(std::find(ui.ui_rects.begin(), ui.ui_rects.end(), *open.monitor_menu) !=
                  ui.ui_rects.end())
          << "the list keeps its clicks from the picture";
      for (const auto& r : open.monitor_menu_rows) EXPECT_TRUE(inside(r, w.width, w.height));
      const MonitorInfo& biggest = ui.monitors.back();
      EXPECT_TRUE(gui.texts().painted(fmt::format("{}×{}", biggest.width, biggest.height)))
          << gui.texts().dump();
      const ImVec2 last = centre(open.monitor_menu_rows.back());
      click_bar(gui, ui, w.width, last);
      EXPECT_EQ(ui.monitor_switch_request, n - 1);
      EXPECT_EQ(ui.pending_monitor, n - 1);
      // The list closed with the choice, and the button names the chosen monitor.
      const TopBarDrawn after = toolbar_pass(gui, ui, w.width).drawn;
      EXPECT_FALSE(after.monitor_menu);
      EXPECT_TRUE(gui.texts().painted(fmt::format("{}", n)) ||
                  gui.texts().painted(fmt::format("모니터 {}", n)))
          << gui.texts().dump();
    }
  }
}

TEST(MonitorReach, NumberedButtonsStayAsTheyWereWhereTheyFit) {
  // Three monitors in a 1280 window, eight at 1920: the buttons, every entry with its label.
  for (const auto& [n, width] : {std::pair{3, 1280.0f}, std::pair{8, 1920.0f}}) {
    HeadlessGui gui(ImVec2(width, 800));
    UiState ui = gui::new_ui_state("local", "");
    ui.monitors = monitors_of(n);
    const TopBarDrawn bar = toolbar_pass(gui, ui, width).drawn;
    EXPECT_EQ(bar.monitor_buttons.size(), std::size_t(n)) << n;
    EXPECT_FALSE(bar.monitor_menu_button) << n;
    EXPECT_EQ(bar.entries.size(), toolbar_entries(ui).size() - 1) << n;  // all but action 2
  }
  // Where the buttons do not fit after the entries, the compact control keeps its room before
  // them: at the least width some entries give way to it rather than the monitors.
  HeadlessGui gui(ImVec2(880, 560));
  UiState ui = gui::new_ui_state("local", "");
  ui.monitors = monitors_of(16);
  const TopBarDrawn bar = toolbar_pass(gui, ui, 880).drawn;
  ASSERT_TRUE(bar.monitor_menu_button);
  ASSERT_FALSE(bar.entries.empty());
  EXPECT_LT(bar.entries.back().second.max_x, bar.monitor_menu_button->min_x);
  // A click on the control opens its list, the next one closes it (and does not open it again).
  const ImVec2 c = centre(*bar.monitor_menu_button);
  click_bar(gui, ui, 880, c);
  EXPECT_TRUE(toolbar_pass(gui, ui, 880).drawn.monitor_menu);
  click_bar(gui, ui, 880, c);
  toolbar_pass(gui, ui, 880);
  EXPECT_FALSE(toolbar_pass(gui, ui, 880).drawn.monitor_menu);
  EXPECT_FALSE(ui.monitor_switch_request);
}

TEST(MonitorReach, TheStripPutsEveryThumbnailOnTheScreen) {
  const Width screens[] = {
      {"small", 1024, 768}, {"", 1280, 800}, {"", 1600, 900}, {"", 1920, 1080}};
  for (const int n : {2, 3, 8, 16}) {
    for (const Width& s : screens) {
      SCOPED_TRACE(::testing::Message() << n << " monitors on " << s.width << "×" << s.height);
      UiState ui = gui::new_ui_state("", "");
      ui.monitors = monitors_of(n);
      const StripLayout l = strip_layout(ui, s.width, 19.2f, 1.0f, s.height);
      ASSERT_EQ(l.at.size(), std::size_t(n));
      for (std::size_t i = 0; i < l.at.size(); ++i) {
        const Rect r{l.at[i].x, l.at[i].y, l.at[i].x + l.sizes[i].x, l.at[i].y + l.sizes[i].y};
        EXPECT_TRUE(inside(r, s.width, s.height)) << i;
        for (std::size_t j = 0; j < i; ++j) {
          const Rect o{l.at[j].x, l.at[j].y, l.at[j].x + l.sizes[j].x, l.at[j].y + l.sizes[j].y};
          EXPECT_FALSE(overlap(r, o)) << i << " " << j;
        }
      }
      // A row that fits is the strip as it was: one row of 200-point items, centred.
      const float one_row = n * 200.0f + (n - 1) * 10.0f;
      if (one_row <= s.width - 16) {
        EXPECT_EQ(l.rows, 1);
        EXPECT_EQ(l.width, one_row);
        EXPECT_EQ(l.origin.x, (s.width - one_row) / 2);
        EXPECT_EQ(l.sizes.front().x, 200);
      } else {
        EXPECT_GT(l.rows, 1);
      }
    }
  }
}

TEST(MonitorReach, TheSixteenthThumbnailIsChosenInFullscreen) {
  HeadlessGui gui(ImVec2(1600, 900));
  UiState ui = gui::new_ui_state("local", "");
  ui.fullscreen = true;
  ui.monitors = monitors_of(16);
  gui.move_mouse(800, 8);  // on the pull tab
  for (int i = 0; i < 12; ++i) gui.bare_pass([&] { draw_session_ui(ui); });
  ASSERT_EQ(ui.strip_reveal, 1.0f);
  const StripLayout l = strip_layout(ui, 1600, 19.2f, 1.0f, 900);
  EXPECT_GT(l.rows, 1);
  // Down from the tab to the last thumbnail, staying over the strip all the way.
  const ImVec2 last(l.at[15].x + l.sizes[15].x / 2, l.at[15].y + l.sizes[15].y / 2);
  gui.move_mouse(last.x, l.origin.y + 4);
  gui.bare_pass([&] { draw_session_ui(ui); });
  gui.bare_click(last.x, last.y, [&] { draw_session_ui(ui); });
  EXPECT_EQ(ui.monitor_switch_request, 15);
  EXPECT_TRUE(ui.strip_hovered);
}

}  // namespace
}  // namespace quonvel::viewer::screens
