#include "viewer/gui/widgets.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <string>

#include "viewer/gui/chrome.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {
namespace {

using testing::has_colour_in;
using testing::HeadlessGui;

// The host window has padding 8, so the first widget starts at (8, 8).
constexpr float kX = 8, kY = 8;

TEST(Widgets, SwitchFlipsAndReportsChangedOnlyInTheClickPass) {
  HeadlessGui gui;
  bool flag = false;
  Response r;
  auto body = [&] { r = check_box("sw", flag); };
  gui.move_mouse(kX + 20, kY + 12);
  gui.pass(body);  // ImGui finds the hovered window from the previous pass
  const ImDrawData* hovered_off = gui.pass(body);
  EXPECT_TRUE(r.hovered);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(has_colour_in(hovered_off, HOVER_FILL, ImVec2(kX, kY), ImVec2(kX + 44, kY + 24)));

  gui.mouse_down(true);
  gui.pass(body);
  gui.mouse_down(false);
  gui.pass(body);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(flag);
  const ImDrawData* after = gui.pass(body);
  EXPECT_FALSE(r.changed);
  // On and hovered: the accent fill, no hover fill; the knob sits 12 in from the right end.
  EXPECT_TRUE(has_colour_in(after, ACCENT, ImVec2(kX, kY), ImVec2(kX + 44, kY + 24)));
  EXPECT_FALSE(has_colour_in(after, HOVER_FILL, ImVec2(kX, kY), ImVec2(kX + 44, kY + 24)));
  EXPECT_TRUE(
      has_colour_in(after, TEXT, ImVec2(kX + 32 - 9.5f, kY), ImVec2(kX + 32 + 9.5f, kY + 24)));
  EXPECT_FALSE(has_colour_in(after, TEXT, ImVec2(kX, kY), ImVec2(kX + 12, kY + 24)));
}

TEST(Widgets, DisabledIconButtonNeverClicksAndShowsNoTooltip) {
  HeadlessGui gui;
  auto icon = gui.textures().create_rgba("i", 1, 1, std::vector<std::uint8_t>{0, 0, 0, 255});
  for (bool enabled : {true, false}) {
    int clicks = 0;
    auto body = [&] { clicks += icon_button("ib", icon, "새 폴더", enabled) ? 1 : 0; };
    gui.click(kX + 13, kY + 13, body);
    const ImDrawData* d = gui.pass(body);
    EXPECT_EQ(clicks, enabled ? 1 : 0);
    const bool tooltip = ImGui::FindWindowByName("##Tooltip_00") != nullptr &&
                         ImGui::FindWindowByName("##Tooltip_00")->Active;
    EXPECT_EQ(tooltip, enabled);
    // The icon's tint: TEXT when enabled, TEXT_DIM when not.
    EXPECT_TRUE(
        has_colour_in(d, enabled ? TEXT : TEXT_DIM, ImVec2(kX, kY), ImVec2(kX + 27, kY + 27)));
    EXPECT_EQ(has_colour_in(d, ACCENT_SOFT, ImVec2(kX, kY), ImVec2(kX + 27, kY + 27)), enabled);
  }
}

TEST(Widgets, PrimaryButtonFillFollowsThePress) {
  HeadlessGui gui;
  int clicks = 0;
  auto body = [&] { clicks += primary_button("연결", 200) ? 1 : 0; };
  gui.move_mouse(kX + 100, kY + 20);
  EXPECT_TRUE(has_colour_in(gui.pass(body), ACCENT, ImVec2(kX, kY), ImVec2(kX + 200, kY + 46)));
  gui.mouse_down(true);
  gui.pass(body);
  const ImDrawData* held = gui.pass(body);
  EXPECT_TRUE(has_colour_in(held, ACCENT_PRESSED, ImVec2(kX, kY), ImVec2(kX + 200, kY + 46)));
  gui.mouse_down(false);
  gui.pass(body);
  EXPECT_EQ(clicks, 1);
}

TEST(Widgets, HintFieldCharacterLimit) {
  for (int limit : {3, 0}) {
    HeadlessGui gui;
    std::string text;
    auto body = [&] { hint_text_field("##code", text, 200, "코드", true, limit); };
    gui.click(kX + 50, kY + 15, body);
    gui.type("abcd한글");
    gui.pass(body);
    gui.pass(body);
    EXPECT_EQ(text, limit == 3 ? "abc" : "abcd한글") << "limit " << limit;
  }
}

// ImGui checks pasted characters against the length before the paste, so the whole paste got
// in; the field cuts its text to the limit after the edit instead.
TEST(Widgets, HintFieldPasteStopsAtTheLimit) {
  HeadlessGui gui;
  std::string text;
  auto body = [&] { hint_text_field("##code", text, 200, "코드", true, 3); };
  gui.click(kX + 50, kY + 15, body);
  ImGui::SetClipboardText("12345678");
  ImGui::GetIO().KeyCtrl = true;
  gui.key(ImGuiKey_V, true);
  gui.pass(body);
  gui.key(ImGuiKey_V, false);
  ImGui::GetIO().KeyCtrl = false;
  gui.pass(body);
  gui.pass(body);
  EXPECT_EQ(text, "123");
  // What the field shows while it is being edited is cut too: typing on changes nothing.
  gui.type("9");
  gui.pass(body);
  gui.pass(body);
  EXPECT_EQ(text, "123");
}

TEST(Widgets, LabeledFieldEnteredByTabPutsTheCursorAtTheEnd) {
  HeadlessGui gui;
  std::string first = "x", second = "abc";
  auto body = [&] {
    labeled_text_field("아이디", first, false, 240);
    labeled_text_field("비밀번호", second, true, 240);
  };
  // Click into the first field, then Tab into the second and type.
  gui.click(kX + 100, kY + 30, body);
  gui.key(ImGuiKey_Tab, true);
  gui.pass(body);
  gui.key(ImGuiKey_Tab, false);
  gui.pass(body);
  gui.type("d");
  gui.pass(body);
  gui.pass(body);
  EXPECT_EQ(first, "x");
  EXPECT_EQ(second, "abcd");  // not "d": the text was not selected as a whole
}

// Tab from a text field moves the keyboard focus onto the control after it, which then wears
// the white ring (2 points out from its edges); the same control focused by a click does not.
TEST(Widgets, KeyboardFocusRingOnEveryControl) {
  struct Case {
    const char* name;
    std::function<Response()> control;
  };
  bool flag = false;
  const Case cases[] = {
      {"primary button",
       [] {
         Response r;
         r.clicked = primary_button("연결", 200);
         r.min = ImGui::GetItemRectMin();
         r.max = ImGui::GetItemRectMax();
         return r;
       }},
      {"chip", [] { return choice_chip("칩", 120, false); }},
      {"switch", [&] { return check_box("sw", flag); }},
      {"tool button", [] { return tool_button("tb", nullptr, "", false); }},
      {"window button",
       [] {
         Response r;
         r.clicked = window_button(WindowButton::Close);
         r.min = ImGui::GetItemRectMin();
         r.max = ImGui::GetItemRectMax();
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessGui gui;
    std::string text;
    Response r;
    int clicks = 0;
    auto body = [&] {
      hint_text_field("##f", text, 200, "", false, 0);
      r = c.control();
      clicks += r.clicked ? 1 : 0;
    };
    // The band just above the control, where only the ring's top edge lies.
    auto ringed = [&](const ImDrawData* d) {
      return has_colour_in(d, WHITE, ImVec2(r.min.x, r.min.y - 4), ImVec2(r.max.x, r.min.y - 0.5f));
    };
    gui.click(kX + 50, kY + 15, body);
    EXPECT_FALSE(ringed(gui.pass(body)));
    gui.key(ImGuiKey_Tab, true);
    gui.pass(body);
    gui.key(ImGuiKey_Tab, false);
    gui.pass(body);
    const ImDrawData* tabbed = gui.pass(body);
    EXPECT_TRUE(ringed(tabbed));
    EXPECT_EQ(clicks, 0);  // focused, not pressed

    gui.click((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2, body);
    const ImDrawData* clicked = gui.pass(body);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(ringed(clicked));
  }
}

// Tab goes from control to control in their order and round to the field again, Shift+Tab
// goes back; the focused control takes Return or space as one press, and typing reaches only
// the field.
TEST(Widgets, TabGoesRoundTheControlsAndBack) {
  HeadlessGui gui;
  std::string text;
  bool flag = false;
  Response first, second, sw;
  int first_clicks = 0, second_clicks = 0;
  auto body = [&] {
    hint_text_field("##f", text, 200, "", false, 0);
    first = choice_chip("하나", 120, false);
    second = choice_chip("둘", 120, false);
    sw = check_box("sw", flag);
    first_clicks += first.clicked ? 1 : 0;
    second_clicks += second.clicked ? 1 : 0;
  };
  auto ringed = [&](const Response& r) {
    return has_colour_in(gui.pass(body), WHITE, ImVec2(r.min.x, r.min.y - 4),
                         ImVec2(r.max.x, r.min.y - 0.5f));
  };
  auto press = [&](ImGuiKey key, bool shift = false) {
    ImGui::GetIO().KeyShift = shift;
    gui.key(key, true);
    gui.pass(body);
    gui.key(key, false);
    ImGui::GetIO().KeyShift = false;
    gui.pass(body);
  };
  gui.click(kX + 50, kY + 15, body);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    press(ImGuiKey_Tab);
    EXPECT_TRUE(ringed(first));
    press(ImGuiKey_Tab);
    EXPECT_FALSE(ringed(first));
    EXPECT_TRUE(ringed(second));
    press(ImGuiKey_Tab);
    EXPECT_TRUE(ringed(sw));
    gui.type("x");
    gui.pass(body);
    press(ImGuiKey_Tab);
    EXPECT_FALSE(ringed(sw));
    gui.type("y");
    gui.pass(body);
    gui.pass(body);
  }
  EXPECT_EQ(text, "yy");
  press(ImGuiKey_Tab, true);
  EXPECT_TRUE(ringed(sw));
  press(ImGuiKey_Space);
  EXPECT_TRUE(flag);
  press(ImGuiKey_Tab, true);
  EXPECT_TRUE(ringed(second));
  press(ImGuiKey_Enter);
  EXPECT_EQ(second_clicks, 1);
  EXPECT_EQ(first_clicks, 0);
  EXPECT_TRUE(ringed(second));  // a key press keeps the focus where it is
  EXPECT_TRUE(flag);
}

TEST(Layers, ScrimSwallowsClicksAndLaterLayersLieOnTop) {
  HeadlessGui gui;
  int clicks = 0;
  bool scrim = false;
  ImGuiWindow* dialog = nullptr;
  auto body = [&] {
    clicks += primary_button("아래", 200) ? 1 : 0;
    if (scrim) {
      draw_scrim("qv_modal_scrim", 140);
      if (begin_area("dialog", ImVec2(300, 300), LayerOrder::Foreground, true)) {
        ImGui::Dummy(ImVec2(50, 50));
      }
      dialog = end_area();
    }
  };
  gui.click(kX + 100, kY + 20, body);
  EXPECT_EQ(clicks, 1);
  scrim = true;
  gui.pass(body);
  gui.click(kX + 100, kY + 20, body);
  EXPECT_EQ(clicks, 1);
  // Stacking: the screen, then the scrim, then the dialog drawn after it.
  const auto order = gui.runtime().layers.stacking();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_STREQ(order[1]->Name, "qv_modal_scrim");
  EXPECT_EQ(order[2], dialog);
  // ImGui's own list ends with the same order.
  const auto& windows = ImGui::GetCurrentContext()->Windows;
  EXPECT_EQ(windows.back(), dialog);
  // A raised dialog stays above a scrim drawn after it.
  auto raised = [&] {
    if (begin_area("dialog", ImVec2(300, 300), LayerOrder::Foreground, true)) {
      ImGui::Dummy(ImVec2(50, 50));
    }
    ImGuiWindow* w = end_area();
    draw_scrim("qv_modal_scrim", 140);
    raise_layer(w);
  };
  gui.pass(raised);
  EXPECT_STREQ(gui.runtime().layers.stacking().back()->Name, "dialog");
}

TEST(Theme, WrittenWholeEveryPass) {
  HeadlessGui gui;
  gui.pass([] {
    // Some drawing code changes the style for its own part and never puts it back.
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);
    ImGui::GetStyle().ItemSpacing = ImVec2(1, 1);
  });
  gui.pass([] {
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]), CARD);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_FrameBg]), FIELD);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TextSelectedBg]),
              rgba(0, 130, 230, 102));
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.ItemSpacing.y, 8);
    EXPECT_EQ(style.FramePadding.x, 12);
    EXPECT_FALSE(ImGui::GetIO().ConfigWindowsResizeFromEdges);
  });
}

TEST(Paint, MonitorAspect) {
  HeadlessGui gui;
  UiState ui = new_ui_state("", "");
  ui.monitor_thumbs[1] = {7, gui.textures().create_rgba("t", 4, 3, std::vector<std::uint8_t>(48))};
  ui.monitor_thumbs[2] = {7, nullptr};
  struct Case {
    std::uint8_t index;
    std::uint16_t w, h;
    float want;
  } cases[] = {{1, 1920, 1080, 0.75f},
               {2, 1280, 1024, 0.8f},
               {3, 0, 0, 0.5625f},
               {3, 1920, 0, 0.5625f},
               {3, 1000, 500, 0.5f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(monitor_aspect(ui, c.index, c.w, c.h), c.want) << int(c.index);
  }
}

TEST(Paint, SweepPointsTurnDownwardsFromTheRight) {
  const auto p = sweep_points(10, 20, 4, 0, 180);
  EXPECT_NEAR(p[0].x, 14, 1e-5);
  EXPECT_NEAR(p[0].y, 20, 1e-5);
  EXPECT_NEAR(p[4].x, 10, 1e-5);
  EXPECT_NEAR(p[4].y, 24, 1e-5);  // 90 degrees points down
  EXPECT_NEAR(p[8].x, 6, 1e-5);
}

TEST(Paint, TextWidthGrowsWithSizeAndToolbarAddsRoom) {
  HeadlessGui gui;
  gui.pass([] {
    const float w12 = text_width("Quonvel", 12.0f);
    const float w16 = text_width("Quonvel", 16.0f);
    EXPECT_GT(w12, 20);
    EXPECT_NEAR(w16 / w12, 16.0f / 12.0f, 0.15f);
    EXPECT_FLOAT_EQ(toolbar_label_width("Quonvel").x, text_width("Quonvel", 12.5f) + 46);
  });
}

}  // namespace
}  // namespace quonvel::viewer::gui
