// The program's own input-method client: presses wait for the input method's answer in their
// order, a press it took gives no key, one it handed back or let through goes on as typed, and a
// click or the keyboard leaving the field ends the composition into the field's text with the
// input method's own commit for that reset dropped. Also in the GUI: a button pressed while a
// syllable composes finds it in the field.

#include "viewer/gui/ime_front.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <map>

#include "viewer/gui/ime.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/testing/sdl_events.h"

namespace quonvel::viewer::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kReturn = 0xFF0D, kBackSpace = 0xFF08;

// An input method that answers when the test says.
class FakeLink final : public ImeLink {
 public:
  bool ready() const override { return true; }
  void process_key(std::uint64_t id, const ImeKey& key) override { asked.push_back({id, key}); }
  void focus(bool in) override { calls.push_back(in ? "focus in" : "focus out"); }
  void reset() override { calls.push_back("reset"); }
  void cursor(const SDL_Rect&) override {}
  void take_news(std::vector<ImeNews>& out) override {
    out.insert(out.end(), news.begin(), news.end());
    news.clear();
  }
  bool news_waiting() const override { return !news.empty(); }

  void commit(const std::string& t) { news.push_back({ImeNews::Kind::Commit, t, {}, 0, false}); }
  void preedit(const std::string& t) { news.push_back({ImeNews::Kind::Preedit, t, {}, 0, false}); }
  void forward(const ImeKey& k) { news.push_back({ImeNews::Kind::Forward, "", k, 0, false}); }
  void answer(std::uint64_t id, bool handled) {
    news.push_back({ImeNews::Kind::Answer, "", {}, id, handled});
  }
  std::uint64_t last_id() const { return asked.empty() ? 0 : asked.back().first; }

  std::vector<std::pair<std::uint64_t, ImeKey>> asked;
  std::vector<std::string> calls;
  std::vector<ImeNews> news;
};

// Key presses carry their window-system record in `keysym.unused` here (the test's own table).
std::map<Uint32, ImeKey> g_keys;

SDL_Event key_event(Uint32 type, SDL_Keycode sym, std::uint32_t keyval) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  if (type == SDL_KEYDOWN) {
    const Uint32 tag = static_cast<Uint32>(g_keys.size() + 1);
    g_keys[tag] = ImeKey{keyval, keyval & 0xFF, 0};
    e.key.keysym.unused = tag;
  }
  return e;
}
SDL_Event down(SDL_Keycode sym, std::uint32_t keyval) {
  return key_event(SDL_KEYDOWN, sym, keyval);
}
SDL_Event up(SDL_Keycode sym) { return key_event(SDL_KEYUP, sym, 0); }
SDL_Event text(const char* t) { return testing::text_event(t); }
SDL_Event button(Uint32 type, int x = 0, int y = 0) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = x;
  e.button.y = y;
  return e;
}

std::optional<ImeKey> lookup(const SDL_Event& e) {
  auto it = g_keys.find(e.key.keysym.unused);
  if (it == g_keys.end()) return std::nullopt;
  return it->second;
}

// "D(Return)", "U(Return)", "T한", "E하", "E", "B↓", "B↑".
std::string describe(const std::vector<SDL_Event>& events) {
  std::string out;
  for (const SDL_Event& e : events) {
    if (!out.empty()) out += " ";
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        out += std::string(e.type == SDL_KEYDOWN ? "D(" : "U(") + SDL_GetKeyName(e.key.keysym.sym) +
               ")";
        break;
      case SDL_TEXTINPUT:
        out += std::string("T") + e.text.text;
        break;
      case SDL_TEXTEDITING:
        out += std::string("E") + e.edit.text;
        break;
      case SDL_MOUSEBUTTONDOWN:
        out += "B↓";
        break;
      case SDL_MOUSEBUTTONUP:
        out += "B↑";
        break;
      default:
        out += "?";
    }
  }
  return out;
}

struct Front {
  FakeLink link;
  ImeFront front{&link, lookup};
  std::vector<SDL_Event> out;
  Clock::time_point now{};
  Front() { front.set_active(true, out); }
  void push(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& e : events) front.push(e, now, out);
  }
  void poll() { front.poll(now, out); }
  std::string taken() {
    std::string s = describe(out);
    out.clear();
    return s;
  }
};

// What ibus-hangul 1.5.4 answers when a key ends the syllable 한, with its event forwarding on
// (the key handed back, the press taken) and off (the press let through): either way the
// commit, then the key as typed, its own text once.
TEST(ImeFront, AKeyEndingASyllableComesAfterTheCommitWithEitherForwarding) {
  struct Case {
    const char* what;
    SDL_Keycode sym;
    std::uint32_t keyval;
    const char* own_text;  // the window's text for the press
    bool forwarding;
    const char* expected;
  };
  const Case cases[] = {
      {"Return, forwarding on", SDLK_RETURN, kReturn, nullptr, true, "E T한 D(Return) U(Return)"},
      {"Return, forwarding off", SDLK_RETURN, kReturn, nullptr, false, "E T한 D(Return) U(Return)"},
      {"Space, forwarding on", SDLK_SPACE, ' ', " ", true, "E T한 D(Space) T  U(Space)"},
      {"Space, forwarding off", SDLK_SPACE, ' ', " ", false, "E T한 D(Space) T  U(Space)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Front f;
    f.link.preedit("한");
    f.poll();
    EXPECT_EQ(f.taken(), "E한");
    f.push({down(c.sym, c.keyval)});
    if (c.own_text) f.push({text(c.own_text)});
    f.push({up(c.sym)});
    EXPECT_EQ(f.taken(), "") << "the press and its release wait for the answer";
    ASSERT_EQ(f.link.asked.size(), 1u);
    EXPECT_EQ(f.link.asked[0].second.keyval, c.keyval);
    f.link.preedit("");
    f.link.commit("한");
    if (c.forwarding) f.link.forward(f.link.asked[0].second);
    f.link.answer(f.link.last_id(), c.forwarding);
    f.poll();
    EXPECT_EQ(f.taken(), c.expected);
  }
}

// Presses the input method took give nothing of their own (their composition comes as editing
// events); presses behind an unanswered one wait, in their order, whatever comes in between.
TEST(ImeFront, PressesWaitForTheirAnswersInOrder) {
  Front f;
  f.push({down(SDLK_g, 'g'), text("g"), up(SDLK_g), down(SDLK_k, 'k'), text("k"), up(SDLK_k)});
  EXPECT_EQ(f.taken(), "");
  ASSERT_EQ(f.link.asked.size(), 2u);
  f.link.preedit("ㅎ");
  f.link.answer(f.link.asked[0].first, true);
  f.poll();
  EXPECT_EQ(f.taken(), "Eㅎ U(G)") << "the second press still waits";
  f.link.preedit("하");
  f.link.answer(f.link.asked[1].first, true);
  f.poll();
  EXPECT_EQ(f.taken(), "E하 U(K)");
  // BackSpace inside the syllable is the input method's; after it, the field's.
  f.push({down(SDLK_BACKSPACE, kBackSpace), up(SDLK_BACKSPACE)});
  f.link.preedit("ㅎ");
  f.link.answer(f.link.last_id(), true);
  f.poll();
  EXPECT_EQ(f.taken(), "Eㅎ U(Backspace)");
  f.push({down(SDLK_BACKSPACE, kBackSpace), up(SDLK_BACKSPACE)});
  f.link.preedit("");
  f.link.answer(f.link.last_id(), true);
  f.poll();
  EXPECT_EQ(f.taken(), "E U(Backspace)");
  f.push({down(SDLK_BACKSPACE, kBackSpace), up(SDLK_BACKSPACE)});
  f.link.forward(f.link.asked.back().second);
  f.poll();
  EXPECT_EQ(f.taken(), "D(Backspace) U(Backspace)") << "handed back: the field's";
  f.link.answer(f.link.last_id(), true);
  f.poll();
  EXPECT_EQ(f.taken(), "") << "the answer after the key was handed back adds nothing";
}

// An input method that never answers holds no key for longer than kAnswerWait; one that is off
// (no field has the keys) is never asked.
TEST(ImeFront, KeysGoOnWithoutAnAnswerAndWithoutTheInputMethod) {
  Front f;
  f.push({down(SDLK_a, 'a'), text("a"), up(SDLK_a)});
  f.now += ImeFront::kAnswerWait - 1ms;
  f.poll();
  EXPECT_EQ(f.taken(), "");
  f.now += 1ms;
  f.poll();
  EXPECT_EQ(f.taken(), "D(A) Ta U(A)");

  f.front.set_active(false, f.out);
  EXPECT_EQ(f.link.calls, (std::vector<std::string>{"focus in", "focus out"}));
  const auto asked = f.link.asked.size();
  f.push({down(SDLK_b, 'b'), text("b"), up(SDLK_b)});
  EXPECT_EQ(f.taken(), "D(B) Tb U(B)");
  EXPECT_EQ(f.link.asked.size(), asked);
}

// A click, or the keyboard leaving the field, while 요 composes: 요 is the field's text before
// the click, the input method is reset, and its commit of 요 for the reset is dropped (with
// ibus-hangul it comes; another engine may drop the composition instead, and then a later 요
// typed anew is the field's).
TEST(ImeFront, AClickOrLeavingTheFieldEndsTheCompositionIntoTheField) {
  for (const bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "the reset commits" : "the reset drops the composition");
    Front f;
    f.link.preedit("요");
    f.poll();
    f.taken();
    f.push({button(SDL_MOUSEBUTTONDOWN), button(SDL_MOUSEBUTTONUP)});
    EXPECT_EQ(f.taken(), "E T요 B↓ B↑");
    EXPECT_EQ(f.link.calls.back(), "reset");
    f.link.preedit("");
    if (echo) f.link.commit("요");
    f.poll();
    EXPECT_EQ(f.taken(), "") << "nothing comes back after the click";
    // 요 typed again.
    f.push({down(SDLK_d, 'd')});
    f.link.preedit("ㅇ");
    f.link.answer(f.link.last_id(), true);
    f.push({down(SDLK_y, 'y')});
    f.link.preedit("요");
    f.link.answer(f.link.last_id(), true);
    f.push({down(SDLK_RETURN, kReturn)});
    f.link.preedit("");
    f.link.commit("요");
    f.link.answer(f.link.last_id(), false);
    f.poll();
    EXPECT_EQ(f.taken(), "Eㅇ E요 E T요 D(Return)");
  }
  // The keyboard leaving the field.
  Front f;
  f.link.preedit("요");
  f.poll();
  f.taken();
  f.front.set_active(false, f.out);
  EXPECT_EQ(f.taken(), "E T요");
  EXPECT_EQ(f.link.calls, (std::vector<std::string>{"focus in", "reset", "focus out"}));
  f.link.commit("요");
  f.poll();
  EXPECT_EQ(f.taken(), "");
}

// The GUI: a one-line field with 안녕하세 committed and 요 composing, then a press on a button
// beside it that takes the field's text (as the chat window's send button does).
TEST(ImeFrontInTheGui, AButtonPressedWhileComposingFindsTheSyllableInTheField) {
  testing::HeadlessGui gui{ImVec2(800, 600)};
  Front f;
  ImeEvents ime;
  std::string field, sent;
  bool first = true;
  auto hand_out = [&](std::vector<SDL_Event>& events) {
    for (const SDL_Event& e : events) {
      if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP ||
          e.type == SDL_MOUSEMOTION) {
        gui.pointer_event(e);
      } else {
        hand_to_imgui(e, nullptr);
      }
    }
    events.clear();
  };
  std::vector<SDL_Event> now;
  auto through = [&] {
    for (const SDL_Event& e : f.out) {
      ime.set_pointer_busy(gui.pointer_button_waiting());
      ime.push(e, Clock::time_point{}, now);
    }
    f.out.clear();
    hand_out(now);
  };
  auto pass = [&] {
    f.poll();
    through();
    ime.set_pointer_busy(gui.pointer_button_waiting());
    ime.begin_pass(Clock::time_point{}, now);
    hand_out(now);
    gui.pass([&] {
      // The button comes first in the pass: it reads the field before the field takes the
      // pass's text.
      ImGui::SetCursorScreenPos(ImVec2(300, 50));
      if (ImGui::Button("send", ImVec2(60, 30))) sent = std::exchange(field, {});
      ImGui::SetCursorScreenPos(ImVec2(50, 50));
      if (std::exchange(first, false)) ImGui::SetKeyboardFocusHere();
      ImGui::SetNextItemWidth(200);
      ImGui::InputText("##line", &field);
    });
    ime.set_pointer_busy(gui.pointer_button_waiting());
    ime.end_pass(now);
    hand_out(now);
  };
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 330;
  motion.motion.y = 65;
  gui.pointer_event(motion);
  pass();
  pass();
  f.link.commit("안녕하세");
  f.link.preedit("요");
  pass();
  pass();
  EXPECT_EQ(field, "안녕하세");
  f.push({button(SDL_MOUSEBUTTONDOWN, 330, 65), button(SDL_MOUSEBUTTONUP, 330, 65)});
  through();
  for (int i = 0; i < 6; ++i) pass();
  EXPECT_EQ(sent, "안녕하세요");
  // The input method's own commit of 요 for the reset comes too late to count and is dropped.
  f.link.preedit("");
  f.link.commit("요");
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(field, "");
}

}  // namespace
}  // namespace quonvel::viewer::gui
