/*
 * Tests the session top bar's pure helpers and its drawing through a headless GUI. It checks which
 * toolbar entries the UiState capability flags produce, the text and colour helpers for session
 * time, route and frame rate, and the wide and fits thresholds from measure_toolbar. It also
 * checks the mouse interactions that write requests back into UiState. Each drawing check calls
 * toolbar_pass at a chosen width and then inspects painted texts, tooltips or the rectangles the
 * pass reports. Hover and click checks move the pointer and run a pass before pressing, then run
 * one pass per button change.
 */
#include "viewer/screens/top_bar.h"

#include <gtest/gtest.h>

#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/screens/testing/screen_test.h"

namespace quonvel::viewer::screens {
namespace {

using gui::UiState;
using gui::testing::HeadlessGui;
using testing::centre;
using testing::toolbar_pass;

// Reduces entries to their action codes so whole tables can be compared as plain byte lists.
std::vector<std::uint8_t> actions(const std::vector<ToolbarEntry>& entries) {
  std::vector<std::uint8_t> out;
  for (const auto& e : entries) out.push_back(e.action);
  return out;
}

TEST(TopBar, EntryTablesFollowTheCapabilitiesOnlyForAComputer) {
  UiState ui = gui::new_ui_state("", "");
  // A fresh state with every capability on yields actions 0 to 5 in order.
  EXPECT_EQ(actions(toolbar_entries(ui)), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
  ui.cap_ctrl_alt_del = false;
  ui.cap_file_transfer = false;
  ui.chat_hidden = true;
  // Clearing these three flags leaves only actions 0, 2 and 3, in the same order.
  EXPECT_EQ(actions(toolbar_entries(ui)), (std::vector<std::uint8_t>{0, 2, 3}));
  // A phone is offered all six of its entries whatever the flags say.
  ui.phone_mode = true;
  // Clearing the remaining capability flags as well shows that phone_mode alone selects
  // kPhoneEntries.
  ui.cap_gaming = ui.cap_sound = ui.cap_curtain = ui.cap_clipboard = false;
  const auto phone = toolbar_entries(ui);
  EXPECT_EQ(phone, std::vector<ToolbarEntry>(kPhoneEntries.begin(), kPhoneEntries.end()));
  // The phone table starts with its own actions 6 to 9 and then reuses 0 and 3 from the computer
  // table.
  EXPECT_EQ(actions(phone), (std::vector<std::uint8_t>{6, 7, 8, 9, 0, 3}));
}

TEST(TopBar, TextsAndColoursOfTheFacts) {
  // Hours are not limited to two digits: 360000 s is 100 h, and 503 s is 0 h 8 min 23 s.
  EXPECT_EQ(session_time_text(360'000), "100:00:00");
  EXPECT_EQ(session_time_text(503), "00:08:23");
  EXPECT_EQ(session_time_text(86'399), "23:59:59");
  struct Case {
    const char* kind;
    std::string_view label;
    ImU32 colour;
  };
  // Only the exact lowercase kinds local, public and relay get their own labels, and an empty kind
  // gets a muted one. Any other string, including "Relay" with a capital letter, falls to the
  // green P2P label.
  for (const Case& c :
       {Case{"local", "다이렉트 LAN", gui::GREEN}, Case{"public", "다이렉트", gui::GREEN},
        Case{"relay", "릴레이 경유", gui::ORANGE}, Case{"", "연결", gui::TEXT_MUTED},
        Case{"PUNCH", "P2P", gui::GREEN}, Case{"LOCAL-ONLY PUNCH", "P2P", gui::GREEN},
        Case{"Relay", "P2P", gui::GREEN}}) {
    EXPECT_EQ(route_badge(c.kind).label, c.label) << c.kind;
    EXPECT_EQ(route_badge(c.kind).colour, c.colour) << c.kind;
  }
  // Frame rate colours: below 25 is red, 25 to 49 is orange, and 50 and up is green. Each bound is
  // checked on both sides.
  const ImU32 red = gui::rgba(208, 64, 64);
  EXPECT_EQ(stats_fps_colour(24), red);
  EXPECT_EQ(stats_fps_colour(25), gui::ORANGE);
  EXPECT_EQ(stats_fps_colour(49), gui::ORANGE);
  EXPECT_EQ(stats_fps_colour(50), gui::GREEN);

  // Drawn: the time, the route label in its colour, the statistics in theirs.
  HeadlessGui gui(ImVec2(1600, 600));
  UiState ui = gui::new_ui_state("relay", "");
  ui.session_seconds = 360'000;
  // With gaming_mode on, the pass paints the statistics, and 24 fps should come out red.
  ui.gaming_mode = true;
  ui.stats_fps = 24;
  ui.stats_decode_ms = 3.25f;
  toolbar_pass(gui, ui, 1600);
  EXPECT_TRUE(gui.texts().painted("100:00:00")) << gui.texts().dump();
  ASSERT_TRUE(gui.texts().find("릴레이 경유"));
  EXPECT_EQ(gui.texts().find("릴레이 경유")->colour, gui::ORANGE);
  ASSERT_TRUE(gui.texts().find("24fps"));
  EXPECT_EQ(gui.texts().find("24fps")->colour, red);
  // Either rounding of the halfway value 3.25 to one decimal is accepted.
  EXPECT_TRUE(gui.texts().painted("dec 3.2ms") || gui.texts().painted("dec 3.3ms"));
}

TEST(TopBar, WideFromWidth1040) {
  HeadlessGui gui(ImVec2(1200, 600));
  UiState ui = gui::new_ui_state("local", "");
  const auto entries = toolbar_entries(ui);
  // The wide layout starts exactly at 1040, and below it the connected label is not painted.
  EXPECT_FALSE(measure_toolbar(ui, 1039, entries).wide);
  EXPECT_TRUE(measure_toolbar(ui, 1040, entries).wide);
  toolbar_pass(gui, ui, 1039);
  EXPECT_FALSE(gui.texts().painted("연결됨"));
  toolbar_pass(gui, ui, 1040);
  EXPECT_TRUE(gui.texts().painted("연결됨"));
  // The base width moves with it (260 below, 325 from 1040): with enough monitors the labels
  // fit at 1039 and no longer at 1040.
  bool found = false;
  // Tries 1 to 29 monitors to find a count whose labels fit at 1039 but not at 1040. This shows
  // the wide layout's larger base width outweighs the one extra point. If no count works, found
  // stays false and the test fails.
  for (std::uint8_t n = 1; n < 30 && !found; ++n) {
    ui.monitors.assign(n, gui::MonitorInfo{1920, 1080, 0, 0});
    // Gives each monitor its own index so the entries are distinct.
    for (std::uint8_t i = 0; i < n; ++i) ui.monitors[i].index = i;
    if (!measure_toolbar(ui, 1039, entries).fits || measure_toolbar(ui, 1040, entries).fits)
      continue;
    found = true;
    toolbar_pass(gui, ui, 1039);
    EXPECT_TRUE(gui.texts().painted("화면 캡처"));  // labels
    toolbar_pass(gui, ui, 1040);
    EXPECT_FALSE(gui.texts().painted("화면 캡처"));  // icon buttons
  }
  EXPECT_TRUE(found);
}

TEST(TopBar, IconButtonsWithLabelTooltipsBelowTheFitThreshold) {
  HeadlessGui gui(ImVec2(1600, 600));
  UiState ui = gui::new_ui_state("local", "");
  const auto entries = toolbar_entries(ui);
  float threshold = 0;
  // Scans down one point at a time from 1600 to find the widest width where the labelled layout
  // stops fitting. At that width the bar switches to icon buttons.
  for (float w = 1600; w > 600; w -= 1) {
    if (!measure_toolbar(ui, w, entries).fits) {
      threshold = w;
      break;
    }
  }
  ASSERT_GT(threshold, 0);
  auto labelled = toolbar_pass(gui, ui, threshold + 1);
  EXPECT_TRUE(gui.texts().painted("화면 캡처"));
  // A labelled button must be wider than the 38-point icon button.
  EXPECT_GT(labelled.drawn.entries[0].second.max_x - labelled.drawn.entries[0].second.min_x, 38);

  auto icons = toolbar_pass(gui, ui, threshold);
  EXPECT_FALSE(gui.texts().painted("화면 캡처"));
  ASSERT_EQ(icons.drawn.entries.size(), 5u);  // action 2 is the monitor section
  for (const auto& [action, r] : icons.drawn.entries)
    EXPECT_EQ(r.max_x - r.min_x, 38) << int(action);
  const ImVec2 c = centre(icons.drawn.entries[0].second);
  gui.move_mouse(c.x, c.y);
  // Two passes after the move let the hover register before the tooltip is checked.
  toolbar_pass(gui, ui, threshold);
  toolbar_pass(gui, ui, threshold);
  EXPECT_TRUE(gui.texts().has_tooltip("화면 캡처")) << gui.texts().dump();
}

TEST(TopBar, NarrowingDropsTheMonitorSectionFirstThenEntriesFromTheEnd) {
  HeadlessGui gui(ImVec2(1600, 600));
  UiState ui = gui::new_ui_state("local", "");
  // Three monitors make a monitor section that the narrowing can drop.
  ui.monitors = {{1920, 1080, 0, 1}, {1920, 1080, 1, 0}, {1280, 1024, 2, 0}};
  bool saw_section_dropped_alone = false, saw_entries_cut = false;
  std::size_t last_count = 5;
  bool last_fits = true;
  // Sweeps from 1600 down in 4-point steps. Entries may be cut only once the monitor section is
  // gone, and the kept entries must be a prefix of the full order.
  for (float w = 1600; w >= 420; w -= 4) {
    const auto pass = toolbar_pass(gui, ui, w);
    const bool fits = measure_toolbar(ui, w, toolbar_entries(ui)).fits;
    const std::size_t n = pass.drawn.entries.size();
    const bool section = !pass.drawn.monitor_buttons.empty();
    if (n < 5) {
      EXPECT_FALSE(section) << "width " << w;
      saw_entries_cut = true;
    } else if (!section) {
      saw_section_dropped_alone = true;
    }
    // Kept entries are always the first ones, in order.
    const std::vector<std::uint8_t> order{0, 1, 3, 4, 5};
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(pass.drawn.entries[i].first, order[i]);
    // The count only has to shrink while fits stays the same, since a flip of fits changes the
    // button style and may let more entries return.
    if (fits == last_fits) {
      EXPECT_LE(n, last_count) << "width " << w;
    }
    last_count = n;
    last_fits = fits;
  }
  EXPECT_TRUE(saw_section_dropped_alone);
  EXPECT_TRUE(saw_entries_cut);
}

TEST(TopBar, DoubleClickMaximisesAndADragOnTheBackgroundMovesTheWindow) {
  HeadlessGui gui(ImVec2(1600, 600));
  UiState ui = gui::new_ui_state("local", "");
  // A point 230 in from the right edge and 22 down, expected to lie on bare bar background.
  const float empty_x = 1600 - 230, y = 22;
  // Double click on the empty bar.
  gui.move_mouse(empty_x, y);
  toolbar_pass(gui, ui, 1600);
  bool maximise = false;
  // Press, release, press, release makes a double click. The flag is collected over all passes
  // because a later pass may clear it.
  for (bool down : {true, false, true, false}) {
    gui.mouse_down(down);
    toolbar_pass(gui, ui, 1600);
    maximise = maximise || ui.maximize_request;
  }
  EXPECT_TRUE(maximise);

  struct Case {
    const char* name;
    bool from_button;
    bool dialog_open;
    bool moves;
  };
  // A drag moves the window only when it starts on the background and no end dialog is open.
  for (const Case& c : {Case{"background", false, false, true}, Case{"button", true, false, false},
                        Case{"dialog open", false, true, false}}) {
    HeadlessGui g(ImVec2(1600, 600));
    UiState u = gui::new_ui_state("local", "");
    u.end_dialog_open = c.dialog_open;
    const auto first = toolbar_pass(g, u, 1600);
    const ImVec2 start = c.from_button ? centre(first.drawn.entries[0].second) : ImVec2(empty_x, y);
    g.move_mouse(start.x, start.y);
    toolbar_pass(g, u, 1600);
    g.mouse_down(true);
    toolbar_pass(g, u, 1600);
    int starts = 0;
    // Four 10-point moves while held must raise the drag request exactly once, not on every frame
    // of the drag.
    for (int i = 1; i <= 4; ++i) {
      g.move_mouse(start.x + 10.0f * static_cast<float>(i), start.y + 3);
      toolbar_pass(g, u, 1600);
      starts += u.window_drag_request ? 1 : 0;
    }
    g.mouse_down(false);
    toolbar_pass(g, u, 1600);
    EXPECT_EQ(starts, c.moves ? 1 : 0) << c.name;
  }
}

TEST(TopBar, TogglesFlipWithTheirTooltips) {
  HeadlessGui gui(ImVec2(1600, 600));
  UiState ui = gui::new_ui_state("local", "");
  const auto first = toolbar_pass(gui, ui, 1600);
  // Both toggles are drawn with the default capabilities.
  ASSERT_TRUE(first.drawn.control_toggle && first.drawn.clipboard_toggle);
  struct Toggle {
    gui::Rect rect;
    // A pointer to member lets one loop check either flag.
    bool UiState::*flag;
    const char* on_tip;
    const char* off_tip;
  };
  for (const Toggle& t :
       {Toggle{*first.drawn.control_toggle, &UiState::control_enabled, "제어 중 — 클릭하면 조회만",
               "조회만 — 클릭하면 제어 시작"},
        Toggle{*first.drawn.clipboard_toggle, &UiState::clipboard_shared,
               "클립보드 공유 중 — 클릭하면 끄기", "클립보드 비공유 — 클릭하면 공유"}}) {
    const ImVec2 c = centre(t.rect);
    gui.move_mouse(c.x, c.y);
    toolbar_pass(gui, ui, 1600);
    toolbar_pass(gui, ui, 1600);
    EXPECT_TRUE(gui.texts().has_tooltip(t.on_tip)) << gui.texts().dump();
    gui.mouse_down(true);
    toolbar_pass(gui, ui, 1600);
    gui.mouse_down(false);
    toolbar_pass(gui, ui, 1600);
    // Both flags start true, so one click must turn them off, after which the tooltip switches to
    // the off text.
    EXPECT_FALSE(ui.*t.flag);
    toolbar_pass(gui, ui, 1600);
    EXPECT_TRUE(gui.texts().has_tooltip(t.off_tip)) << gui.texts().dump();
  }
  // Without clipboard support there is one toggle, and the right side keeps 263 points.
  ui.cap_clipboard = false;
  const auto one = toolbar_pass(gui, ui, 1600);
  EXPECT_TRUE(one.drawn.control_toggle);
  EXPECT_FALSE(one.drawn.clipboard_toggle);
  // With a single toggle the right reserve is 263 points at width 1600.
  EXPECT_EQ(measure_toolbar(ui, 1600, toolbar_entries(ui)).right_reserve, 263);
}

TEST(TopBar, EntriesSetTheirRequests) {
  struct Case {
    bool phone;
    std::uint8_t action;
    std::uint8_t request;
    std::uint8_t key;
  };
  // Phone actions 6, 7 and 8 all raise request 5, with phone_key 0, 1 and 2. Action 0 raises
  // request 0 on both kinds of device.
  for (const Case& c : {Case{false, 0, 0, 0}, Case{false, 1, 1, 0}, Case{true, 6, 5, 0},
                        Case{true, 7, 5, 1}, Case{true, 8, 5, 2}, Case{true, 0, 0, 0}}) {
    HeadlessGui gui(ImVec2(1600, 600));
    UiState ui = gui::new_ui_state("local", "");
    ui.phone_mode = c.phone;
    // phone_key starts at 9 so the test can see a click overwrite it.
    ui.phone_key = 9;
    const auto first = toolbar_pass(gui, ui, 1600);
    const auto it = std::find_if(first.drawn.entries.begin(), first.drawn.entries.end(),
                                 [&](const auto& e) { return e.first == c.action; });
    ASSERT_NE(it, first.drawn.entries.end());
    const ImVec2 p = centre(it->second);
    gui.move_mouse(p.x, p.y);
    toolbar_pass(gui, ui, 1600);
    gui.mouse_down(true);
    toolbar_pass(gui, ui, 1600);
    gui.mouse_down(false);
    toolbar_pass(gui, ui, 1600);
    EXPECT_EQ(ui.action_request, c.request) << int(c.action);
    if (c.request == 5) {
      EXPECT_EQ(ui.phone_key, c.key) << int(c.action);
    }
    // A click on an entry must never count as a window drag.
    EXPECT_FALSE(ui.window_drag_request);
    // The next pass clears the request.
    toolbar_pass(gui, ui, 1600);
    EXPECT_EQ(ui.action_request, gui::kNoAction);
  }
  // Window entries flip their flags; the open one shows the accent.
  UiState ui = gui::new_ui_state("", "");
  // Actions 3, 4, 5 and 9 toggle a window, so entry_open turns true after run_toolbar_action.
  for (std::uint8_t a : {3, 4, 5, 9}) {
    EXPECT_FALSE(entry_open(ui, a));
    run_toolbar_action(ui, a);
    EXPECT_TRUE(entry_open(ui, a));
  }
  EXPECT_EQ(ui.active_pane, 0);
  // Action 2 is the monitor section, so running it raises no request.
  run_toolbar_action(ui, 2);
  EXPECT_EQ(ui.action_request, gui::kNoAction);
}

}  // namespace
}  // namespace quonvel::viewer::screens
