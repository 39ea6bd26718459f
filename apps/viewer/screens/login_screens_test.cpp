#include "viewer/screens/login_screens.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/pre_session_widgets.h"

namespace quonvel::viewer::screens {
namespace {

using gui::testing::HeadlessGui;

constexpr float kLoginW = 1000, kLoginH = 760;

// The sign-in and code cards in a central panel under the title bar, as the console draws them.
struct Cards {
  HeadlessGui gui{ImVec2(kLoginW, kLoginH)};
  std::string login_id, password, otp_code, masked_email = "a***@example.com";
  bool remember_id = false, trust_device = true, busy = false;
  std::optional<std::string> message;
  ConsoleActions actions;

  const ImDrawData* drawn = nullptr;  // the last pass's

  void login_pass() {
    drawn = gui.bare_pass([&] {
      draw_mini_title_bar(actions);
      begin_panel("central", ImVec2(0, kMiniTitleHeight),
                  ImVec2(kLoginW, kLoginH - kMiniTitleHeight), gui::PANEL_BG);
      draw_login_card(busy, message, login_id, password, remember_id, actions);
      end_panel();
    });
  }
  void otp_pass() {
    gui.bare_pass([&] {
      begin_panel("central", ImVec2(0, kMiniTitleHeight),
                  ImVec2(kLoginW, kLoginH - kMiniTitleHeight), gui::PANEL_BG);
      draw_otp_card(busy, masked_email, otp_code, trust_device, actions);
      end_panel();
    });
  }
  void press(ImGuiKey key, void (Cards::*pass)()) {
    gui.key(key, true);
    (this->*pass)();
    gui.key(key, false);
    (this->*pass)();
  }
  // A click on the centre of a painted text (the last pass's).
  void click_text(std::string_view text, void (Cards::*pass)()) {
    auto t = gui.texts().find(text);
    ASSERT_TRUE(t.has_value()) << text << "\n" << gui.texts().dump();
    gui.move_mouse(t->pos.x + 4, t->pos.y + 4);
    (this->*pass)();
    gui.mouse_down(true);
    (this->*pass)();
    gui.mouse_down(false);
    (this->*pass)();
  }
};

TEST(LoginCard, ARememberedIdentifierFocusesThePasswordElseTheIdentifier) {
  Cards with_id;
  with_id.login_id = "alice";
  for (int i = 0; i < 3; ++i) with_id.login_pass();
  with_id.gui.type("pw");
  with_id.login_pass();
  EXPECT_EQ(with_id.password, "pw");
  EXPECT_EQ(with_id.login_id, "alice");

  Cards empty;
  empty.login_id = "  ";
  for (int i = 0; i < 3; ++i) empty.login_pass();
  empty.gui.type("bob");
  empty.login_pass();
  EXPECT_EQ(empty.login_id, "  bob");
  EXPECT_EQ(empty.password, "");
}

// Tab goes round the card's Tab stops: identifier, password, the sign-in button (which wears the
// focus ring and takes no typing), and round again; Shift+Tab goes back. Each field keeps its
// text and gets the keys typed while it has the focus.
TEST(LoginCard, TabMovesBetweenTheFields) {
  gui::ui_map_keep_for_tests();
  Cards c;
  for (int i = 0; i < 3; ++i) c.login_pass();
  auto button_ringed = [&] {
    for (const gui::UiMapEntry& e : gui::ui_map_entries()) {
      if (e.name != "원격접속 시작") continue;
      const float x = static_cast<float>(e.x), y = static_cast<float>(e.y);
      return gui::testing::has_colour_in(c.drawn, gui::WHITE, ImVec2(x, y - 4),
                                         ImVec2(x + static_cast<float>(e.w), y - 0.5f));
    }
    ADD_FAILURE() << "no sign-in button in the map";
    return false;
  };
  auto tab = [&](bool back) {
    ImGui::SetCurrentContext(c.gui.context());
    ImGui::GetIO().KeyShift = back;
    c.press(ImGuiKey_Tab, &Cards::login_pass);
    ImGui::GetIO().KeyShift = false;
    c.login_pass();
  };
  auto type = [&](const char* text) {
    c.gui.type(text);
    c.login_pass();
  };
  type("bob");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    tab(false);
    type("p");
    EXPECT_FALSE(button_ringed());
    tab(false);
    EXPECT_TRUE(button_ringed());
    type("!");
    tab(false);
    EXPECT_FALSE(button_ringed());
    type("b");
  }
  EXPECT_EQ(c.login_id, "bobbb");
  EXPECT_EQ(c.password, "pp");
  tab(true);
  EXPECT_TRUE(button_ringed());
  tab(true);
  type("q");
  tab(true);
  type("x");
  tab(true);
  EXPECT_TRUE(button_ringed());  // back from the first stop to the last
  EXPECT_EQ(c.login_id, "bobbbx");
  EXPECT_EQ(c.password, "ppq");
  EXPECT_FALSE(c.actions.login_request);
}

// Return or space on the sign-in button that Tab focused presses it once, however long the key
// is held; typing into the fields (spaces included) presses nothing.
TEST(LoginCard, ReturnOrSpaceOnTheFocusedButtonPressesItOnce) {
  for (ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_Space}) {
    SCOPED_TRACE(key == ImGuiKey_Enter ? "Return" : "space");
    Cards c;
    c.login_id = "alice";
    for (int i = 0; i < 3; ++i) c.login_pass();
    c.gui.type("a b");
    c.login_pass();
    EXPECT_FALSE(c.actions.login_request);
    c.press(ImGuiKey_Tab, &Cards::login_pass);
    c.login_pass();
    EXPECT_FALSE(c.actions.login_request);
    int presses = 0;
    c.gui.key(key, true);
    for (int i = 0; i < 40; ++i) {  // held past the key repeat's delay
      c.login_pass();
      presses += std::exchange(c.actions.login_request, false) ? 1 : 0;
    }
    c.gui.key(key, false);
    c.login_pass();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(c.password, "a b");
  }
}

// A click on a check box's label toggles it as a click on the box does (sign-in and code cards).
TEST(LoginCard, AClickOnACheckBoxLabelTogglesIt) {
  Cards c;
  c.login_pass();
  c.click_text("아이디 저장", &Cards::login_pass);
  EXPECT_TRUE(c.remember_id);
  c.click_text("아이디 저장", &Cards::login_pass);
  EXPECT_FALSE(c.remember_id);
  c.otp_pass();
  c.click_text("이 기기 신뢰하기 (90일간 코드 없이 로그인)", &Cards::otp_pass);
  EXPECT_FALSE(c.trust_device);
}

// The card asks for the password field's focus in its first pass; a click on the identifier
// that comes before the next pass (pointer moved and pressed at once) keeps the keyboard.
TEST(LoginCard, AClickWinsOverTheFirstPassFocus) {
  Cards c;
  c.login_id = "alice";
  c.login_pass();
  auto label = c.gui.texts().find("아이디");
  ASSERT_TRUE(label.has_value());
  // The field lies under its label; the pointer goes to its right end (after the text).
  c.gui.move_mouse(label->pos.x + 300, label->pos.y + 30);
  c.gui.mouse_down(true);
  c.login_pass();
  c.gui.mouse_down(false);
  c.login_pass();
  c.gui.type("x");
  c.login_pass();
  EXPECT_EQ(c.login_id, "alicex");
  EXPECT_EQ(c.password, "");
}

TEST(LoginCard, EnterInThePasswordFieldRequestsLikeTheButton) {
  Cards enter;
  enter.login_id = "alice";
  for (int i = 0; i < 3; ++i) enter.login_pass();
  enter.gui.type("secret");
  enter.login_pass();
  EXPECT_FALSE(enter.actions.login_request);
  enter.press(ImGuiKey_Enter, &Cards::login_pass);
  EXPECT_TRUE(enter.actions.login_request);
  EXPECT_EQ(enter.password, "secret");

  Cards button;
  button.login_pass();
  button.click_text("원격접속 시작", &Cards::login_pass);
  EXPECT_TRUE(button.actions.login_request);

  // Enter with no field focused (the focus was taken by a click on the background).
  Cards elsewhere;
  elsewhere.login_pass();
  elsewhere.click_text("원격제어 관리 콘솔", &Cards::login_pass);
  elsewhere.actions = {};
  ImGui::SetCurrentContext(elsewhere.gui.context());
  ImGui::ClearActiveID();
  elsewhere.gui.key(ImGuiKey_Enter, true);
  elsewhere.gui.bare_pass([] {});
  elsewhere.gui.key(ImGuiKey_Enter, false);
  EXPECT_FALSE(elsewhere.actions.login_request);
}

TEST(LoginCard, BusyShowsOnlyTheSpinnerAndNothingCanBeRequested) {
  Cards c;
  c.busy = true;
  c.login_id = "alice";
  c.login_pass();
  EXPECT_TRUE(c.gui.texts().painted("로그인 중..."));
  EXPECT_FALSE(c.gui.texts().painted("아이디"));
  EXPECT_FALSE(c.gui.texts().painted("원격접속 시작"));
  EXPECT_EQ(c.gui.texts().find("로그인 중...")->colour, gui::TEXT_MUTED);
  c.press(ImGuiKey_Enter, &Cards::login_pass);
  c.gui.type("x");
  c.login_pass();
  EXPECT_FALSE(c.actions.login_request);
  EXPECT_EQ(c.login_id, "alice");
  // The spinner asks to be drawn again.
  EXPECT_TRUE(c.gui.runtime().repaint.take().has_value());
}

TEST(LoginCard, MessageInRedAboveTheFields) {
  Cards c;
  c.message = "아이디와 비밀번호를 입력하세요.";
  c.login_pass();
  auto m = c.gui.texts().find(*c.message);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->colour, gui::RED);
  EXPECT_LT(m->pos.y, c.gui.texts().find("아이디")->pos.y);
  EXPECT_EQ(c.gui.texts().find("비밀번호 찾기")->colour, gui::TEXT_DIM);
}

// Texts that can be long (the service's failure text, the masked address) wrap in the card's
// 320-point column instead of running past the card.
TEST(LoginCard, LongTextsWrapInTheColumn) {
  const std::string long_text =
      "The sign-in service answered with a long explanation of what went wrong, much wider than "
      "the card";
  auto check = [](const Cards& c, std::string_view field, std::string_view first_word) {
    auto label = c.gui.texts().find(field);
    ASSERT_TRUE(label.has_value());
    const float left = label->pos.x, right = left + 320;
    int lines = 0;
    for (const auto& t : c.gui.texts().texts()) {
      if (t.pos.x < left - 0.5f || t.pos.x > right) continue;
      EXPECT_LE(t.pos.x + gui::text_width(t.text, t.size), right + 0.5f) << t.text;
      lines += t.text.starts_with(first_word) ? 1 : 0;
    }
    EXPECT_EQ(lines, 1) << c.gui.texts().dump();
  };
  Cards login;
  login.message = long_text;
  login.login_pass();
  check(login, "아이디", "The sign-in");
  // Nothing is cut off: the last line ends the text.
  EXPECT_TRUE(std::ranges::any_of(login.gui.texts().texts(), [](const auto& t) {
    return t.text.ends_with("the card");
  })) << login.gui.texts().dump();

  Cards otp;
  otp.masked_email = "a.very.long.mailbox.name.for.testing******@subdomain.example-company.test";
  otp.otp_pass();
  check(otp, "인증 코드", "a.very");
}

TEST(MiniTitleBar, ButtonsDragAndDoubleClick) {
  Cards c;
  c.login_pass();
  // Close, maximise and minimise from the right edge.
  auto click = [&](float x, float y) {
    c.actions = {};
    c.gui.move_mouse(x, y);
    c.login_pass();
    c.gui.mouse_down(true);
    c.login_pass();
    c.gui.mouse_down(false);
    c.login_pass();
  };
  click(kLoginW - 8 - 15, 22);
  EXPECT_TRUE(c.actions.close);
  EXPECT_FALSE(c.actions.window_move);
  click(kLoginW - 8 - 30 - 2 - 15, 22);
  EXPECT_TRUE(c.actions.window_toggle_maximize)
      << c.actions.close << c.actions.window_minimize
      << ImGui::GetCurrentContext()->HoveredIdPreviousFrame << " "
      << ImGui::GetCurrentContext()->ActiveId;
  click(kLoginW - 8 - 60 - 4 - 15, 22);
  EXPECT_TRUE(c.actions.window_minimize);

  // A drag from the bar's background.
  c.actions = {};
  c.gui.move_mouse(300, 20);
  c.login_pass();
  c.gui.mouse_down(true);
  c.login_pass();
  c.gui.move_mouse(340, 30);
  c.login_pass();
  EXPECT_TRUE(c.actions.window_move);
  c.gui.mouse_down(false);
  c.login_pass();

  // A double click.
  c.actions = {};
  click(300, 20);
  c.gui.mouse_down(true);
  c.login_pass();
  c.gui.mouse_down(false);
  c.login_pass();
  EXPECT_TRUE(c.actions.window_toggle_maximize);
  EXPECT_FALSE(c.actions.window_move);
}

// The code card follows the sign-in card whose password field had the keyboard. The passes it
// asks for at once (while the focus moves) give its field the keyboard before any key, so the
// first digit counts.
TEST(OtpCard, TakesTheKeyboardBeforeTheFirstKey) {
  Cards c;
  c.login_id = "alice";
  for (int i = 0; i < 3; ++i) c.login_pass();
  ASSERT_NE(ImGui::GetActiveID(), 0u);  // the password field
  int passes = 0;
  do {
    c.otp_pass();
    ++passes;
  } while (gui::keyboard_focus_moving() && passes < 10);
  EXPECT_LT(passes, 10) << "the focus keeps moving";
  c.gui.type("3");
  c.otp_pass();
  c.gui.type("11528");
  c.otp_pass();
  EXPECT_EQ(c.otp_code, "311528");
}

TEST(OtpCard, TheFieldKeepsAtMostSixDigits) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  for (const Case& k :
       {Case{"1a2-3 4b5c6", "123456"}, Case{"12345678", "123456"}, Case{"일2삼3", "23"}}) {
    Cards c;
    for (int i = 0; i < 3; ++i) c.otp_pass();
    c.gui.type(k.typed);
    c.otp_pass();
    c.otp_pass();
    EXPECT_EQ(c.otp_code, k.kept) << k.typed;
  }
  std::string code = "x1２3";  // a full-width digit is not an ASCII digit
  clean_otp_code(code);
  EXPECT_EQ(code, "13");
}

// A person clicks the field and leaves the pointer on it: a blank or a letter typed between
// the digits (cleaned away at once) must not take the keyboard from the field, or the digits
// after it and the Enter are lost. A paste with a trailing blank is the same.
TEST(OtpCard, CleaningKeepsTheKeyboardWithThePointerOnTheField) {
  for (const auto& steps :
       {std::vector<std::string>{"12 3a", "4-56"}, std::vector<std::string>{"123456 "}}) {
    Cards c;
    for (int i = 0; i < 3; ++i) c.otp_pass();
    auto label = c.gui.texts().find("인증 코드");
    ASSERT_TRUE(label.has_value());
    c.gui.move_mouse(label->pos.x + 40, label->pos.y + 32);  // on the edit below its label
    c.otp_pass();
    c.gui.mouse_down(true);
    c.otp_pass();
    c.gui.mouse_down(false);
    c.otp_pass();
    const ImGuiID field = ImGui::GetActiveID();
    ASSERT_NE(field, 0u);
    for (const std::string& typed : steps) {
      c.gui.type(typed);
      c.otp_pass();
      c.otp_pass();
      EXPECT_EQ(ImGui::GetActiveID(), field) << typed;
    }
    EXPECT_EQ(c.otp_code, "123456");
    c.press(ImGuiKey_Enter, &Cards::otp_pass);
    EXPECT_TRUE(c.actions.otp_submit) << steps.front();
  }
}

TEST(OtpCard, SubmitByEnterOrButtonAndBackToAnotherAccount) {
  Cards c;
  for (int i = 0; i < 3; ++i) c.otp_pass();
  EXPECT_TRUE(c.gui.texts().painted("a***@example.com 로 인증 코드를 보냈습니다."));
  c.gui.type("123456");
  c.otp_pass();
  c.press(ImGuiKey_Enter, &Cards::otp_pass);
  EXPECT_TRUE(c.actions.otp_submit);

  c.actions = {};
  c.click_text("확인", &Cards::otp_pass);
  EXPECT_TRUE(c.actions.otp_submit);
  EXPECT_FALSE(c.actions.back_or_exit);

  c.actions = {};
  c.click_text("다른 계정으로 로그인", &Cards::otp_pass);
  EXPECT_TRUE(c.actions.back_or_exit);
  EXPECT_FALSE(c.actions.otp_submit);
  EXPECT_EQ(c.gui.texts().find("다른 계정으로 로그인")->colour, gui::TEXT_DIM);
}

TEST(OtpCard, BusyShowsOnlyTheSpinnerAndIgnoresEnter) {
  Cards c;
  c.busy = true;
  c.otp_code = "123456";
  c.otp_pass();
  EXPECT_TRUE(c.gui.texts().painted("인증 중..."));
  EXPECT_FALSE(c.gui.texts().painted("인증 코드"));
  c.press(ImGuiKey_Enter, &Cards::otp_pass);
  EXPECT_FALSE(c.actions.otp_submit);
}

}  // namespace
}  // namespace quonvel::viewer::screens
