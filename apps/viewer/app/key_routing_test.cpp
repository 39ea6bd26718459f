// A key's release goes where its press went, on a headless App: whatever opened or closed, or
// whichever way control was switched in between, the remote PC gets no release without its
// press, and the GUI is told of every release of a key it saw go down.

#include "viewer/app/hands.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "viewer/app/input_forwarding.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/chat_edit.h"

namespace quonvel::viewer::app {
namespace key_routing_tests {

using protocol::InputEvent;

SDL_Event key_event(SDL_Scancode code, bool pressed, bool repeat = false) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

// The GUI as the routing sees it: the keys it was given ("D29" for Escape down, "U29" up) and,
// as ImGui would report, whether a field of it has the keyboard.
class KeyLog final : public GuiEventSink {
 public:
  GuiEventResult process(const SDL_Event& e) override {
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      keys.push_back((e.type == SDL_KEYDOWN ? "D" : "U") + std::to_string(e.key.keysym.scancode));
    }
    return {false, wants_keyboard, false};
  }
  bool presses_taken() const override { return taken; }
  std::vector<std::string> keys;
  bool wants_keyboard = false;
  bool taken = true;  // false: a press waits in the GUI's pointer queue for its pass
};

std::string down(SDL_Scancode code) { return "D" + std::to_string(code); }
std::string up(SDL_Scancode code) { return "U" + std::to_string(code); }

class KeyRouting : public testing::HeadlessAppTest {
 protected:
  KeyRouting() : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}) {
    app_->screen = ScreenState::Session{};
    app_->window_focused = true;
    attach_session();
  }
  void route(const SDL_Event& e) { handle_app_event(*app_, e, &gui_); }

  KeyLog gui_;
};

// What is open or switched at the press, and what changes before the release; where the press
// and the release went.
TEST_F(KeyRouting, AReleaseGoesWhereItsPressWent) {
  struct Case {
    const char* what;
    SDL_Scancode code;
    std::function<void(App&, KeyLog&)> at_press, before_release;
    std::vector<std::string> gui;
    std::vector<InputEvent> remote;
  };
  const auto esc = SDL_SCANCODE_ESCAPE, ret = SDL_SCANCODE_RETURN, a = SDL_SCANCODE_A;
  const Case cases[] = {
      {"the end dialog closed by its key",
       esc,
       [](App& app, KeyLog&) { app.ui.end_dialog_open = true; },
       [](App& app, KeyLog&) { app.ui.end_dialog_open = false; },
       {down(esc), up(esc)},
       {}},
      {"the settings window closed by its key",
       ret,
       [](App& app, KeyLog&) { app.ui.settings_open = true; },
       [](App& app, KeyLog&) { app.ui.settings_open = false; },
       {down(ret), up(ret)},
       {}},
      {"a text field that let the keyboard go",
       ret,
       [](App& app, KeyLog&) { app.hands.destination().chat_box_shown(true); },
       [](App& app, KeyLog&) { app.hands.destination().chat_box_shown(false); },
       {down(ret), up(ret)},
       {}},
      {"a window opened over a key held on the picture",
       a,
       nullptr,
       [](App& app, KeyLog&) { app.ui.settings_open = true; },
       {},
       {InputEvent::key_down(0x41), InputEvent::key_up(0x41)}},
      {"a field that took the keyboard",
       a,
       nullptr,
       [](App& app, KeyLog&) { app.hands.destination().chat_box_shown(true); },
       {},
       {InputEvent::key_down(0x41), InputEvent::key_up(0x41)}},
      {"control switched on while a key pressed with it off is held",
       a,
       [](App& app, KeyLog&) { app.ui.control_enabled = false; },
       [](App& app, KeyLog&) { app.ui.control_enabled = true; },
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->ui = gui::new_ui_state("", "");
    app_->hands.destination().reset();
    gui_ = KeyLog{};
    if (c.at_press) c.at_press(*app_, gui_);
    route(key_event(c.code, true));
    c.before_release(*app_, gui_);
    route(key_event(c.code, false));
    EXPECT_EQ(gui_.keys, c.gui);
    EXPECT_EQ(sent(), c.remote);
  }
}

// The end dialog closed by Escape while Escape is still held: once the turn is over the GUI is
// told the key went up (ImGui would go on repeating it into every field), its repeats reach
// nobody, and the release goes to the GUI alone.
TEST_F(KeyRouting, TheGuiLetsGoOfAKeyWhenWhatTookItIsGone) {
  const auto esc = SDL_SCANCODE_ESCAPE;
  app_->ui.end_dialog_open = true;
  route(key_event(esc, true));
  settle_key_routes(*app_, &gui_);
  EXPECT_EQ(gui_.keys, (std::vector<std::string>{down(esc)}));  // the dialog still takes it
  app_->ui.end_dialog_open = false;
  settle_key_routes(*app_, &gui_);
  route(key_event(esc, true, true));
  route(key_event(esc, false));
  settle_key_routes(*app_, &gui_);
  EXPECT_EQ(gui_.keys, (std::vector<std::string>{down(esc), up(esc), up(esc)}));
  EXPECT_TRUE(sent().empty());
}

// Keys the remote PC had down when the session screen was left are let go then, not in the next
// session; a release whose press was never seen (held when the window got the keyboard) goes to
// the GUI only. A key held on the picture repeats there.
TEST_F(KeyRouting, NoReleaseReachesTheRemotePcWithoutItsPress) {
  route(key_event(SDL_SCANCODE_B, true));
  route(key_event(SDL_SCANCODE_B, true, true));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x42), InputEvent::key_down(0x42)}));
  EXPECT_EQ(app_->hands.remote().keys, std::vector<std::uint16_t>{0x42});
  app_->screen = ScreenState::Waiting{};
  settle_key_routes(*app_, &gui_);
  EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_up(0x42)});
  app_->screen = ScreenState::Session{};
  route(key_event(SDL_SCANCODE_B, false));
  route(key_event(SDL_SCANCODE_C, false));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(gui_.keys, (std::vector<std::string>{up(SDL_SCANCODE_C)}));
  EXPECT_TRUE(app_->hands.remote().keys.empty());
}

// Right-Alt pressed while control was off went nowhere; the window library takes the next press,
// once control is on, for a repeat (it missed the release): that is the key's press at the
// remote PC, right-Alt as it is, and its release follows it. The same for one held through
// control off and on.
TEST_F(KeyRouting, AKeyPressedWithControlOffIsPressedAtTheRemotePcOnceItsKeysReachIt) {
  app_->ui.control_enabled = false;
  route(key_event(SDL_SCANCODE_RALT, true));
  app_->ui.control_enabled = true;
  route(key_event(SDL_SCANCODE_RALT, true, true));
  route(key_event(SDL_SCANCODE_X, true));
  route(key_event(SDL_SCANCODE_X, false));
  route(key_event(SDL_SCANCODE_RALT, false));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA5), InputEvent::key_down(0x58),
                                             InputEvent::key_up(0x58), InputEvent::key_up(0xA5)}));

  // Down at the remote PC when control went off (let go there then), still held when it came
  // back on: pressed there again, the same way.
  route(key_event(SDL_SCANCODE_RALT, true));
  clock_.advance(std::chrono::milliseconds(25));
  app_->flush_deferred_alt_right();
  app_->ui.control_enabled = false;
  release_all_at_remote(*app_);  // what the idle step does once control is off
  app_->ui.control_enabled = true;
  route(key_event(SDL_SCANCODE_RALT, true, true));
  route(key_event(SDL_SCANCODE_X, true));
  route(key_event(SDL_SCANCODE_X, false));
  route(key_event(SDL_SCANCODE_RALT, false));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA5), InputEvent::key_up(0xA5),
                                             InputEvent::key_down(0xA5), InputEvent::key_down(0x58),
                                             InputEvent::key_up(0x58), InputEvent::key_up(0xA5)}));
}

// A pointer the GUI saw go down is seen going up: the press that starts game mode's capture
// reaches no remote PC, and its release, made while the pointer is captured, goes to the GUI
// (which would otherwise hold the button and take the next click for a release).
TEST_F(KeyRouting, TheGuiSeesTheReleaseOfThePressThatStartedTheCapture) {
  struct Buttons final : GuiEventSink {
    GuiEventResult process(const SDL_Event& e) override {
      if (e.type == SDL_MOUSEBUTTONDOWN) ++downs;
      if (e.type == SDL_MOUSEBUTTONUP) ++ups;
      return {};
    }
    int downs = 0, ups = 0;
  } gui;
  app_->ui.gaming_mode = true;
  app_->video_rect = {0, 0, 800, 600};
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.button = SDL_BUTTON_LEFT;
  b.button.x = 300;
  b.button.y = 300;
  handle_app_event(*app_, b, &gui);
  ASSERT_TRUE(app_->pointer_captured);
  b.type = SDL_MOUSEBUTTONUP;
  handle_app_event(*app_, b, &gui);
  EXPECT_EQ(gui.downs, 1);
  EXPECT_EQ(gui.ups, 1);
  EXPECT_TRUE(sent().empty());
  // A click made in the capture is the game's.
  b.type = SDL_MOUSEBUTTONDOWN;
  handle_app_event(*app_, b, &gui);
  b.type = SDL_MOUSEBUTTONUP;
  handle_app_event(*app_, b, &gui);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(gui.ups, 1);
}

// A click on a control of the session screen (the transfer panel's cancel): the GUI wants the
// keyboard while its button is held, and still says so as the release comes. A key typed right
// after goes to the remote PC, as no text field has the keyboard.
TEST_F(KeyRouting, AKeyTypedRightAfterAClickOnAControlReachesTheRemotePc) {
  app_->ui_rects = {gui::Rect{0, 0, 100, 40}};
  app_->video_rect = {0, 40, 800, 560};
  gui_.wants_keyboard = true;  // the button under the pointer is active
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.button = SDL_BUTTON_LEFT;
  b.button.x = 50;
  b.button.y = 20;
  route(b);
  b.type = SDL_MOUSEBUTTONUP;
  route(b);
  route(key_event(SDL_SCANCODE_A, true));
  route(key_event(SDL_SCANCODE_A, false));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x41), InputEvent::key_up(0x41)}));
}

// The GUI's answer to an event tells what it wanted at its last pass, and during a drag it says
// it wants the keyboard (a button is held). A wake-up for a new picture or a window event is no
// word on the keyboard: the key typed next still reaches the remote PC.
TEST_F(KeyRouting, EventsOtherThanKeysAndTextLeaveTheKeysWhereTheyWent) {
  settle_key_routes(*app_, &gui_);
  gui_.wants_keyboard = true;
  for (Uint32 type : {Uint32{SDL_USEREVENT}, Uint32{SDL_WINDOWEVENT}}) {
    SDL_Event other{};
    other.type = type;
    route(other);
    settle_key_routes(*app_, &gui_);
  }
  route(key_event(SDL_SCANCODE_A, true));
  route(key_event(SDL_SCANCODE_A, false));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x41), InputEvent::key_up(0x41)}));
}

// The GUI wanted the keyboard for a window that has closed since (its last word, given with a
// key typed into the window): the key typed next on the picture reaches the remote PC.
TEST_F(KeyRouting, TheGuisWordForAClosedWindowDoesNotTakeTheNextKey) {
  app_->ui.settings_open = true;
  settle_key_routes(*app_, &gui_);
  gui_.wants_keyboard = true;
  route(key_event(SDL_SCANCODE_ESCAPE, true));
  route(key_event(SDL_SCANCODE_ESCAPE, false));
  app_->ui.settings_open = false;  // the pass closed it
  settle_key_routes(*app_, &gui_);
  gui_.wants_keyboard = false;
  route(key_event(SDL_SCANCODE_A, true));
  route(key_event(SDL_SCANCODE_A, false));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x41), InputEvent::key_up(0x41)}));
}

// Ctrl pressed while the file manager had the keys and held after it closed. The GUI is told of
// Ctrl's release as the manager closes, and answers with what it wanted at its last pass, the
// manager still open: that answer does not take the next key. The Ctrl is pressed at the remote
// PC as the keys come back to the picture, so V there pastes the files on offer under it; so does
// the next V, and Ctrl's release lets it go.
TEST_F(KeyRouting, ACtrlPressedInAWindowThatClosedCountsForTheVsOnThePicture) {
  auto clip = app_->session->handle.clip_shared;
  clip->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  app_->ui.fm_open = true;
  settle_key_routes(*app_, &gui_);
  gui_.wants_keyboard = true;
  route(key_event(SDL_SCANCODE_LCTRL, true));
  settle_key_routes(*app_, &gui_);
  app_->ui.fm_open = false;  // closed with a click, Ctrl still held
  settle_key_routes(*app_, &gui_);
  EXPECT_EQ(gui_.keys,
            (std::vector<std::string>{down(SDL_SCANCODE_LCTRL), up(SDL_SCANCODE_LCTRL)}));
  gui_.wants_keyboard = false;  // its next pass, the manager gone
  route(key_event(SDL_SCANCODE_V, true));
  route(key_event(SDL_SCANCODE_V, false));
  ASSERT_TRUE(clip->paste_to_target_request.exchange(false)) << "the V pushed no files";
  type_held_ctrl_v(*app_);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA2), InputEvent::key_down(0x56),
                                             InputEvent::key_up(0x56)}));
  route(key_event(SDL_SCANCODE_V, true));
  route(key_event(SDL_SCANCODE_V, false));
  route(key_event(SDL_SCANCODE_LCTRL, false));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0x56), InputEvent::key_up(0x56),
                                             InputEvent::key_up(0xA2)}));
  EXPECT_FALSE(clip->paste_to_target_request.load());
}

// The session screen as the tests below lay it out: the toolbar along the top, the chat window
// at the right, the picture under the toolbar.
constexpr gui::Rect kToolbar{0, 0, 1100, 40};
constexpr gui::Rect kChatWindow{700, 300, 1000, 600};

SDL_Event button_event(bool pressed, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}
SDL_Event window_event(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

// The GUI's side of where the keys go: a toolkit context whose field report a test sets as the
// pass that took a press would leave it, and the chat box the session screen draws.
class KeyDestinations : public KeyRouting {
 public:
  using KeyRouting::gui_;
  using KeyRouting::route;
  using testing::HeadlessAppTest::app_;

  KeyDestinations() {
    context_ = ImGui::CreateContext();
    app_->ui_rects = {kToolbar, kChatWindow};
    app_->video_rect = {0, 40, 1100, 680};
    app_->chat_edit = std::make_shared<gui::ChatEdit>();
  }
  ~KeyDestinations() override { ImGui::DestroyContext(context_); }

  // A turn of the loop after a pass.
  void turn() { settle_key_routes(*app_, &gui_); }
  // A left click at (x, y); `field` is whether a text field has the keyboard after the pass that
  // took the press.
  void click(int x, int y, bool field) {
    route(button_event(true, x, y));
    ImGui::GetIO().WantTextInput = field;
    route(button_event(false, x, y));
    turn();
  }
  void chat_box(bool shown) {
    app_->chat_edit->visible = shown;
    turn();
  }
  // Where a typed A went: "remote" or "gui".
  std::string where_a_goes() {
    gui_.keys.clear();
    (void)sent();
    route(key_event(SDL_SCANCODE_A, true));
    route(key_event(SDL_SCANCODE_A, false));
    const auto remote = sent();
    const bool to_remote =
        remote == std::vector<InputEvent>{InputEvent::key_down(0x41), InputEvent::key_up(0x41)};
    const bool to_gui =
        gui_.keys == std::vector<std::string>{down(SDL_SCANCODE_A), up(SDL_SCANCODE_A)};
    return to_remote && !to_gui ? "remote" : to_gui && remote.empty() ? "gui" : "both or neither";
  }

  ImGuiContext* context_;
};

// What the operator did last decides where the next key goes; the GUI's last answer, which stays
// as it was until a key reaches the GUI, decides nothing.
TEST_F(KeyDestinations, TheNextKeyGoesWhereTheOperatorsLastActPutIt) {
  struct Case {
    const char* what;
    std::function<void(KeyDestinations&)> acts;
    const char* to;
  };
  const Case cases[] = {
      {"the chat box shown by itself", [](KeyDestinations&) {}, "gui"},
      {"hi typed into the chat box, then a click on a toolbar control",
       [](KeyDestinations& t) {
         t.gui_.wants_keyboard = true;  // its answer to the keys typed into the box
         t.route(key_event(SDL_SCANCODE_H, true));
         t.route(key_event(SDL_SCANCODE_H, false));
         t.click(50, 20, false);
       },
       "remote"},
      {"the same control clicked twice",
       [](KeyDestinations& t) {
         t.gui_.wants_keyboard = true;
         t.click(50, 20, false);
         t.click(50, 20, false);
       },
       "remote"},
      {"a toolbar control clicked, then the chat box",
       [](KeyDestinations& t) {
         t.click(50, 20, false);
         t.click(800, 500, true);
       },
       "gui"},
      {"a click on the picture, the GUI still reporting the box's keyboard",
       [](KeyDestinations& t) { t.click(300, 300, true); }, "remote"},
      {"a right click on the picture leaves the box the keys",
       [](KeyDestinations& t) {
         t.route(button_event(true, 300, 300, SDL_BUTTON_RIGHT));
         t.route(button_event(false, 300, 300, SDL_BUTTON_RIGHT));
         t.turn();
       },
       "gui"},
      {"the chat box closed", [](KeyDestinations& t) { t.chat_box(false); }, "remote"},
      {"the window lost the focus and got it back",
       [](KeyDestinations& t) {
         t.route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
         t.route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
         t.turn();
       },
       "gui"},
      {"a field of the settings clicked, then the settings closed",
       [](KeyDestinations& t) {
         t.app_->ui.settings_open = true;
         t.turn();
         t.click(500, 300, true);
         t.app_->ui.settings_open = false;
         t.turn();
       },
       "remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->hands.destination().reset();
    gui_ = KeyLog{};
    ImGui::GetIO().WantTextInput = false;
    chat_box(false);
    chat_box(true);  // the chat box opens on a customer's message: it takes the keys
    c.acts(*this);
    EXPECT_EQ(where_a_goes(), c.to);
  }
}

// A modifier held while the chat box had the keys is pressed at the remote PC as they move to
// the picture, ahead of the click that moves them: the letter typed then comes with it.
TEST_F(KeyDestinations, AModifierHeldWhenTheKeysMoveToThePictureIsPressedAtTheRemotePc) {
  struct Case {
    SDL_Scancode code;
    std::uint16_t vk;
    bool by_click;  // or by the chat box closing
  };
  for (const Case& c : {Case{SDL_SCANCODE_LSHIFT, 0xA0, true}, Case{SDL_SCANCODE_LCTRL, 0xA2, true},
                        Case{SDL_SCANCODE_RSHIFT, 0xA1, false}}) {
    SCOPED_TRACE(SDL_GetScancodeName(c.code));
    app_->hands.destination().reset();
    chat_box(false);
    chat_box(true);
    route(key_event(c.code, true));
    EXPECT_TRUE(sent().empty());
    std::vector<InputEvent> want{InputEvent::key_down(c.vk)};
    if (c.by_click) {
      click(300, 360, false);
      want.push_back(InputEvent::mouse_down(0, 300.0f / 1100, 320.0f / 680));
      want.push_back(InputEvent::mouse_up(0, 300.0f / 1100, 320.0f / 680));
    } else {
      chat_box(false);
    }
    route(key_event(SDL_SCANCODE_A, true));
    route(key_event(SDL_SCANCODE_A, false));
    route(key_event(c.code, false));
    want.insert(want.end(),
                {InputEvent::key_down(0x41), InputEvent::key_up(0x41), InputEvent::key_up(c.vk)});
    EXPECT_EQ(sent(), want);
  }
}

// A held Ctrl+V whose hold a focus change ended while its files still go: keys and clicks on the
// picture around the panel reach the remote PC. A panel shown for files the remote side asked
// for, with no paste of the operator's, still takes them.
TEST_F(KeyDestinations, AfterAFocusChangeEndedAHeldPasteThePictureAroundThePanelIsTheRemotes) {
  struct Case {
    const char* what;
    bool pasted;
    bool reaches;
  };
  for (const Case& c : {Case{"the operator's paste", true, true},
                        Case{"files the remote side asked for", false, false}}) {
    SCOPED_TRACE(c.what);
    app_->hands.destination().reset();
    chat_box(false);
    app_->ui.clipboard_shared = app_->ui.cap_clipboard = true;
    app_->session->handle.clip_shared->files_on_offer = true;
    if (c.pasted) {
      route(key_event(SDL_SCANCODE_LCTRL, true));
      route(key_event(SDL_SCANCODE_V, true));
      ASSERT_TRUE(app_->ctrl_v_held);
      route(key_event(SDL_SCANCODE_V, false));
      route(key_event(SDL_SCANCODE_LCTRL, false));
    }
    app_->ui.clip_transfer = gui::ClipTransferSnapshot{1000, 10, 1, 7, true, true};
    app_->ui_rects = {kToolbar, gui::Rect{400, 300, 700, 400}, gui::Rect{0, 0, 1100, 720}};
    turn();
    route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
    turn();
    EXPECT_FALSE(app_->ctrl_v_held);
    (void)sent();
    route(key_event(SDL_SCANCODE_Y, true));
    route(key_event(SDL_SCANCODE_Y, false));
    route(button_event(true, 200, 600));
    route(button_event(false, 200, 600));
    std::vector<InputEvent> want;
    if (c.reaches) {
      want = {InputEvent::key_down(0x59), InputEvent::key_up(0x59),
              InputEvent::mouse_down(0, 200.0f / 1100, 560.0f / 680),
              InputEvent::mouse_up(0, 200.0f / 1100, 560.0f / 680)};
    }
    EXPECT_EQ(sent(), want);
    app_->ui.clip_transfer.reset();
    app_->ui_rects = {kToolbar, kChatWindow};
    turn();
  }
}

// A modifier held where nothing reached the PC (control off, or through a session's drop) is
// pressed there ahead of the next key or click that goes there, so the chord arrives whole; held
// and let go with nothing typed under it, it sends nothing (a bare Alt tap would open the PC's
// menu bar).
TEST_F(KeyRouting, AModifierHeldWhereNothingReachedThePcComesWithTheNextKeyThere) {
  struct Case {
    const char* what;
    SDL_Scancode code;
    std::uint16_t vk;
    bool types;
  };
  const auto k_down = InputEvent::key_down(0x43), k_up = InputEvent::key_up(0x43);
  for (const Case& c : {Case{"left Ctrl", SDL_SCANCODE_LCTRL, 0xA2, true},
                        Case{"right Ctrl", SDL_SCANCODE_RCTRL, 0xA3, true},
                        Case{"right Shift", SDL_SCANCODE_RSHIFT, 0xA1, true},
                        Case{"left Alt", SDL_SCANCODE_LALT, 0xA4, true},
                        Case{"left Alt, nothing typed", SDL_SCANCODE_LALT, 0xA4, false}}) {
    SCOPED_TRACE(c.what);
    app_->ui.control_enabled = false;
    route(key_event(c.code, true));
    app_->ui.control_enabled = true;
    settle_key_routes(*app_, &gui_);
    EXPECT_TRUE(sent().empty()) << "pressed at the PC with nothing under it";
    std::vector<InputEvent> want;
    if (c.types) {
      route(key_event(SDL_SCANCODE_C, true));
      route(key_event(SDL_SCANCODE_C, false));
      want = {InputEvent::key_down(c.vk), k_down, k_up, InputEvent::key_up(c.vk)};
    }
    route(key_event(c.code, false));
    EXPECT_EQ(sent(), want);
  }
  // Ctrl and K held while the session drops; the new session's PC gets K's repeats under Ctrl.
  route(key_event(SDL_SCANCODE_LCTRL, true));
  route(key_event(SDL_SCANCODE_K, true));
  release_all_at_remote(*app_);  // the session's end
  app_->session = new_session();
  route(key_event(SDL_SCANCODE_K, true, true));
  route(key_event(SDL_SCANCODE_K, true, true));
  route(key_event(SDL_SCANCODE_K, false));
  route(key_event(SDL_SCANCODE_LCTRL, false));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA2), InputEvent::key_down(0x4B),
                                             InputEvent::key_down(0x4B), InputEvent::key_up(0x4B),
                                             InputEvent::key_up(0xA2)}));
}

// Under one held Ctrl, every V pastes: the first pushes the files and waits for them, a second
// typed while the push runs waits behind it and pastes again once the first went (no second
// push: the set is at the PC then). Each paste's Ctrl is chosen as it goes out: the operator's
// if the PC has it down then, else one of its own; so the PC never gets a Ctrl pressed over
// another, nor a plain V where a paste was meant, whatever the operator's Ctrl did meanwhile
// (its release goes at once, its new press waits behind the paste).
TEST_F(KeyRouting, EveryVOfAHeldPasteIsAPaste) {
  auto clip = app_->session->handle.clip_shared;
  clip->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  const InputEvent ctrl_down = InputEvent::key_down(0xA2), ctrl_up = InputEvent::key_up(0xA2);
  const InputEvent own_down = InputEvent::key_down(0x11), own_up = InputEvent::key_up(0x11);
  const InputEvent v_down = InputEvent::key_down(0x56), v_up = InputEvent::key_up(0x56);
  const SDL_Event ctrl_press = key_event(SDL_SCANCODE_LCTRL, true),
                  ctrl_release = key_event(SDL_SCANCODE_LCTRL, false);
  const SDL_Event v_press = key_event(SDL_SCANCODE_V, true),
                  v_repeat = key_event(SDL_SCANCODE_V, true, true),
                  v_release = key_event(SDL_SCANCODE_V, false);
  struct Case {
    const char* what;
    std::vector<SDL_Event> during;   // after the first V's press, while the push runs
    std::vector<InputEvent> held;    // what the PC got meanwhile
    bool files_come;                 // the push ends with the files at the PC, or is refused
    std::vector<InputEvent> at_end;  // what it gets as the hold ends, then Ctrl let go
  };
  const Case cases[] = {
      {"Ctrl held through both",
       {v_release, v_press, v_repeat, v_release},
       {ctrl_down},
       true,
       {v_down, v_up, v_down, v_up, ctrl_up}},
      {"Ctrl let go after the second V",
       {v_release, v_press, v_release, ctrl_release},
       {ctrl_down, ctrl_up},
       true,
       {own_down, v_down, v_up, own_up, own_down, v_down, v_up, own_up}},
      {"Ctrl let go and pressed again before the second V",
       {v_release, ctrl_release, ctrl_press, v_press, v_release},
       {ctrl_down, ctrl_up},
       true,
       {own_down, v_down, v_up, own_up, ctrl_down, v_down, v_up, ctrl_up}},
      {"the push refused", {v_release, v_press, v_release}, {ctrl_down}, false, {ctrl_up}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    route(ctrl_press);
    route(v_press);
    ASSERT_TRUE(app_->ctrl_v_held);
    ASSERT_TRUE(clip->paste_to_target_request.exchange(false));
    for (const SDL_Event& e : c.during) route(e);
    EXPECT_EQ(sent(), c.held);
    if (c.files_come) {
      type_held_ctrl_v(*app_);
    } else {
      drop_held_ctrl_v(*app_);
    }
    route(ctrl_release);
    EXPECT_EQ(sent(), c.at_end);
    EXPECT_FALSE(clip->paste_to_target_request.load()) << "the set was pushed twice";
    EXPECT_TRUE(app_->hands.remote().keys.empty());
  }
}

// A press anywhere on the chat window (its send button, its messages, its title dragged) leaves
// the keys with its box, also when the picture had them before; only the box going (the window
// folded or closed) or a press outside the window moves them.
TEST_F(KeyDestinations, APressOnTheChatWindowKeepsTheKeysWithItsBox) {
  // A left press the GUI's pass finds on the chat window but on no field.
  auto on_window = [](KeyDestinations& t, int x, int y, int to_x, int to_y) {
    t.route(button_event(true, x, y));
    t.app_->chat_edit->window_pressed = true;
    ImGui::GetIO().WantTextInput = false;
    t.turn();
    if (to_x != x || to_y != y) {
      SDL_Event move{};
      move.type = SDL_MOUSEMOTION;
      move.motion.x = to_x;
      move.motion.y = to_y;
      t.route(move);
      t.turn();
    }
    t.route(button_event(false, to_x, to_y));
    t.turn();
  };
  struct Case {
    const char* what;
    std::function<void(KeyDestinations&)> acts;
    const char* to;
  };
  const Case cases[] = {
      {"hi typed, then its send button",
       [&](KeyDestinations& t) {
         t.route(key_event(SDL_SCANCODE_H, true));
         t.route(key_event(SDL_SCANCODE_H, false));
         on_window(t, 980, 580, 980, 580);
       },
       "gui"},
      {"its messages", [&](KeyDestinations& t) { on_window(t, 800, 350, 800, 350); }, "gui"},
      {"its title dragged", [&](KeyDestinations& t) { on_window(t, 800, 305, 700, 200); }, "gui"},
      {"the picture clicked, then its messages",
       [&](KeyDestinations& t) {
         t.click(300, 300, false);
         on_window(t, 800, 350, 800, 350);
       },
       "gui"},
      {"its messages, then the window folded",
       [&](KeyDestinations& t) {
         on_window(t, 800, 350, 800, 350);
         t.chat_box(false);
       },
       "remote"},
      {"a toolbar control", [&](KeyDestinations& t) { t.click(50, 20, false); }, "remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->hands.destination().reset();
    gui_ = KeyLog{};
    ImGui::GetIO().WantTextInput = false;
    chat_box(false);
    chat_box(true);
    c.acts(*this);
    app_->chat_edit->window_pressed = false;
    EXPECT_EQ(where_a_goes(), c.to);
  }
}

// A press on the interface that waits for the GUI's pass (its move came in the same batch) moves
// nothing meanwhile: a modifier held in the chat box is not pressed at the PC, and once the pass
// put the press in the box the keys are still the box's.
TEST_F(KeyDestinations, APressTheGuiHasYetToTakeCarriesNoModifierToThePc) {
  for (const SDL_Scancode code : {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LALT}) {
    SCOPED_TRACE(SDL_GetScancodeName(code));
    app_->hands.destination().reset();
    chat_box(false);
    chat_box(true);
    route(key_event(code, true));
    gui_.taken = false;
    route(button_event(true, 850, 560));
    turn();
    turn();
    EXPECT_TRUE(sent().empty());
    gui_.taken = true;
    ImGui::GetIO().WantTextInput = true;
    route(button_event(false, 850, 560));
    turn();
    ImGui::GetIO().WantTextInput = false;
    EXPECT_EQ(where_a_goes(), "gui");
    route(key_event(code, false));
    turn();
    EXPECT_TRUE(sent().empty());
  }
}

// The chat box showing by itself (a customer's message) takes the keys from the picture only:
// not from a field of a window, and not while a key is held (the held key's repeats and release
// go where its press went; the box takes the keys once nothing is held).
TEST_F(KeyDestinations, TheChatBoxShowingByItselfTakesTheKeysFromThePictureAlone) {
  using Field = KeyDestination::Field;
  const KeyDestination& to = app_->hands.destination();
  // A field of the settings has the keys as the box shows under the window.
  chat_box(false);
  app_->ui.settings_open = true;
  turn();
  click(500, 300, true);
  ImGui::GetIO().WantTextInput = false;
  chat_box(true);
  EXPECT_EQ(to.field(), Field::InWindow);
  EXPECT_EQ(where_a_goes(), "gui");
  app_->ui.settings_open = false;
  turn();
  EXPECT_EQ(to.field(), Field::None);
  EXPECT_EQ(where_a_goes(), "remote");

  // K held on the picture as the box shows.
  app_->hands.destination().reset();
  chat_box(false);
  route(key_event(SDL_SCANCODE_K, true));
  chat_box(true);
  EXPECT_EQ(to.field(), Field::None);
  EXPECT_FALSE(to.chat_box_may_take(app_->hands.any_key_held()));
  route(key_event(SDL_SCANCODE_K, true, true));
  route(key_event(SDL_SCANCODE_K, false));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0x4B), InputEvent::key_down(0x4B),
                                             InputEvent::key_up(0x4B)}));
  turn();
  EXPECT_EQ(to.field(), Field::ChatBox);
  EXPECT_EQ(where_a_goes(), "gui");
}

// The chat box showing while a press on the interface still waits for the GUI's pass (the
// box's window appearing holds the press back): the press decides, then the box takes what the
// press left with no field, once no key is held.
TEST(KeyDestination, TheChatBoxShowingWhileAPressWaitsTakesTheKeysThePressLeftWithNoField) {
  using Field = KeyDestination::Field;
  struct Case {
    bool field_has_keyboard, in_window, key_held;
    Field after_placed, after_release;
  };
  const Case cases[] = {
      {false, false, false, Field::ChatBox, Field::ChatBox},  // the toolbar's empty stretch
      {false, false, true, Field::None, Field::ChatBox},      // ... with a key held meanwhile
      {true, false, false, Field::ChatBox, Field::ChatBox},   // the box itself
      {true, true, false, Field::InWindow, Field::InWindow},  // a window's field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field_has_keyboard << c.in_window << c.key_held);
    KeyDestination to;
    to.chat_box_shown(false);
    to.left_press_on_interface();
    to.chat_box_shown(true, c.key_held);
    to.chat_box_shown(true, c.key_held);
    EXPECT_EQ(to.field(), Field::None);
    to.press_placed(c.field_has_keyboard, c.in_window);
    to.chat_box_shown(true, c.key_held);
    EXPECT_EQ(to.field(), c.after_placed);
    to.chat_box_shown(true, false);
    EXPECT_EQ(to.field(), c.after_release);
  }
}

}  // namespace key_routing_tests
}  // namespace quonvel::viewer::app
