#include "viewer/gui/chat_edit.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "viewer/gui/chrome.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::gui {
namespace {

using testing::HeadlessGui;

SDL_Event key_event(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  return e;
}

ImGuiKey imgui_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
      return ImGuiKey_Enter;
    case SDLK_ESCAPE:
      return ImGuiKey_Escape;
    case SDLK_a:
      return ImGuiKey_A;
    case SDLK_v:
      return ImGuiKey_V;
    default:
      return ImGuiKey_Backspace;
  }
}

struct Box {
  HeadlessGui gui{ImVec2(800, 600)};
  ChatEdit edit;
  UiState ui = new_ui_state("local", "");
  bool shown = true;
  std::size_t limit = 0;
  void pass() {
    gui.bare_pass([&] {
      if (shown && begin_area("host", ImVec2(100, 100), LayerOrder::Middle, true, ImVec2(0, 0),
                              ImVec2(400, 120)))
        chat_edit_widget(edit, Rect{110, 110, 390, 192}, limit);
      if (shown) end_area();
      chat_edit_end_pass(edit);
    });
  }
  // A key as the GUI host delivers it: the box's filter first, else ImGui.
  void press(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    if (chat_edit_filter_event(edit, key_event(key, mod))) {
      pass();
      return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    gui.key(imgui_key(key), true);
    pass();
    gui.key(imgui_key(key), false);
    io.KeyShift = io.KeyCtrl = false;
    pass();
  }
  void type(const char* text) {
    gui.type(text);
    pass();
  }
};

TEST(ChatEdit, FirstShowingTakesTheFocusAndHidingGivesItBack) {
  Box b;
  b.pass();
  b.pass();
  EXPECT_TRUE(chat_edit_has_focus(b.edit));
  b.pass();  // ImGui reports the capture from the pass after
  EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
  b.shown = false;
  b.pass();
  EXPECT_FALSE(chat_edit_has_focus(b.edit));
  b.pass();
  EXPECT_FALSE(ImGui::GetIO().WantCaptureKeyboard);
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);
}

// Showing while the keys are a window field's or a key is held, the box leaves the keyboard
// where it is; told later that the keys are its own, it takes it.
TEST(ChatEdit, ABoxShowingWithoutTheKeysLeavesTheKeyboardAlone) {
  Box b;
  b.edit.take_keys_on_showing = false;
  b.pass();
  b.pass();
  b.pass();
  EXPECT_FALSE(chat_edit_has_focus(b.edit));
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);
  b.edit.keys = true;
  b.pass();
  b.pass();
  EXPECT_TRUE(chat_edit_has_focus(b.edit));
}

TEST(ChatEdit, KeysInTheBox) {
  Box b;
  b.pass();
  b.pass();
  b.type("first");
  b.press(SDLK_RETURN, KMOD_LSHIFT);  // a line break
  b.type("second");
  EXPECT_EQ(b.edit.text, "first\nsecond");
  EXPECT_EQ(b.edit.line_count, 2u);
  b.press(SDLK_ESCAPE);  // asks to close, keeps the text
  EXPECT_TRUE(b.edit.close_flag);
  EXPECT_EQ(b.edit.text, "first\nsecond");
  b.press(SDLK_RETURN);  // sends, no line break
  EXPECT_TRUE(b.edit.send_flag);
  EXPECT_EQ(b.edit.text, "first\nsecond");
  b.press(SDLK_a, KMOD_LCTRL);
  b.type("x");
  EXPECT_EQ(b.edit.text, "x");
}

// The box wraps at its width: a long line grows it to three lines (and scrolls inside), and
// the text keeps no trace of the wrap.
TEST(ChatEdit, ALongLineWrapsAtTheBoxWidthAndGrowsTheBox) {
  Box b;
  b.pass();
  b.pass();
  std::string line;
  while (line.size() < 300) line += "wrap me ";
  line.resize(300);
  b.type(line.c_str());
  EXPECT_EQ(b.edit.text, line);
  EXPECT_GT(b.edit.line_count, 3u);
  take_chat_box_input(b.ui, b.edit);
  EXPECT_EQ(b.ui.chat_input_lines, 3u);
  // The field shows the wrapped form; every shown line fits inside the box.
  ImGuiInputTextState* st = ImGui::GetInputTextState(b.edit.id);
  ASSERT_NE(st, nullptr);
  const float inner = 390 - 110 - 2 * 12;
  ImFont* font = runtime().fonts.font(16.0f);
  for (std::size_t from = 0; from <= b.edit.wrap.wrap.shown.size();) {
    const std::size_t end =
        std::min(b.edit.wrap.wrap.shown.find('\n', from), b.edit.wrap.wrap.shown.size());
    const std::string shown_line = b.edit.wrap.wrap.shown.substr(from, end - from);
    EXPECT_LE(font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, shown_line.c_str()).x, inner)
        << shown_line;
    from = end + 1;
  }
  // A word longer than the line is cut, and still sent whole.
  chat_edit_clear(b.edit);
  b.pass();
  const std::string word(120, 'x');
  b.type(word.c_str());
  EXPECT_EQ(b.edit.text, word);
  EXPECT_GT(b.edit.line_count, 1u);
  b.press(SDLK_RETURN);
  take_chat_box_input(b.ui, b.edit);
  EXPECT_EQ(b.ui.outgoing_texts, std::vector<std::string>{word});
}

// With a limit the box takes no more than one message, typed or pasted, and cuts between
// characters: what it then sends is exactly what it showed.
TEST(ChatEdit, TheBoxHoldsNoMoreThanItsLimit) {
  std::string syllables;  // 500 syllables, 1,500 bytes
  for (int i = 0; i < 500; ++i) syllables += "\xEA\xB0\x80";
  struct Case {
    const char* what;
    std::string typed, pasted;
    std::string held;
  };
  const Case cases[] = {
      {"typed ASCII", std::string(2000, 'a'), "", std::string(1200, 'a')},
      {"pasted ASCII", "", std::string(2000, 'b'), std::string(1200, 'b')},
      {"typed Korean", syllables, "", syllables.substr(0, 1200)},
      {"pasted after one byte", "x", syllables, "x" + syllables.substr(0, 1197)},
  };
  for (const Case& c : cases) {
    Box b;
    b.limit = 1200;
    b.pass();
    b.pass();
    if (!c.typed.empty()) b.type(c.typed.c_str());
    if (!c.pasted.empty()) {
      ImGui::SetClipboardText(c.pasted.c_str());
      b.press(SDLK_v, KMOD_LCTRL);
    }
    EXPECT_TRUE(b.edit.text == c.held) << c.what << ": " << b.edit.text.size() << " bytes";
    // A further syllable does not fit (the box holds at least 1,198 bytes).
    b.type("\xEA\xB0\x80");
    EXPECT_TRUE(b.edit.text == c.held) << c.what << ": " << b.edit.text.size() << " bytes";
    b.press(SDLK_RETURN);
    take_chat_box_input(b.ui, b.edit);
    EXPECT_TRUE(b.ui.outgoing_texts == std::vector<std::string>{c.held}) << c.what;
  }
  // A text the phone card left (no limit there) is cut when the chat box shows it.
  Box b;
  b.edit.text = std::string(1199, 'c') + "\xEA\xB0\x80";
  b.limit = 1200;
  b.pass();
  b.pass();
  EXPECT_EQ(b.edit.text, std::string(1199, 'c'));
}

TEST(ChatEdit, TakeChatBoxInput) {
  struct Case {
    const char* what;
    bool phone;
    const char* text;
    bool enter, button, escape, cancel;
    std::vector<std::string> sent;
    const char* left;  // the box afterwards
    bool card_open;
  };
  const Case cases[] = {
      {"enter", false, "  hello ", true, false, false, false, {"hello"}, "", false},
      {"blank via enter", false, " \n ", true, false, false, false, {}, "", false},
      {"blank via button", false, " \n ", false, true, false, false, {}, " \n ", false},
      {"lines", false, "a\nb", false, true, false, false, {"a b"}, "", false},
      {"escape keeps chat", false, "a", false, false, true, false, {}, "a", false},
      {"phone crlf", true, "a\r\nb", true, false, false, false, {"a  b"}, "", false},
      {"phone blank", true, "  ", false, true, false, false, {}, "  ", false},
      {"phone escape", true, "a", false, false, true, false, {}, "", false},
      {"phone cancel", true, "a", true, false, false, true, {}, "", false},
      {"phone nothing", true, "a", false, false, false, false, {}, "a", true},
  };
  for (const Case& c : cases) {
    UiState ui = new_ui_state("local", "");
    ChatEdit e;
    e.text = c.text;
    e.send_flag = c.enter;
    e.close_flag = c.escape;
    ui.chat_send_clicked = c.button;
    ui.phone_input_open = c.phone;
    ui.phone_input_cancel = c.cancel;
    take_chat_box_input(ui, e);
    EXPECT_EQ(ui.outgoing_texts, c.sent) << c.what;
    EXPECT_EQ(e.text, c.left) << c.what;
    EXPECT_EQ(ui.phone_input_open, c.card_open) << c.what;
    EXPECT_FALSE(e.send_flag || e.close_flag || ui.chat_send_clicked) << c.what;
  }
  UiState ui = new_ui_state("local", "");
  ChatEdit e;
  for (auto [lines, expected] : {std::pair{0u, 1u}, {2u, 2u}, {9u, 3u}}) {
    e.line_count = lines;
    take_chat_box_input(ui, e);
    EXPECT_EQ(ui.chat_input_lines, expected);
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
