// The input method's events in the GUI host: compositions held and drawn, commits put back in
// front of the keys that ended them (the orders ibus-hangul gives through SDL), and key taps
// spread over passes so that ImGui sees each press.

#include "viewer/gui/ime.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cstring>

#include "viewer/gui/chat_edit.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/testing/sdl_events.h"

namespace quonvel::viewer::gui {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessGui;
using Clock = std::chrono::steady_clock;

SDL_Event edit(const char* text) { return testing::edit_event(text); }
SDL_Event text(const char* t) { return testing::text_event(t); }
SDL_Event key(SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  // SDL's key table is filled only with its video part; the tests' keys are mapped here.
  switch (sym) {
    case SDLK_RETURN:
      e.key.keysym.scancode = SDL_SCANCODE_RETURN;
      break;
    case SDLK_SPACE:
      e.key.keysym.scancode = SDL_SCANCODE_SPACE;
      break;
    case SDLK_ESCAPE:
      e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
      break;
    case SDLK_LCTRL:
      e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
      break;
    default:
      e.key.keysym.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (sym - SDLK_a));
  }
  return e;
}
SDL_Event down(SDL_Keycode sym) { return key(sym, true); }
SDL_Event up(SDL_Keycode sym) { return key(sym, false); }

// Events as read back: "T한", "D(Space)", "U(Return)"; passes are marked with "|".
std::string describe(const SDL_Event& e) {
  if (e.type == SDL_TEXTINPUT) return std::string("T") + e.text.text;
  const char* name = SDL_GetKeyName(e.key.keysym.sym);
  return std::string(e.type == SDL_KEYDOWN ? "D(" : "U(") + name + ")";
}

// What SDL delivered with ibus-hangul 1.5.4 and its event forwarding off (SDL 2.26, Xvfb,
// xdotool): g k s space d k s Return, one key every 0.3 s and all keys at once.
std::vector<SDL_Event> typed_slowly() {
  return {edit(""),          edit(""),        edit("ㅎ"),     edit("하"), edit("한"),
          down(SDLK_SPACE),  text(" "),       up(SDLK_SPACE), edit(""),   text("한"),
          edit(""),          edit(""),        edit("ㅇ"),     edit("아"), edit("안"),
          down(SDLK_RETURN), up(SDLK_RETURN), edit(""),       text("안"), edit(""),
          edit("")};
}
std::vector<SDL_Event> typed_at_once() {
  return {edit("ㅎ"), edit("하"),        edit("한"),      down(SDLK_SPACE), text(" "),  edit(""),
          text("한"), edit(""),          edit(""),        up(SDLK_SPACE),   edit("ㅇ"), edit("아"),
          edit("안"), down(SDLK_RETURN), up(SDLK_RETURN), edit(""),         text("안"), edit("")};
}

// Pushes `events` in one batch, then runs passes until nothing waits.
std::string replay(ImeEvents& ime, const std::vector<SDL_Event>& events, Clock::time_point t) {
  std::vector<SDL_Event> out;
  std::string s;
  for (const SDL_Event& e : events) ime.push(e, t, out);
  for (int pass = 0; pass < 20; ++pass) {
    for (const SDL_Event& e : out) s += (s.empty() || s.back() == '|' ? "" : " ") + describe(e);
    out.clear();
    if (!ime.waiting() && !ime.awaiting_commit()) break;
    s += "|";
    ime.begin_pass(t, out);
    ime.end_pass(out);
  }
  return s;
}

TEST(ImeEvents, CommitsGoBeforeTheKeysThatEndedThem) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    std::string handed;
  };
  const Case cases[] = {
      {"one key at a time", typed_slowly(), "T한|D(Space) T |U(Space) T안|D(Return)|U(Return)"},
      {"all keys at once", typed_at_once(), "T한|D(Space) T |U(Space) T안|D(Return)|U(Return)"},
      // gkrk: the syllable's last consonant moves on; the commit comes without a key.
      {"a consonant moving on", {edit("학"), edit(""), text("하"), edit("가")}, "T하"},
      // Typed right after Tab: the keys wait until the field Tab moves to is active.
      {"keys after Tab",
       {down(SDLK_TAB), up(SDLK_TAB), down(SDLK_LCTRL), down(SDLK_a), up(SDLK_a), up(SDLK_LCTRL),
        down(SDLK_b), text("b"), up(SDLK_b)},
       "D(Tab)|U(Tab)|D(Left Ctrl) D(A)|U(A) U(Left Ctrl) D(B) Tb|U(B)"},
      // Escape ends the composition with a commit and goes on after it.
      {"escape",
       {edit("한"), down(SDLK_ESCAPE), up(SDLK_ESCAPE), edit(""), text("한"), edit("")},
       "T한|D(Escape)|U(Escape)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImeEvents ime;
    EXPECT_EQ(replay(ime, c.events, Clock::time_point{}), c.handed);
  }
}

TEST(ImeEvents, CompositionIsHeldUntilCommitOrCancel) {
  ImeEvents ime;
  std::vector<SDL_Event> out;
  const Clock::time_point t0{};
  ime.push(edit("ㅎ"), t0, out);
  ime.push(edit("하"), t0, out);
  EXPECT_EQ(ime.composition(), "하");
  ime.push(down(SDLK_x), t0, out);
  ime.push(text("x"), t0, out);
  EXPECT_TRUE(out.empty());
  // Cleared without a commit: the held events wait a while for one, then go on.
  ime.push(edit(""), t0, out);
  EXPECT_EQ(ime.composition(), "");
  EXPECT_TRUE(ime.awaiting_commit());
  ime.begin_pass(t0 + ImeEvents::kCommitWait - 1ms, out);
  EXPECT_TRUE(out.empty());
  ime.begin_pass(t0 + ImeEvents::kCommitWait, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(describe(out[0]), "D(X)");
  EXPECT_EQ(describe(out[1]), "Tx");
  out.clear();
  ime.end_pass(out);  // the next pass
  // A new composition after a cleared one: the cleared one was cancelled.
  ime.push(edit("ㄱ"), t0, out);
  ime.push(down(SDLK_y), t0, out);
  ime.push(edit(""), t0, out);
  ime.push(edit("ㄴ"), t0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(describe(out[0]), "D(Y)");
  out.clear();
  // Text input stopped: the composition goes, held events go on.
  ime.push(down(SDLK_z), t0, out);
  ime.reset(out);
  EXPECT_EQ(ime.composition(), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(describe(out[0]), "D(Z)");
}

// ImGui's SDL backend reads keys by scan code; the headless driver maps ImGui's keys to
// themselves, so the keys the tests press are mapped here.
void map_sdl_keys() {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
  io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
}

bool is_pointer(const SDL_Event& e) {
  return e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
}

// The GUI host's way with events, around headless passes (the pointer's events go to the
// pointer queue; without a window the SDL backend has no use for them).
struct Host {
  HeadlessGui gui{ImVec2(800, 600)};
  ImeEvents ime;
  ChatEdit* chat = nullptr;
  std::vector<SDL_Event> out;
  void hand_out() {
    for (const SDL_Event& e : out) {
      if (is_pointer(e)) {
        gui.pointer_event(e);
      } else {
        hand_to_imgui(e, chat);
      }
    }
    out.clear();
  }
  void push(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& e : events) {
      ime.set_pointer_busy(gui.pointer_button_waiting());
      ime.push(e, Clock::time_point{}, out);
      hand_out();
    }
  }
  void pass(const std::function<void()>& body, bool host_window = false) {
    ime.set_pointer_busy(gui.pointer_button_waiting());
    ime.begin_pass(Clock::time_point{}, out);
    hand_out();
    if (host_window) {
      gui.pass(body);
    } else {
      gui.bare_pass(body);
    }
    ime.set_pointer_busy(gui.pointer_button_waiting());
    ime.end_pass(out);
    hand_out();
  }
};

struct ChatBox : Host {
  ChatEdit edit;
  ChatBox() {
    gui.runtime().chat_edit = chat = &edit;
    map_sdl_keys();
  }
  void pass() {
    Host::pass([&] {
      if (begin_area("host", ImVec2(100, 100), LayerOrder::Middle, true, ImVec2(0, 0),
                     ImVec2(400, 120)))
        chat_edit_widget(edit, Rect{110, 110, 390, 192});
      end_area();
      draw_ime_composition(ime.composition(), 16.0f);
      chat_edit_end_pass(edit);
    });
  }
};

TEST(ImeInTheGui, CompositionIsDrawnAtTheCaretNotTaken) {
  ChatBox b;
  b.pass();
  b.pass();
  ASSERT_TRUE(chat_edit_has_focus(b.edit));
  b.push({text("a"), edit("ㅎ"), edit("하")});
  b.pass();
  b.pass();
  EXPECT_EQ(b.edit.text, "a");
  auto drawn = b.gui.texts().find("하");
  ASSERT_TRUE(drawn) << b.gui.texts().dump();
  EXPECT_EQ(drawn->size, 16.0f);
  // Right of "a" on the box's first line (padding 12/8).
  EXPECT_GT(drawn->pos.x, 122.0f);
  EXPECT_LT(drawn->pos.x, 140.0f);
  EXPECT_NEAR(drawn->pos.y, 118.0f, 2.0f);
  // Committed, it is the box's text and no longer drawn over it.
  b.push({edit(""), text("하")});
  b.pass();
  EXPECT_EQ(b.edit.text, "a하");
  EXPECT_FALSE(b.gui.texts().painted("하"));
}

TEST(ImeInTheGui, ChatBoxSendsTheWholeLine) {
  for (bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "all keys at once" : "one key at a time");
    ChatBox b;
    b.pass();
    b.pass();
    UiState ui = new_ui_state("local", "");
    const std::vector<SDL_Event> events = at_once ? typed_at_once() : typed_slowly();
    if (at_once) {
      b.push(events);
    } else {
      for (const SDL_Event& e : events) {
        b.push({e});
        b.pass();
      }
    }
    for (int i = 0; i < 4; ++i) {
      b.pass();
      take_chat_box_input(ui, b.edit);
    }
    EXPECT_EQ(ui.outgoing_texts, (std::vector<std::string>{"한 안"}));
    EXPECT_EQ(b.edit.text, "");
  }
}

TEST(ImeInTheGui, ModifiersAreTheKeyEventsOwn) {
  HeadlessGui gui;
  SDL_Event v = down(SDLK_v);
  v.key.keysym.mod = KMOD_LCTRL;  // SDL's current state (no Ctrl) is what the backend reads
  hand_to_imgui(v, nullptr);
  EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
  SDL_Event ctrl_up = up(SDLK_LCTRL);
  hand_to_imgui(ctrl_up, nullptr);
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
  // Ctrl let go before V: the releases wait, so a pass sees V pressed with Ctrl down.
  ImeEvents ime;
  EXPECT_EQ(replay(ime, {down(SDLK_LCTRL), down(SDLK_v), up(SDLK_LCTRL), up(SDLK_v)},
                   Clock::time_point{}),
            "D(Left Ctrl) D(V)|U(Left Ctrl) U(V)");
}

TEST(ImeInTheGui, OneLineFieldKeepsItsLastSyllableOnEnter) {
  Host h;
  map_sdl_keys();
  std::string field;
  bool first = true;
  bool active = false;
  auto pass = [&] {
    h.pass([&] {
      ImGui::SetNextWindowPos(ImVec2(50, 50));
      ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
      if (first) ImGui::SetKeyboardFocusHere();
      first = false;
      ImGui::InputText("##one", &field);
      active = ImGui::IsItemActive();
      ImGui::End();
    });
  };
  pass();
  pass();
  ASSERT_TRUE(active);
  h.push({edit("ㅎ"), edit("하"), edit("한"), down(SDLK_RETURN), up(SDLK_RETURN), edit(""),
          text("한"), edit("")});
  for (int i = 0; i < 4; ++i) pass();
  EXPECT_EQ(field, "한");
  EXPECT_FALSE(active);  // Enter ended the edit
}

SDL_Event pointer(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
  }
  return e;
}

// A click on the second of two fields and the keys typed right after it, read in one batch
// while the first field has the keyboard (a loaded machine, or a tool that types at once): the
// text and the Enter go to the field clicked, in their order, and nothing to the first one.
TEST(ImeInTheGui, KeysTypedRightAfterAClickGoToTheFieldClicked) {
  Host h;
  map_sdl_keys();
  std::string first_text, second_text;
  int submitted = 0;
  bool first_pass = true;
  auto pass = [&] {
    h.pass(
        [&] {
          ImGui::SetCursorScreenPos(ImVec2(50, 50));
          if (first_pass) ImGui::SetKeyboardFocusHere();
          first_pass = false;
          ImGui::SetNextItemWidth(200);
          ImGui::InputText("##first", &first_text);
          ImGui::SetCursorScreenPos(ImVec2(50, 150));
          ImGui::SetNextItemWidth(200);
          if (ImGui::InputText("##second", &second_text, ImGuiInputTextFlags_EnterReturnsTrue)) {
            ++submitted;
          }
        },
        true);
  };
  h.gui.pointer_event(pointer(SDL_MOUSEMOTION, 10, 10));
  pass();
  pass();
  h.push({pointer(SDL_MOUSEMOTION, 100, 158), pointer(SDL_MOUSEBUTTONDOWN, 100, 158),
          pointer(SDL_MOUSEBUTTONUP, 100, 158), down(SDLK_b), text("b"), up(SDLK_b), down(SDLK_c),
          text("c"), up(SDLK_c), down(SDLK_RETURN), up(SDLK_RETURN)});
  for (int i = 0; i < 12; ++i) pass();
  EXPECT_EQ(first_text, "");
  EXPECT_EQ(second_text, "bc");
  EXPECT_EQ(submitted, 1);
}

// A key tapped twice in quick succession (BackSpace in the chat box) takes effect twice, also
// when the second press comes after the first one's release was handed on at the end of a pass
// and before the next pass.
TEST(ImeInTheGui, ASecondQuickTapOfAKeyIsTaken) {
  auto backspace = [](bool pressed) {
    SDL_Event e{};
    e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = SDLK_BACKSPACE;
    e.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    return e;
  };
  for (const bool pass_between : {true, false}) {
    SCOPED_TRACE(pass_between ? "a pass between the taps" : "no pass between the taps");
    ChatBox b;
    b.pass();
    b.pass();
    b.push({text("h")});
    b.pass();
    b.push({text("i")});
    b.pass();
    b.pass();
    ASSERT_EQ(b.edit.text, "hi");
    b.push({backspace(true), backspace(false)});  // one tap, read in one batch
    b.pass();  // takes the press; the release goes on as the pass ends
    EXPECT_EQ(b.edit.text, "h");
    if (pass_between) b.pass();
    b.push({backspace(true), backspace(false)});
    for (int i = 0; i < 4; ++i) b.pass();
    EXPECT_EQ(b.edit.text, "");
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
