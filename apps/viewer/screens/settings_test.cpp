/*
 * Drives the settings window in a headless ImGui at 1280×800 and checks what it paints (position,
 * colour, size, draw data) and which UiState fields a pass or a click changes. Each Settings
 * fixture opens the window, and every pass or click begins a UI pass and draws the window. Labels
 * are found by their painted text, and clicks land at offsets from them; switches are found at the
 * right edge of the tab body window. The conversion and commit functions are called directly on a
 * fresh UiState, with the snapshots set by hand.
 */
#include "viewer/screens/settings.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::screens {
namespace {

using gui::RecordingUiStatus;
using gui::UiState;
using gui::testing::HeadlessGui;

// The drag limits and the centred position in the window tests are worked from this size.
constexpr float kSettingsW = 1280, kSettingsH = 800;

// Holds one open settings window over a headless GUI, so each test starts from a fresh state.
struct Settings {
  HeadlessGui gui{ImVec2(kSettingsW, kSettingsH)};
  UiState ui = gui::new_ui_state("local", "");
  Settings() { ui.settings_open = true; }
  void pass() {
    gui.bare_pass([&] {
      gui::begin_ui_pass(ui);
      draw_settings_window(ui);
    });
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) pass();
  }
  void click(float x, float y) {
    gui.bare_click(x, y, [&] {
      gui::begin_ui_pass(ui);
      draw_settings_window(ui);
    });
  }
  // On a miss it records a failure and returns a point off the screen, so a click made from it
  // hits nothing.
  ImVec2 text_at(const std::string& text) {
    const auto t = gui.texts().find(text);
    EXPECT_TRUE(t.has_value()) << text << " not painted:\n" << gui.texts().dump();
    return t ? t->pos : ImVec2(-100, -100);
  }
  // Clicks a little inside a painted label (chips and buttons centre their labels).
  void click_text(const std::string& text) {
    const ImVec2 p = text_at(text);
    click(p.x + 2, p.y + 4);
  }
  // The right end of the tab body's region (the switches sit there).
  float content_right() {
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string(w->Name).find("qual_tab_scroll") != std::string::npos)
        return w->WorkRect.Max.x;
    ADD_FAILURE() << "no tab body";
    return 0;
  }
  void click_switch(const std::string& label) {
    const ImVec2 p = text_at(label);
    // Clicks 22 px in from the body's right edge, level with the label, because switches sit on
    // the right and not beside their text.
    click(content_right() - 22, p.y + 6);
  }
  // Key down and key up each get their own pass, so one call makes exactly one press.
  void press(ImGuiKey key) {
    gui.key(key, true);
    pass();
    gui.key(key, false);
    pass();
  }
};

// Visible tabs stack 42 px apart in the listed order, and a tab whose capability is off is not
// painted at all.
TEST(Settings, TabsShownFollowTheCapabilities) {
  struct Case {
    bool sound, curtain;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {true, true, {"화면", "사운드", "개인정보", "녹화"}},
      {true, false, {"화면", "사운드", "녹화"}},
      {false, true, {"화면", "개인정보", "녹화"}},
      {false, false, {"화면", "녹화"}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.ui.cap_sound = c.sound;
    s.ui.cap_curtain = c.curtain;
    s.passes(2);
    const float first = s.text_at(c.labels[0]).y;
    for (std::size_t i = 0; i < c.labels.size(); ++i)
      EXPECT_NEAR(s.text_at(c.labels[i]).y, first + 42.0f * i, 1.0f) << c.labels[i];
    for (const char* l : {"사운드", "개인정보"}) {
      const bool listed = std::find(c.labels.begin(), c.labels.end(), l) != c.labels.end();
      EXPECT_EQ(s.gui.texts().painted(l), listed) << l;
    }
  }
  // Tab 2 asked for a device without the curtain: tab 0 shows instead.
  Settings s;
  s.ui.cap_curtain = false;
  s.ui.settings_tab = 2;
  s.passes(2);
  // An unavailable tab falls back to tab 0, which is then painted in TEXT while the other tab
  // labels stay TEXT_MUTED.
  EXPECT_EQ(s.ui.settings_tab, 0);
  EXPECT_TRUE(s.gui.texts().painted("화면 크기"));
  EXPECT_EQ(s.gui.texts().find("화면")->colour, gui::TEXT);
  EXPECT_EQ(s.gui.texts().find("녹화")->colour, gui::TEXT_MUTED);
  // Any tab number past 3 is unavailable whatever the capabilities are.
  EXPECT_FALSE(tab_available(4, true, true));
}

// The default of 3.0 Mbps matches none of the chip values, so every chip stays muted until one is
// clicked.
TEST(Settings, DefaultBitrateSelectsNoChipAndChipsSetIt) {
  Settings s;
  s.passes(2);
  EXPECT_TRUE(s.gui.texts().painted("3.0 Mbps"));
  for (const char* chip : {"저화질 1M", "표준 5M", "고화질 10M"})
    EXPECT_EQ(s.gui.texts().find(chip)->colour, gui::TEXT_MUTED) << chip;
  s.click_text("표준 5M");
  EXPECT_FLOAT_EQ(s.ui.bitrate_mbps, 5.0f);
  s.pass();
  EXPECT_TRUE(s.gui.texts().painted("5.0 Mbps"));
}

TEST(Settings, ViewChipsRequestTheModeOnlyOnChange) {
  Settings s;
  s.passes(2);
  // This is the mode already in force, so clicking it sets no request.
  s.click_text("화면에 맞춤");
  EXPECT_FALSE(s.ui.view_mode_request.has_value());
  s.click_text("원본 크기");
  EXPECT_TRUE(s.ui.view_original);
  EXPECT_EQ(s.ui.view_mode_request, std::optional<bool>(true));
}

// Over a relay, gaming mode stays true but is not in force: its label is dim, the fixed-rate note
// is absent, the switch ignores clicks and sends no request, and the frame-limit chips still work.
TEST(Settings, RelayDisablesGamingButNotTheFrameLimit) {
  Settings s;
  s.ui.route_kind = "relay";
  s.ui.gaming_mode = true;
  s.ui.fps_limit = 60;
  s.passes(2);
  EXPECT_TRUE(s.gui.texts().painted("⚠ 릴레이 서버 경유 중에는 사용할 수 없습니다"));
  EXPECT_EQ(s.gui.texts().find("게이밍 모드 사용")->colour, gui::TEXT_DIM);
  EXPECT_FALSE(s.gui.texts().painted("게이밍 모드에서는 60fps로 고정됩니다."));
  s.click_switch("게이밍 모드 사용");
  EXPECT_TRUE(s.ui.gaming_mode);
  EXPECT_FALSE(s.ui.gaming_request.has_value());
  s.click_text("저속 15");
  EXPECT_EQ(s.ui.fps_limit, 15u);
}

TEST(Settings, GamingInForceLocksTheFrameLimit) {
  Settings s;
  s.ui.gaming_mode = true;
  s.ui.fps_limit = 60;
  s.passes(2);
  EXPECT_TRUE(s.gui.texts().painted("게이밍 모드에서는 60fps로 고정됩니다."));
  EXPECT_EQ(s.gui.texts().find("게이밍 모드 사용")->colour, gui::TEXT);
  // While gaming is in force, the chip click leaves the limit at 60.
  s.click_text("저속 15");
  EXPECT_EQ(s.ui.fps_limit, 60u);
  // The whole group is greyed, the chips and the value box too; without gaming mode it is not.
  for (const char* text : {"저속 15", "고속 60", "60 fps"}) {
    // The top byte of an ImU32 colour is alpha, so a value under 255 means the text was painted
    // translucent.
    EXPECT_LT(s.gui.texts().find(text)->colour >> 24, 255u) << text;
  }
  s.ui.gaming_mode = false;
  s.passes(2);
  for (const char* text : {"저속 15", "고속 60", "60 fps"}) {
    EXPECT_EQ(s.gui.texts().find(text)->colour >> 24, 255u) << text;
  }
}

// The recording note on free space shows with recording on, whether old recordings are kept or
// not, at the note size.
TEST(Settings, FreeSpaceNoteShowsWheneverRecordingIsOn) {
  // Tab 3 is the recording tab.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    Settings s;
    s.ui.settings_tab = 3;
    s.ui.rec_enabled = true;
    s.ui.rec_keep = keep;
    s.passes(2);
    const auto& texts = s.gui.texts().texts();
    const auto note = std::find_if(texts.begin(), texts.end(), [](const gui::PaintedText& t) {
      return t.text.starts_with("여유 공간이 100MB");
    });
    ASSERT_NE(note, texts.end()) << s.gui.texts().dump();
    EXPECT_EQ(note->size, 10.5f);
    EXPECT_EQ(note->colour, gui::TEXT_MUTED);
  }
}

// Turning gaming on forces 60 fps and requests true. Turning it off requests false but leaves the
// limit at 60.
TEST(Settings, SwitchingGamingOnSetsSixtyAndRequests) {
  Settings s;
  s.ui.fps_limit = 30;
  s.passes(2);
  s.click_switch("게이밍 모드 사용");
  EXPECT_TRUE(s.ui.gaming_mode);
  EXPECT_EQ(s.ui.gaming_request, std::optional<bool>(true));
  EXPECT_EQ(s.ui.fps_limit, 60u);
  s.click_switch("게이밍 모드 사용");
  EXPECT_FALSE(s.ui.gaming_mode);
  EXPECT_EQ(s.ui.gaming_request, std::optional<bool>(false));
  EXPECT_EQ(s.ui.fps_limit, 60u);
}

TEST(Settings, SoundSwitchRequestsAtOnce) {
  Settings s;
  s.ui.settings_tab = 1;
  s.passes(2);
  s.click_switch("원격 PC 사운드 동기화");
  EXPECT_TRUE(s.ui.sound_enabled);
  EXPECT_EQ(s.ui.sound_request, std::optional<bool>(true));
  // The sound tab is the selected one here, so its label is painted in TEXT.
  EXPECT_EQ(s.gui.texts().find("사운드")->colour, gui::TEXT);
}

TEST(Settings, KeepCountTakesDigitsOnly) {
  Settings s;
  s.ui.settings_tab = 3;
  s.ui.rec_enabled = true;
  s.ui.rec_keep = true;
  s.ui.rec_keep_count = 12;
  s.ui.rec_keep_text = "7";
  s.passes(2);
  const ImVec2 field = s.text_at("최근");
  // The count field sits about 60 px right of the "최근" label. The stale "7" must be replaced from
  // the count when the field gains focus.
  const float fx = field.x + 60, fy = field.y + 6;
  // Gaining the focus shows the count.
  s.click(fx, fy);
  s.pass();
  EXPECT_EQ(s.ui.rec_keep_text, "12");
  auto erase = [&](int n) {
    for (int i = 0; i < n; ++i) s.press(ImGuiKey_Backspace);
  };
  struct Step {
    int erase;
    const char* typed;
    const char* text;
    std::uint32_t count;
  };
  // Trace from "42": three backspaces empty the field, "1000" is cut to "100", then "abc5" keeps
  // only "5". A lone "0" or an empty field leaves the count at 5, and "42" sets it.
  const Step steps[] = {
      {3, "1000", "100", 100},  // cut at three characters
      {3, "abc5", "5", 5},      // letters removed
      {1, "0", "0", 5},         // zero keeps the count
      {1, "", "", 5},           // so does nothing
      {0, "42", "42", 42},
  };
  for (const Step& st : steps) {
    erase(st.erase);
    for (const char* c = st.typed; *c; ++c) {  // one key a pass, as typed
      s.gui.type(std::string(1, *c));
      s.pass();
    }
    s.pass();
    EXPECT_EQ(s.ui.rec_keep_text, st.text) << st.typed;
    EXPECT_EQ(s.ui.rec_keep_count, st.count) << st.typed;
  }
  // Focus lost with a text that is no count, then gained again: the count comes back.
  s.click(field.x - 40, field.y - 60);
  s.ui.rec_keep_text = "0";
  s.pass();
  s.click(fx, fy);
  s.pass();
  EXPECT_EQ(s.ui.rec_keep_text, "42");
}

// The line shows only the file name of a recording path, and an empty path leaves just the prefix.
// A stopped status shows its reason in orange, and Off gives no line, so nothing further is
// checked for it.
TEST(Settings, RecordingStatusLineAndDot) {
  struct Case {
    RecordingUiStatus status;
    std::string text;
    ImU32 colour;
  };
  const Case cases[] = {
      {{RecordingUiStatus::Off{}}, "", 0},
      {{RecordingUiStatus::Waiting{}}, "녹화 준비 중 (첫 화면 대기)", gui::TEXT},
      {{RecordingUiStatus::Recording{"/home/op/녹화/세션 1.mp4"}},
       "녹화 중: 세션 1.mp4",
       gui::TEXT},
      {{RecordingUiStatus::Recording{""}}, "녹화 중: ", gui::TEXT},
      {{RecordingUiStatus::Stopped{"디스크 공간 부족"}}, "디스크 공간 부족", gui::ORANGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording_status_line(c.status), c.text);
    Settings s;
    s.ui.settings_tab = 3;
    s.ui.recording_status = c.status;
    ImDrawData* data = nullptr;
    s.pass();
    // A second pass without begin_ui_pass, whose draw data is then searched for the tab's status
    // dot.
    s.gui.bare_pass([&] { draw_settings_window(s.ui); });
    data = ImGui::GetDrawData();
    if (c.text.empty()) continue;
    EXPECT_EQ(s.gui.texts().find(c.text)->colour, c.colour) << c.text;
    // The tab's status dot.
    const ImVec2 label = s.text_at("녹화");
    // The dot is orange for a stopped recording and red otherwise. It is searched for in a box
    // 60–110 px right of the tab label.
    const ImU32 dot = c.colour == gui::ORANGE ? gui::ORANGE : gui::RED;
    EXPECT_TRUE(gui::testing::has_colour_in(data, dot, ImVec2(label.x + 60, label.y - 10),
                                            ImVec2(label.x + 110, label.y + 20)))
        << c.text;
  }
}

// Recording settings that could not be saved are said in the recording tab for as long as it
// holds, under the status line.
TEST(Settings, UnsavedRecordingSettingsAreSaidInTheRecordingTab) {
  Settings s;
  s.ui.settings_tab = 3;
  s.ui.rec_enabled = true;
  s.ui.recording_status = {RecordingUiStatus::Recording{"/rec/a.mp4"}};
  // The orange text the recording tab paints in one pass, its wrapped lines joined.
  const auto orange = [&] {
    s.pass();
    s.gui.bare_pass([&] { draw_settings_window(s.ui); });
    std::string painted;
    for (const auto& t : s.gui.texts().texts()) {
      if (t.colour == gui::ORANGE) painted += (painted.empty() ? "" : " ") + t.text;
    }
    return painted;
  };
  EXPECT_EQ(orange(), "");
  s.ui.rec_settings_unsaved = "/cfg/recording.cfg: Read-only file system";
  const std::string painted = orange();
  EXPECT_NE(painted.find("/cfg/recording.cfg: Read-only file system"), std::string::npos)
      << painted;
  EXPECT_NE(painted.find("이번 연결에만"), std::string::npos) << painted;
}

TEST(Settings, RecordingSettingsFromUi) {
  UiState ui = gui::new_ui_state("local", "");
  ui.rec_folder_text = "  /home/op/녹화 \t";
  ui.rec_enabled = true;
  ui.rec_keep = false;
  // The keep count is clamped to 1..999, so 0 gives 1 and 5000 gives 999. The folder text is
  // trimmed of its spaces and tab.
  for (auto [count, expected] : {std::pair{0u, 1u}, {5u, 5u}, {999u, 999u}, {5000u, 999u}}) {
    ui.rec_keep_count = count;
    const auto r = recording_settings_from_ui(ui);
    EXPECT_EQ(r.keep_count, expected);
    EXPECT_EQ(r.dir, "/home/op/녹화");
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.keep);
  }
}

// Committing compares with the snapshots taken at opening.
TEST(SettingsCommit, RequestsOnlyWhatChanged) {
  struct Case {
    const char* what;
    void (*change)(UiState&);
    std::optional<std::uint32_t> bitrate, fps;
    bool curtain, recording;
  };
  // 3.005 differs from the snapshot's 3.0 by less than 0.01, so no request is made. 0.1 Mbps is
  // 100,000 bits, raised to the 200,000 floor. Blank folder text trims to the snapshot's dir. A
  // stopped status forces a request only while recording is switched on.
  const Case cases[] = {
      {"nothing", [](UiState&) {}, {}, {}, false, false},
      {"3.005 Mbps", [](UiState& u) { u.bitrate_mbps = 3.005f; }, {}, {}, false, false},
      {"0.1 Mbps", [](UiState& u) { u.bitrate_mbps = 0.1f; }, 200'000u, {}, false, false},
      {"7.5 Mbps", [](UiState& u) { u.bitrate_mbps = 7.5f; }, 7'500'000u, {}, false, false},
      {"fps", [](UiState& u) { u.fps_limit = 15; }, {}, 15u, false, false},
      {"text while off", [](UiState& u) { u.curtain_text = "x"; }, {}, {}, false, false},
      {"curtain on", [](UiState& u) { u.curtain_enabled = true; }, {}, {}, true, false},
      {"folder", [](UiState& u) { u.rec_folder_text = "/rec"; }, {}, {}, false, true},
      {"folder blanks", [](UiState& u) { u.rec_folder_text = "  "; }, {}, {}, false, false},
      {"stopped, off",
       [](UiState& u) { u.recording_status = {RecordingUiStatus::Stopped{"x"}}; },
       {},
       {},
       false,
       false},
  };
  for (const Case& c : cases) {
    UiState ui = gui::new_ui_state("local", "");
    ui.quality_snapshot =
        gui::QualitySnapshot{ui.curtain_text, ui.bitrate_mbps, ui.fps_limit, ui.curtain_enabled};
    ui.recording_snapshot = recording_settings_from_ui(ui);
    c.change(ui);
    commit_settings(ui);
    EXPECT_EQ(ui.bitrate_request, c.bitrate) << c.what;
    EXPECT_EQ(ui.fps_request, c.fps) << c.what;
    EXPECT_EQ(ui.curtain_request.has_value(), c.curtain) << c.what;
    EXPECT_EQ(ui.recording_settings_request.has_value(), c.recording) << c.what;
    // Committing consumes both snapshots, so a second commit would request nothing.
    EXPECT_FALSE(ui.quality_snapshot || ui.recording_snapshot) << c.what;
  }
  // The curtain text counts only when the curtain is on before and after.
  UiState ui = gui::new_ui_state("local", "");
  ui.curtain_enabled = true;
  ui.quality_snapshot = gui::QualitySnapshot{ui.curtain_text, ui.bitrate_mbps, ui.fps_limit, true};
  ui.curtain_text = "새 문구";
  commit_settings(ui);
  ASSERT_TRUE(ui.curtain_request);
  EXPECT_TRUE(ui.curtain_request->enabled);
  EXPECT_EQ(ui.curtain_request->text, "새 문구");
  // A stopped recording that is still switched on is asked for again.
  ui = gui::new_ui_state("local", "");
  ui.rec_enabled = true;
  ui.rec_folder_text = "/rec";
  ui.recording_status = {RecordingUiStatus::Stopped{"공간 부족"}};
  ui.recording_snapshot = recording_settings_from_ui(ui);
  commit_settings(ui);
  EXPECT_TRUE(ui.recording_settings_request);
}

TEST(SettingsWindow, CloseButtonAndBackdropCommitAlike) {
  for (bool by_backdrop : {false, true}) {
    Settings s;
    s.passes(2);
    s.ui.bitrate_mbps = 5.0f;
    // The window is centred at x 350..930, so (20, 780) lies on the backdrop outside it.
    if (by_backdrop) {
      s.click(20, kSettingsH - 20);
    } else {
      const ImVec2 title = s.text_at("원격 설정");
      // The title label sits 16 px in from the window's left edge. Adding the 580 px width and
      // stepping 30 px back lands on the close button at the title bar's right end.
      s.click(title.x - 16 + 580 - 30, title.y + 6);
    }
    EXPECT_FALSE(s.ui.settings_open) << by_backdrop;
    EXPECT_EQ(s.ui.bitrate_request, std::optional<std::uint32_t>(5'000'000)) << by_backdrop;
  }
}

TEST(SettingsWindow, DragStopsAtTheLimitsAndReopeningCentres) {
  Settings s;
  s.passes(2);
  const ImVec2 title = s.text_at("원격 설정");
  const float left0 = title.x - 16;
  // Centred left edge: (1280 - 580) / 2 = 350.
  EXPECT_NEAR(left0, (kSettingsW - 580) / 2, 1.0f);
  ASSERT_FALSE(s.ui.settings_window_pos);
  auto drag = [&](float dx, float dy) {
    const ImVec2 t = s.text_at("원격 설정");
    // Grabs the title bar 500 px from the window's left edge. It presses, moves and releases in
    // separate passes.
    const float x = t.x - 16 + 500;  // on the title bar, on the screen at every place tried
    s.gui.move_mouse(x, t.y + 6);
    s.pass();
    s.gui.mouse_down(true);
    s.pass();
    s.gui.move_mouse(x + dx, t.y + 6 + dy);
    s.pass();
    s.gui.mouse_down(false);
    s.passes(2);
  };
  drag(-3000, -900);
  ASSERT_TRUE(s.ui.settings_window_pos);
  // The left limit of -460 leaves the window's right 120 px on screen, and the top limit is 0.
  EXPECT_FLOAT_EQ(s.ui.settings_window_pos->first, -460);
  EXPECT_FLOAT_EQ(s.ui.settings_window_pos->second, 0);
  drag(100, 30);
  // From (-460, 0), a drag of (+100, +30) moves the window by exactly that.
  EXPECT_FLOAT_EQ(s.ui.settings_window_pos->first, -360);
  EXPECT_FLOAT_EQ(s.ui.settings_window_pos->second, 30);
  drag(5000, 5000);
  // The right and bottom limits are 1280 - 120 and 800 - 60.
  EXPECT_FLOAT_EQ(s.ui.settings_window_pos->first, kSettingsW - 120);
  EXPECT_FLOAT_EQ(s.ui.settings_window_pos->second, kSettingsH - 60);
  ASSERT_FALSE(s.ui.ui_rects.empty());
  // The rect pushed for the open window follows the clamped position.
  EXPECT_FLOAT_EQ(s.ui.ui_rects.back().min_x, kSettingsW - 120);
  // Closed and opened again: centred.
  s.ui.settings_open = false;
  s.pass();
  EXPECT_FALSE(s.ui.settings_window_pos);
  EXPECT_FALSE(s.ui.quality_snapshot);
  EXPECT_FALSE(s.ui.bitrate_request);  // closing from outside commits nothing
  s.ui.settings_open = true;
  s.passes(2);
  EXPECT_NEAR(s.text_at("원격 설정").x - 16, left0, 1.0f);
}

}  // namespace
}  // namespace quonvel::viewer::screens
