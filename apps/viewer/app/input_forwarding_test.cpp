// The session screen's input forwarding on a headless App: events routed as the window
// delivers them, input events read from the session's input channel.

#include "viewer/app/input_forwarding.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/key_map.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using protocol::InputEvent;

SDL_Event key(SDL_Scancode code, bool pressed, bool repeat = false) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}
SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
SDL_Event button(Uint8 b, bool pressed, int x = 0, int y = 0) {
  SDL_Event e{};
  e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = b;
  e.button.x = x;
  e.button.y = y;
  return e;
}
SDL_Event wheel(float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = y;
  e.wheel.y = static_cast<Sint32>(y);
  return e;
}
SDL_Event window_event(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

class InputForwarding : public testing::HeadlessAppTest {
 protected:
  InputForwarding() : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}) {
    app_->screen = ScreenState::Session{};
    app_->window_focused = true;
    app_->video_rect = {100, 50, 800, 600};
    auto input = base::make_channel<InputEvent>();
    auto files = base::make_channel<filexfer::FileCmd>();
    input_rx_ = std::move(input.receiver);
    file_rx_ = std::move(files.receiver);
    ConnectedSession s;
    s.handle.input_tx = std::move(input.sender);
    s.handle.file_cmd_tx = std::move(files.sender);
    s.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
    s.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
    s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    app_->session = std::move(s);
  }

  void route(const SDL_Event& e) { handle_app_event(*app_, e, nullptr); }
  // The keyboard helper reports an IME key (Hangul 0x15, Hanja 0x19) now.
  void report_ime(std::uint16_t vk) {
    app_->helper_ime->vk.store(vk);
    app_->helper_ime->stamp_ms.store(helper_clock_ms(*app_));
    app_->helper_ime->count.fetch_add(1, std::memory_order_release);
  }
  // Everything the session's input channel holds.
  std::vector<InputEvent> sent() {
    std::vector<InputEvent> out;
    while (auto r = input_rx_.try_recv().value) out.push_back(*r);
    return out;
  }

  base::Receiver<InputEvent> input_rx_;
  base::Receiver<filexfer::FileCmd> file_rx_;
};

TEST(KeyMap, TableOfKeys) {
  struct Case {
    SDL_Scancode code;
    std::optional<std::uint16_t> vk;
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, 0x41},
      {SDL_SCANCODE_Z, 0x5A},
      {SDL_SCANCODE_0, 0x30},
      {SDL_SCANCODE_1, 0x31},
      {SDL_SCANCODE_9, 0x39},
      {SDL_SCANCODE_F1, 0x70},
      {SDL_SCANCODE_F12, 0x7B},
      {SDL_SCANCODE_F13, std::nullopt},
      {SDL_SCANCODE_KP_0, 0x60},
      {SDL_SCANCODE_KP_9, 0x69},
      {SDL_SCANCODE_GRAVE, 0xC0},
      {SDL_SCANCODE_SLASH, 0xBF},
      {SDL_SCANCODE_APOSTROPHE, 0xDE},
      {SDL_SCANCODE_RALT, 0xA5},
      {SDL_SCANCODE_LALT, 0xA4},
      {SDL_SCANCODE_LGUI, 0x5B},
      {SDL_SCANCODE_RGUI, 0x5C},
      {SDL_SCANCODE_LANG1, 0x15},
      {SDL_SCANCODE_LANG2, 0x19},
      {SDL_SCANCODE_KP_ENTER, 0x0D},
      {SDL_SCANCODE_UP, 0x26},
      {SDL_SCANCODE_APPLICATION, 0x5D},
      {SDL_SCANCODE_PAUSE, std::nullopt},
      {SDL_SCANCODE_SCROLLLOCK, std::nullopt},
      {SDL_SCANCODE_NONUSBACKSLASH, std::nullopt},
      {SDL_SCANCODE_KP_EQUALS, std::nullopt},
      {SDL_SCANCODE_LANG3, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vk_for_scancode(c.code), c.vk) << SDL_GetScancodeName(c.code);
  }
}

TEST_F(InputForwarding, KeysPointerButtonsAndWheel) {
  route(key(SDL_SCANCODE_A, true));
  route(key(SDL_SCANCODE_A, false));
  route(motion(900, 650));  // the rectangle's far corner
  route(motion(2000, -5));  // outside: the nearest edge
  route(button(SDL_BUTTON_RIGHT, true, 2000, -5));
  route(button(SDL_BUTTON_X1, true));  // other buttons are not sent
  route(wheel(1.9f));
  route(wheel(-1.0f));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x41), InputEvent::key_up(0x41),
                                     InputEvent::mouse_move(1, 1), InputEvent::mouse_move(1, 0),
                                     InputEvent::mouse_down(1, 1, 0), InputEvent::wheel(1),
                                     InputEvent::wheel(-1)}));
  EXPECT_TRUE(app_->buttons_down()[1]);

  // The shown part of a panned picture.
  app_->uv_rect = {0.25f, 0, 0.75f, 0.5f};
  EXPECT_EQ(app_->window_to_video_coords(900, 650), (std::pair{0.75f, 0.5f}));
  EXPECT_EQ(app_->window_to_video_coords(500, 50), (std::pair{0.5f, 0.0f}));
  app_->video_rect = {0, 0, 0, 600};
  EXPECT_EQ(app_->window_to_video_coords(500, 50), (std::pair{0.0f, 0.0f}));
}

TEST(WheelLines, TruncatesAndSaturates) {
  EXPECT_EQ(wheel_lines(wheel_pixels_to_lines(120)), 3);
  EXPECT_EQ(wheel_lines(wheel_pixels_to_lines(-20)), 0);
  EXPECT_EQ(wheel_lines(1.9), 1);
  EXPECT_EQ(wheel_lines(-1.9), -1);
  EXPECT_EQ(wheel_lines(1e12), INT32_MAX);
  EXPECT_EQ(wheel_lines(std::nan("")), 0);
}

TEST_F(InputForwarding, PointerOverTheInterfaceSendsNothing) {
  app_->ui_rects = {gui::Rect{0, 0, 200, 40}};
  route(motion(150, 20));
  route(button(SDL_BUTTON_LEFT, true, 150, 20));
  route(button(SDL_BUTTON_LEFT, false, 150, 20));  // the GUI's click: no drag of its goes on
  route(wheel(1));
  route(motion(150, 40));  // just below: the rectangle's bottom is open
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::mouse_move(0.0625f, 0)}));
}

// The GUI's answer as the routing gets it: whether ImGui wants the pointer, as of its last pass.
struct PointerGui final : GuiEventSink {
  GuiEventResult process(const SDL_Event&) override { return {wants_pointer, false, false}; }
  bool wants_pointer = false;
};

// A drag begun on the picture ends at the remote PC wherever it is let go: over the toolbar,
// one of its buttons, the chat window or outside the window, the release goes out at that place
// clamped into the picture. The next click comes as a pair at its own place. A press the GUI took
// (on a toolbar button) sends no release when it is let go over the picture.
TEST_F(InputForwarding, ADragFromThePictureIsReleasedThereWhereverItEnds) {
  const gui::Rect toolbar{0, 0, 1100, 44}, chat{700, 300, 1000, 650};
  app_->ui_rects = {toolbar, chat};
  PointerGui gui;
  struct Case {
    const char* name;
    int x, y;
    std::pair<float, float> at;
  };
  const Case cases[] = {
      {"the toolbar's empty part", 1050, 20, {1.0f, 0.0f}},
      {"a toolbar button", 300, 20, {0.25f, 0.0f}},
      {"the chat window", 850, 350, {0.9375f, 0.5f}},
      {"outside the window", -30, 900, {0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui.wants_pointer = false;
    handle_app_event(*app_, button(SDL_BUTTON_LEFT, true, 500, 350), &gui);
    gui.wants_pointer = true;  // ImGui hovers its window there
    handle_app_event(*app_, motion(c.x, c.y), &gui);
    handle_app_event(*app_, button(SDL_BUTTON_LEFT, false, c.x, c.y), &gui);
    gui.wants_pointer = false;
    handle_app_event(*app_, motion(400, 200), &gui);
    handle_app_event(*app_, button(SDL_BUTTON_LEFT, true, 400, 200), &gui);
    handle_app_event(*app_, button(SDL_BUTTON_LEFT, false, 400, 200), &gui);
    std::vector<InputEvent> want{InputEvent::mouse_down(0, 0.5f, 0.5f)};
    if (!toolbar.contains(c.x, c.y) && !chat.contains(c.x, c.y)) {
      want.push_back(InputEvent::mouse_move(c.at.first, c.at.second));
    }
    want.insert(
        want.end(),
        {InputEvent::mouse_up(0, c.at.first, c.at.second), InputEvent::mouse_move(0.375f, 0.25f),
         InputEvent::mouse_down(0, 0.375f, 0.25f), InputEvent::mouse_up(0, 0.375f, 0.25f)});
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(app_->buttons_down(), (std::array<bool, 3>{}));
  }
  // Pressed on a toolbar button, let go over the picture: the GUI's click, nothing for the PC
  // (the pointer's moves meanwhile are the GUI's drag too).
  handle_app_event(*app_, button(SDL_BUTTON_LEFT, true, 300, 20), &gui);
  handle_app_event(*app_, motion(400, 200), &gui);
  handle_app_event(*app_, button(SDL_BUTTON_LEFT, false, 400, 200), &gui);
  EXPECT_TRUE(sent().empty());
}

// A drag let go outside the window, then a click on the picture that the window library reports
// at the edge the pointer left by (it saw no move back in): the click goes out as a pair at the
// place the window system gives, and starts no resize of the window at its border.
TEST_F(InputForwarding, AClickAfterADragLetGoOutsideGoesWhereThePointerReallyIs) {
  window_->rect = {0, 0, 1100, 700};
  route(motion(500, 350));
  route(button(SDL_BUTTON_LEFT, true, 500, 350));
  route(motion(1099, 100));
  route(window_event(SDL_WINDOWEVENT_LEAVE));
  route(button(SDL_BUTTON_LEFT, false, 1140, 100));
  ASSERT_EQ(sent().back(), InputEvent::mouse_up(0, 1.0f, 50.0f / 600.0f));
  window_->pointer_here = std::pair{400, 200};
  route(button(SDL_BUTTON_LEFT, true, 1099, 100));
  route(button(SDL_BUTTON_LEFT, false, 1099, 100));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::mouse_down(0, 0.375f, 0.25f),
                                             InputEvent::mouse_up(0, 0.375f, 0.25f)}));
  EXPECT_TRUE(window_->resize_drags.empty());
  EXPECT_EQ(app_->buttons_down(), (std::array<bool, 3>{}));
}

// Each press and release goes out at its own place, judged over the interface by that place and
// the layout last drawn, not by the GUI's answer of its last pass (which still has the pointer on
// the chat box or the toolbar it came from) nor by an earlier pointer position.
TEST_F(InputForwarding, EachPressAndReleaseGoesOutAtItsOwnPlace) {
  app_->ui_rects = {gui::Rect{0, 0, 1100, 44}, gui::Rect{700, 300, 1000, 650}};
  PointerGui gui;
  const std::vector<InputEvent> click{InputEvent::mouse_down(0, 0.375f, 0.25f),
                                      InputEvent::mouse_up(0, 0.375f, 0.25f)};
  const std::pair<int, int> from_chat{850, 350}, from_toolbar{300, 20};
  for (auto [x, y] : {from_chat, from_toolbar}) {
    for (bool move_seen : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "from " << x << "," << y << (move_seen ? "" : ", no move"));
      gui.wants_pointer = true;
      handle_app_event(*app_, motion(x, y), &gui);
      // One motion onto the picture and the click, before a pass has drawn the pointer there.
      if (move_seen) handle_app_event(*app_, motion(400, 200), &gui);
      handle_app_event(*app_, button(SDL_BUTTON_LEFT, true, 400, 200), &gui);
      handle_app_event(*app_, button(SDL_BUTTON_LEFT, false, 400, 200), &gui);
      std::vector<InputEvent> want;
      if (move_seen) want.push_back(InputEvent::mouse_move(0.375f, 0.25f));
      want.insert(want.end(), click.begin(), click.end());
      EXPECT_EQ(sent(), want);
    }
  }
}

// Focus lost or the game's pointer capture ended while a button is down at the remote PC: it is
// let go there at once, and the button's own release later sends nothing more.
TEST_F(InputForwarding, AButtonStillDownIsReleasedWhenTheFocusGoesOrTheCaptureEnds) {
  route(button(SDL_BUTTON_RIGHT, true, 500, 350));
  route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
  route(button(SDL_BUTTON_RIGHT, false, 600, 350));
  std::vector<InputEvent> events = sent();
  std::erase_if(events, [](const InputEvent& e) { return e.tag == 5; });  // the modifiers
  EXPECT_EQ(events, (std::vector<InputEvent>{InputEvent::mouse_down(1, 0.5f, 0.5f),
                                             InputEvent::mouse_up(1, 0.5f, 0.5f)}));

  route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
  app_->ui.gaming_mode = true;
  route(button(SDL_BUTTON_LEFT, true, 500, 350));  // starts the capture
  ASSERT_TRUE(app_->pointer_captured);
  route(button(SDL_BUTTON_MIDDLE, true, 500, 350));
  (void)sent();
  leave_pointer_capture(*app_);
  const auto at = app_->capture_pos;
  EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::mouse_up(2, at.first, at.second)});
  EXPECT_EQ(app_->buttons_down(), (std::array<bool, 3>{}));
}

// Behind a held Ctrl+V whose files the transfer panel shows, the clicks, wheel turns and moves
// made on the picture beside the panel wait in the one queue with the keys, in order (moves in
// a row merged); a click on the panel, or on the toolbar under its backdrop, is the GUI's.
TEST_F(InputForwarding, PointerInputBesideTheHeldPastesPanelWaitsBehindIt) {
  app_->session->handle.clip_shared->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  route(key(SDL_SCANCODE_LCTRL, true));
  route(key(SDL_SCANCODE_V, true));
  ASSERT_TRUE(app_->ctrl_v_held);
  app_->ui.clip_transfer =
      gui::ClipTransferSnapshot{.total = 56, .visible = true, .outgoing = true};
  const gui::Rect backdrop{0, 0, 1100, 720}, toolbar{0, 0, 1100, 44}, panel{400, 250, 700, 450};
  app_->ui_rects = {toolbar, backdrop, panel};
  route(key(SDL_SCANCODE_V, false));
  route(key(SDL_SCANCODE_LCTRL, false));
  route(motion(200, 110));
  route(motion(300, 200));
  route(button(SDL_BUTTON_LEFT, true, 300, 200));
  route(button(SDL_BUTTON_LEFT, false, 300, 200));
  route(wheel(-1));
  for (auto [x, y] : {std::pair{550, 350}, std::pair{300, 20}}) {  // the panel, the toolbar
    route(motion(x, y));
    route(button(SDL_BUTTON_LEFT, true, x, y));
    route(button(SDL_BUTTON_LEFT, false, x, y));
  }
  route(key(SDL_SCANCODE_A, true));
  route(key(SDL_SCANCODE_A, false));
  EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0xA2)});
  type_held_ctrl_v(*app_);
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x56), InputEvent::key_up(0x56),
                                     InputEvent::key_up(0xA2), InputEvent::mouse_move(0.25f, 0.25f),
                                     InputEvent::mouse_down(0, 0.25f, 0.25f),
                                     InputEvent::mouse_up(0, 0.25f, 0.25f), InputEvent::wheel(-1),
                                     InputEvent::key_down(0x41), InputEvent::key_up(0x41)}));
  // The panel of a transfer no paste waits for takes the pointer as before.
  route(motion(300, 200));
  route(button(SDL_BUTTON_LEFT, true, 300, 200));
  EXPECT_TRUE(sent().empty());
}

TEST_F(InputForwarding, RightAltWaitsForTheImeReport) {
  // Released within 25 ms: down and up.
  route(key(SDL_SCANCODE_RALT, true));
  EXPECT_TRUE(sent().empty());
  route(key(SDL_SCANCODE_RALT, false));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0xA5), InputEvent::key_up(0xA5)}));

  // Held past 25 ms: the idle step's flush sends the press.
  route(key(SDL_SCANCODE_RALT, true));
  clock_.advance(25ms);
  app_->flush_deferred_alt_right();
  route(key(SDL_SCANCODE_RALT, false));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0xA5), InputEvent::key_up(0xA5)}));

  // The helper reports Hangul while the press is held back: only a Hangul tap.
  route(key(SDL_SCANCODE_RALT, true));
  app_->helper_ime->vk.store(0x15);
  app_->helper_ime->stamp_ms.store(helper_clock_ms(*app_));
  app_->helper_ime->count.store(1);
  app_->flush_deferred_alt_right();
  route(key(SDL_SCANCODE_RALT, false));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x15), InputEvent::key_up(0x15)}));
  EXPECT_EQ(app_->ime_count_seen, 1u);
  EXPECT_FALSE(app_->alt_right_down());

  // A fresh report seen at the press itself turns the key into the reported one.
  app_->helper_ime->vk.store(0x19);
  app_->helper_ime->stamp_ms.store(helper_clock_ms(*app_));
  app_->helper_ime->count.store(2);
  route(key(SDL_SCANCODE_RALT, true));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x19), InputEvent::key_up(0x19)}));
}

// A right Alt whose press went out as the Alt key is let go there as the Alt key, whatever the
// helper reports after it went. A late report of that press puts the Hangul key after the Alt's
// release only when the Alt was tapped alone and the report is fresh; either way it is used up,
// so the next right Alt is the Alt key again.
TEST_F(InputForwarding, ARightAltThePcGotIsLetGoThereWhateverTheHelperReportsAfterIt) {
  using Steps = std::function<void()>;
  const auto press = [this] { route(key(SDL_SCANCODE_RALT, true)); };
  const auto release = [this] { route(key(SDL_SCANCODE_RALT, false)); };
  const auto wait = [this](std::chrono::milliseconds ms) {
    return [this, ms] { clock_.advance(ms); };
  };
  // The idle step's turn once the hold's 25 ms have passed, or a report came.
  const auto turn = [this] { app_->flush_deferred_alt_right(); };
  const auto report = [this] { report_ime(0x15); };
  const auto tap_x = [this] {
    route(key(SDL_SCANCODE_X, true));
    route(key(SDL_SCANCODE_X, false));
  };
  const auto click = [this] {
    route(button(SDL_BUTTON_LEFT, true, 500, 350));
    route(button(SDL_BUTTON_LEFT, false, 500, 350));
  };
  const InputEvent alt_down = InputEvent::key_down(0xA5), alt_up = InputEvent::key_up(0xA5);
  const InputEvent hangul_down = InputEvent::key_down(0x15), hangul_up = InputEvent::key_up(0x15);
  struct Case {
    const char* what;
    std::vector<Steps> steps;
    std::vector<InputEvent> remote;
  };
  const Case cases[] = {
      {"the report 25 ms after the Alt went, the Alt tapped alone",
       {press, wait(25ms), turn, wait(25ms), report, wait(40ms), release},
       {alt_down, alt_up, hangul_down, hangul_up}},
      {"the report no longer fresh at the release",
       {press, wait(25ms), turn, wait(25ms), report, wait(200ms), release},
       {alt_down, alt_up}},
      {"x typed within the hold, the report after it",
       {press, wait(10ms), tap_x, wait(20ms), report, wait(40ms), release},
       {alt_down, InputEvent::key_down(0x58), InputEvent::key_up(0x58), alt_up}},
      {"a click under the Alt, the report after it",
       {press, wait(25ms), turn, click, wait(10ms), report, wait(40ms), release},
       {alt_down, InputEvent::mouse_down(0, 0.5f, 0.5f), InputEvent::mouse_up(0, 0.5f, 0.5f),
        alt_up}},
      {"the report within the hold",
       {press, wait(10ms), report, turn, release},
       {hangul_down, hangul_up}},
      {"no report", {press, wait(25ms), turn, wait(40ms), release}, {alt_down, alt_up}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Steps& step : c.steps) step();
    EXPECT_EQ(sent(), c.remote);
    EXPECT_TRUE(app_->hands.remote().keys.empty());
    // The next right Alt, within 150 ms of the report: the Alt key.
    clock_.advance(10ms);
    for (const Steps& step : std::vector<Steps>{press, wait(25ms), turn, release}) step();
    EXPECT_EQ(sent(), (std::vector<InputEvent>{alt_down, alt_up}));
    clock_.advance(1s);
  }
}

// Pointer input made while a right-Alt press waits for the helper's report waits with it and
// follows it in its order, whatever the press turns out to be; a focus change that drops the
// press lets it go first.
TEST_F(InputForwarding, PointerInputMadeWhileRightAltIsHeldBackFollowsIt) {
  const InputEvent move = InputEvent::mouse_move(0.25f, 0.25f);
  const InputEvent down = InputEvent::mouse_down(0, 0.25f, 0.25f);
  const InputEvent up = InputEvent::mouse_up(0, 0.25f, 0.25f);
  std::vector<InputEvent> burst;
  for (std::uint16_t vk : {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C, 0x10, 0x11, 0x12}) {
    burst.push_back(InputEvent::key_up(vk));
  }
  struct Case {
    const char* what;
    std::function<void()> ends_the_hold;
    std::vector<InputEvent> remote;  // from the hold's end to right Alt's release
  };
  const auto with = [](std::vector<InputEvent> head, const std::vector<InputEvent>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"25 ms passed",
       [this] {
         clock_.advance(25ms);
         app_->flush_deferred_alt_right();
       },
       {InputEvent::key_down(0xA5), move, down, up, InputEvent::wheel(-1),
        InputEvent::key_up(0xA5)}},
      {"the helper reported Hangul",
       [this] {
         report_ime(0x15);
         app_->flush_deferred_alt_right();
       },
       {InputEvent::key_down(0x15), InputEvent::key_up(0x15), move, down, up,
        InputEvent::wheel(-1)}},
      {"a key typed",
       [this] { route(key(SDL_SCANCODE_X, true)); },
       {InputEvent::key_down(0xA5), move, down, up, InputEvent::wheel(-1),
        InputEvent::key_down(0x58), InputEvent::key_up(0xA5)}},
      {"the focus lost and back",
       [this] {
         route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
         route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
       },
       with(with({move, down, up, InputEvent::wheel(-1)}, burst), burst)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    route(key(SDL_SCANCODE_RALT, true));
    route(motion(300, 200));
    route(button(SDL_BUTTON_LEFT, true, 300, 200));
    route(button(SDL_BUTTON_LEFT, false, 300, 200));
    route(wheel(-1));
    EXPECT_TRUE(sent().empty());
    c.ends_the_hold();
    route(key(SDL_SCANCODE_X, false));
    route(key(SDL_SCANCODE_RALT, false));
    std::vector<InputEvent> events = sent();
    std::erase(events, InputEvent::key_up(0x58));
    EXPECT_EQ(events, c.remote);
    EXPECT_TRUE(app_->hands.remote().keys.empty());
    clock_.advance(1s);
  }
  // A drag the remote PC has, let go within the hold: the release ends the wait (the button
  // does not stay down there), after the Alt and the moves made before it.
  route(button(SDL_BUTTON_LEFT, true, 300, 200));
  route(key(SDL_SCANCODE_RALT, true));
  route(motion(500, 350));
  route(button(SDL_BUTTON_LEFT, false, 500, 350));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{down, InputEvent::key_down(0xA5),
                                             InputEvent::mouse_move(0.5f, 0.5f),
                                             InputEvent::mouse_up(0, 0.5f, 0.5f)}));
  route(key(SDL_SCANCODE_RALT, false));
  EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_up(0xA5)});
}

TEST_F(InputForwarding, HangulKeyWithoutTheHelperTapsOnce) {
  route(key(SDL_SCANCODE_LANG1, true));
  route(key(SDL_SCANCODE_LANG1, true, true));
  route(key(SDL_SCANCODE_LANG1, false));
  // Right-Alt auto-repeating without the helper is the Hangul key held down.
  route(key(SDL_SCANCODE_B, true));
  route(key(SDL_SCANCODE_RALT, true, true));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0x15), InputEvent::key_up(0x15),
                                             InputEvent::key_down(0x42), InputEvent::key_down(0x15),
                                             InputEvent::key_up(0x15)}));
}

TEST_F(InputForwarding, ControlOffSendsNothingButTracksState) {
  app_->ui.control_enabled = false;
  app_->ui.gaming_mode = true;
  route(key(SDL_SCANCODE_LCTRL, true));
  route(button(SDL_BUTTON_LEFT, true, 300, 300));
  route(motion(300, 300));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(app_->ctrl_down());
  // The press went nowhere: its release, control on again by then, goes nowhere either.
  EXPECT_FALSE(app_->buttons_down()[0]);
  EXPECT_FALSE(app_->pointer_captured);
  app_->ui.control_enabled = true;
  route(button(SDL_BUTTON_LEFT, false, 300, 300));
  EXPECT_TRUE(sent().empty());
}

TEST_F(InputForwarding, FocusChangesReleaseTheModifiers) {
  route(key(SDL_SCANCODE_LCTRL, true));
  sent();
  for (Uint8 what : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED}) {
    route(window_event(what));
    std::vector<InputEvent> expected;
    for (std::uint16_t vk : {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C, 0x10, 0x11, 0x12}) {
      expected.push_back(InputEvent::key_up(vk));
    }
    EXPECT_EQ(sent(), expected);
    EXPECT_FALSE(app_->ctrl_down());
  }
  EXPECT_TRUE(app_->window_focused);
  EXPECT_TRUE(app_->session->handle.clip_sharing_active->load());
}

TEST_F(InputForwarding, CtrlVWaitsOnlyWhileOurFilesAreOnOffer) {
  struct Case {
    const char* name;
    bool control, sharing, session, remote_owns, files_on_offer, held;
  };
  const Case cases[] = {
      {"local files on offer", true, true, true, false, true, true},
      {"remote text on the clipboard", true, true, true, true, false, false},
      {"remote files on offer", true, true, true, true, true, false},
      {"local text on the clipboard", true, true, true, false, false, false},
      {"sharing off", true, false, true, false, true, false},
      {"control off", false, true, true, false, true, false},
      {"no session", true, true, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = app_->session->handle.clip_shared;
    clip->files_on_offer = c.files_on_offer;
    clip->remote_owns_clipboard = c.remote_owns;
    clip->paste_to_target_request = false;
    forget_held_ctrl_v(*app_);
    app_->ui.control_enabled = c.control;
    app_->ui.clipboard_shared = c.sharing;
    std::optional<ConnectedSession> parked;
    if (!c.session) parked = std::exchange(app_->session, std::nullopt);
    route(key(SDL_SCANCODE_LCTRL, true));
    route(key(SDL_SCANCODE_V, true));
    route(key(SDL_SCANCODE_V, false));
    route(key(SDL_SCANCODE_LCTRL, false));
    if (parked) app_->session = std::move(parked);
    const std::vector<InputEvent> events = sent();
    EXPECT_EQ(app_->ctrl_v_held, c.held);
    EXPECT_EQ(clip->paste_to_target_request.load(), c.held);
    if (c.held) {
      // Only the Ctrl press went; its release waits behind the held Ctrl+V.
      EXPECT_EQ(events, std::vector<InputEvent>{InputEvent::key_down(0xA2)});
    } else if (c.control && c.session) {
      EXPECT_EQ(events,
                (std::vector<InputEvent>{InputEvent::key_down(0xA2), InputEvent::key_down(0x56),
                                         InputEvent::key_up(0x56), InputEvent::key_up(0xA2)}));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(InputForwarding, KeysTypedBehindAHeldCtrlVFollowItInOrder) {
  auto clip = app_->session->handle.clip_shared;
  clip->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  const auto typed_behind = std::vector<InputEvent>{
      InputEvent::key_up(0xA2),   InputEvent::key_down(0x0D), InputEvent::key_up(0x0D),
      InputEvent::key_down(0x41), InputEvent::key_up(0x41),
  };
  const auto paste = std::vector<InputEvent>{InputEvent::key_down(0x56), InputEvent::key_up(0x56)};
  for (bool delivered : {true, false}) {
    SCOPED_TRACE(delivered ? "files delivered" : "push dropped");
    // Ctrl+V, then Enter and A typed while the files are still on their way.
    route(key(SDL_SCANCODE_LCTRL, true));
    route(key(SDL_SCANCODE_V, true));
    route(key(SDL_SCANCODE_V, false));
    route(key(SDL_SCANCODE_LCTRL, false));
    route(key(SDL_SCANCODE_RETURN, true));
    route(key(SDL_SCANCODE_RETURN, false));
    route(key(SDL_SCANCODE_A, true));
    route(key(SDL_SCANCODE_A, false));
    // The pointer waits too: a click there must not come before the keys typed first.
    route(motion(500, 350));
    EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0xA2)});
    auto behind = typed_behind;
    behind.push_back(InputEvent::mouse_move(0.5f, 0.5f));
    if (delivered) {
      type_held_ctrl_v(*app_);
      auto want = paste;
      want.insert(want.end(), behind.begin(), behind.end());
      EXPECT_EQ(sent(), want);
    } else {
      drop_held_ctrl_v(*app_);
      EXPECT_EQ(sent(), behind);
    }
    // Nothing waits any more: the next key goes at once.
    route(key(SDL_SCANCODE_B, true));
    EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0x42)});
    route(key(SDL_SCANCODE_B, false));
    (void)sent();
  }
  // A session that ends while a Ctrl+V is held leaves nothing waiting for the next one.
  route(key(SDL_SCANCODE_LCTRL, true));
  route(key(SDL_SCANCODE_V, true));
  route(key(SDL_SCANCODE_RETURN, true));
  forget_held_ctrl_v(*app_);
  EXPECT_FALSE(app_->ctrl_v_held);
  EXPECT_TRUE(app_->input_behind_paste.empty());
}

// The held V's release is the paste's own: it never reaches the remote side, whether Ctrl is
// let go before V (as xdotool and many hands do), after it, or V only after the paste was typed.
TEST_F(InputForwarding, TheHeldVsReleaseIsNeverSentOnItsOwn) {
  auto clip = app_->session->handle.clip_shared;
  clip->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  const InputEvent v_down = InputEvent::key_down(0x56), v_up = InputEvent::key_up(0x56);
  const InputEvent left_ctrl_up = InputEvent::key_up(0xA2);
  struct Case {
    const char* name;
    std::vector<SDL_Event> before_paste, after_paste;
    std::vector<InputEvent> at_paste, after;
  };
  const Case cases[] = {
      {"V, then Ctrl",
       {key(SDL_SCANCODE_V, false), key(SDL_SCANCODE_LCTRL, false)},
       {},
       {v_down, v_up, left_ctrl_up},
       {}},
      {"Ctrl, then V",
       {key(SDL_SCANCODE_LCTRL, false), key(SDL_SCANCODE_V, false)},
       {},
       {v_down, v_up, left_ctrl_up},
       {}},
      {"V after the paste",
       {},
       {key(SDL_SCANCODE_V, false), key(SDL_SCANCODE_LCTRL, false)},
       {v_down, v_up},
       {left_ctrl_up}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    route(key(SDL_SCANCODE_LCTRL, true));
    route(key(SDL_SCANCODE_V, true));
    for (const SDL_Event& e : c.before_paste) route(e);
    EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0xA2)});
    type_held_ctrl_v(*app_);
    EXPECT_EQ(sent(), c.at_paste);
    for (const SDL_Event& e : c.after_paste) route(e);
    EXPECT_EQ(sent(), c.after);
  }
}

// One paste, one push: the held V's auto-repeat, or another Ctrl+V while the first is held, asks
// the clipboard thread for nothing and sends nothing, also once the paste was typed; after the V
// is let go and the paste has ended, a new Ctrl+V pushes again.
TEST_F(InputForwarding, AnAutoRepeatOrASecondCtrlVWhileHeldIsTheSamePaste) {
  auto clip = app_->session->handle.clip_shared;
  clip->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  const std::pair<const char*, std::vector<SDL_Event>> cases[] = {
      {"auto-repeat",
       {key(SDL_SCANCODE_V, true, true), key(SDL_SCANCODE_V, true, true),
        key(SDL_SCANCODE_V, true, true)}},
      {"second Ctrl+V", {key(SDL_SCANCODE_V, false), key(SDL_SCANCODE_V, true)}},
  };
  for (const auto& [name, during] : cases) {
    SCOPED_TRACE(name);
    route(key(SDL_SCANCODE_LCTRL, true));
    route(key(SDL_SCANCODE_V, true));
    ASSERT_TRUE(app_->ctrl_v_held);
    ASSERT_TRUE(clip->paste_to_target_request.exchange(false));
    for (const SDL_Event& e : during) route(e);
    EXPECT_FALSE(clip->paste_to_target_request.load()) << "asked again";
    EXPECT_TRUE(app_->input_behind_paste.empty());
    EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0xA2)});
    type_held_ctrl_v(*app_);
    EXPECT_EQ(sent(),
              (std::vector<InputEvent>{InputEvent::key_down(0x56), InputEvent::key_up(0x56)}));
    // The V still held repeats after the paste went.
    route(key(SDL_SCANCODE_V, true, true));
    EXPECT_FALSE(clip->paste_to_target_request.load()) << "asked again after the paste";
    EXPECT_FALSE(app_->ctrl_v_held);
    route(key(SDL_SCANCODE_V, false));
    route(key(SDL_SCANCODE_LCTRL, false));
    EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_up(0xA2)});
    // A new Ctrl+V is a new paste.
    route(key(SDL_SCANCODE_LCTRL, true));
    route(key(SDL_SCANCODE_V, true));
    EXPECT_TRUE(app_->ctrl_v_held);
    EXPECT_TRUE(clip->paste_to_target_request.exchange(false));
    route(key(SDL_SCANCODE_V, false));
    route(key(SDL_SCANCODE_LCTRL, false));
    forget_held_ctrl_v(*app_);
    (void)sent();
  }
}

// The paste went with Ctrl still held: another V under that Ctrl pastes the files the remote PC
// now holds, at once and with Ctrl down there; once Ctrl is let go, a new Ctrl+V waits again.
TEST_F(InputForwarding, AnotherVUnderTheCtrlWhosePasteWentPastesAtOnce) {
  auto clip = app_->session->handle.clip_shared;
  clip->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  route(key(SDL_SCANCODE_LCTRL, true));
  route(key(SDL_SCANCODE_V, true));
  ASSERT_TRUE(clip->paste_to_target_request.exchange(false));
  type_held_ctrl_v(*app_);
  route(key(SDL_SCANCODE_V, false));
  route(key(SDL_SCANCODE_V, true));
  route(key(SDL_SCANCODE_V, false));
  EXPECT_FALSE(clip->paste_to_target_request.load());
  EXPECT_FALSE(app_->ctrl_v_held);
  route(key(SDL_SCANCODE_LCTRL, false));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA2), InputEvent::key_down(0x56),
                                             InputEvent::key_up(0x56), InputEvent::key_down(0x56),
                                             InputEvent::key_up(0x56), InputEvent::key_up(0xA2)}));
  route(key(SDL_SCANCODE_LCTRL, true));
  route(key(SDL_SCANCODE_V, true));
  EXPECT_TRUE(app_->ctrl_v_held);
  forget_held_ctrl_v(*app_);
}

// A V under a Ctrl the remote PC does not have down (pressed while control was off) is a paste
// with a Ctrl of its own every time: the first waits for the files on offer, the next goes at
// once; with text on the clipboard each goes at once. Their repeats and releases, and the Ctrl's
// release, send nothing.
TEST_F(InputForwarding, EveryVUnderACtrlThePcDoesNotHaveCarriesACtrlOfItsOwn) {
  const std::vector<InputEvent> paste{InputEvent::key_down(0x11), InputEvent::key_down(0x56),
                                      InputEvent::key_up(0x56), InputEvent::key_up(0x11)};
  auto clip = app_->session->handle.clip_shared;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  for (bool files : {true, false}) {
    SCOPED_TRACE(files ? "files on offer" : "text on the clipboard");
    clip->files_on_offer = files;
    app_->ui.control_enabled = false;
    route(key(SDL_SCANCODE_LCTRL, true));
    app_->ui.control_enabled = true;
    route(key(SDL_SCANCODE_V, true));
    EXPECT_EQ(clip->paste_to_target_request.exchange(false), files);
    if (files) type_held_ctrl_v(*app_);
    route(key(SDL_SCANCODE_V, true, true));
    route(key(SDL_SCANCODE_V, false));
    EXPECT_EQ(sent(), paste);
    route(key(SDL_SCANCODE_V, true));
    route(key(SDL_SCANCODE_V, true, true));
    route(key(SDL_SCANCODE_V, false));
    route(key(SDL_SCANCODE_LCTRL, false));
    EXPECT_FALSE(clip->paste_to_target_request.load());
    EXPECT_FALSE(app_->ctrl_v_held);
    EXPECT_EQ(sent(), paste);
    EXPECT_TRUE(app_->hands.remote().keys.empty());
  }
}

// Records what the routing hands to the GUI.
// The clipboard transfer panel takes the keys while it shows; but when it shows the files a
// held Ctrl+V waits for, the keys typed after the Ctrl+V still wait behind it (the files may
// start moving before the operator has let go of Ctrl).
TEST_F(InputForwarding, KeysTypedWhileThePanelShowsTheHeldPastesFilesWaitBehindIt) {
  app_->session->handle.clip_shared->files_on_offer = true;
  app_->ui.cap_clipboard = app_->ui.clipboard_shared = true;
  route(key(SDL_SCANCODE_LCTRL, true));
  route(key(SDL_SCANCODE_V, true));
  ASSERT_TRUE(app_->ctrl_v_held);
  app_->ui.clip_transfer =
      gui::ClipTransferSnapshot{.total = 56, .visible = true, .outgoing = true};
  for (SDL_Scancode code : {SDL_SCANCODE_V, SDL_SCANCODE_LCTRL}) route(key(code, false));
  for (SDL_Scancode code : {SDL_SCANCODE_RETURN, SDL_SCANCODE_A}) {
    route(key(code, true));
    route(key(code, false));
  }
  EXPECT_EQ(sent(), std::vector<InputEvent>{InputEvent::key_down(0xA2)});
  type_held_ctrl_v(*app_);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0x56), InputEvent::key_up(0x56),
                                             InputEvent::key_up(0xA2), InputEvent::key_down(0x0D),
                                             InputEvent::key_up(0x0D), InputEvent::key_down(0x41),
                                             InputEvent::key_up(0x41)}));
  // With no paste held the panel takes the keys.
  route(key(SDL_SCANCODE_B, true));
  route(key(SDL_SCANCODE_B, false));
  EXPECT_TRUE(sent().empty());
}

class RecordingSink final : public GuiEventSink {
 public:
  GuiEventResult process(const SDL_Event& event) override {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
      keys.push_back(event.key.keysym.scancode);
    return {};
  }
  std::vector<SDL_Scancode> keys;
};

TEST_F(InputForwarding, KeysTypedIntoATextFieldStayLocal) {
  gui::testing::HeadlessGui gui;
  gui::ChatEdit box;
  gui.runtime().chat_edit = &box;
  app_->session->handle.clip_shared->files_on_offer = true;
  RecordingSink sink;
  auto type = [&] {
    for (SDL_Scancode code : {SDL_SCANCODE_G, SDL_SCANCODE_LCTRL, SDL_SCANCODE_V}) {
      handle_app_event(*app_, key(code, true), &sink);
    }
    for (SDL_Scancode code : {SDL_SCANCODE_V, SDL_SCANCODE_LCTRL, SDL_SCANCODE_G}) {
      handle_app_event(*app_, key(code, false), &sink);
    }
  };
  const std::vector<SDL_Scancode> typed = {SDL_SCANCODE_G, SDL_SCANCODE_LCTRL, SDL_SCANCODE_V,
                                           SDL_SCANCODE_V, SDL_SCANCODE_LCTRL, SDL_SCANCODE_G};
  // The chat box has the focus from the pass that gave it, before ImGui reports a capture: the
  // keys (Ctrl+V too, which pastes this PC's text there) go to the GUI only.
  box.visible = box.focused = true;
  app_->hands.destination().chat_box_shown(true);
  type();
  EXPECT_EQ(sink.keys, typed);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(app_->ctrl_v_held);
  EXPECT_FALSE(app_->session->handle.clip_shared->paste_to_target_request.load());
  // Another text field: a press on the interface the GUI placed on a field of a window.
  box.focused = false;
  app_->hands.destination().reset();
  app_->hands.destination().left_press_on_interface();
  app_->hands.destination().press_placed(true, true);
  sink.keys.clear();
  ImGui::GetIO().WantTextInput = true;
  type();
  EXPECT_EQ(sink.keys, typed);
  EXPECT_TRUE(sent().empty());
  // No field: the keys skip the GUI and go to the remote side (Ctrl+V held for the clipboard's
  // files, the releases behind it).
  ImGui::GetIO().WantTextInput = false;
  app_->hands.destination().reset();
  sink.keys.clear();
  type();
  EXPECT_TRUE(sink.keys.empty());
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x47), InputEvent::key_down(0xA2)}));
  EXPECT_TRUE(app_->ctrl_v_held);
}

// A drag the remote PC has goes on moving there after a window over the picture closed; a
// pointer with no button down is the interface's for a moment after the closing.
TEST_F(InputForwarding, ADragBegunBeforeAWindowClosedKeepsMovingAfterIt) {
  route(motion(300, 350));
  route(button(SDL_BUTTON_LEFT, true, 300, 350));
  (void)sent();
  app_->ui_block_countdown = 10;  // a window over the picture has just closed
  route(motion(500, 350));
  route(button(SDL_BUTTON_LEFT, false, 500, 350));
  route(motion(700, 350));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::mouse_move(0.5f, 0.5f),
                                             InputEvent::mouse_up(0, 0.5f, 0.5f)}));
}

TEST_F(InputForwarding, GameModeCapturesThePointer) {
  app_->ui.gaming_mode = true;
  app_->session->view->with([](auto& v) {
    v.cursor_visible = false;
    v.cursor_x = 0.25f;
    v.cursor_y = 2.0f;  // clamped
  });
  route(button(SDL_BUTTON_LEFT, true, 300, 300));
  ASSERT_TRUE(app_->pointer_captured);
  EXPECT_EQ(window_->confinements.back(), (WindowRect{100, 50, 800, 600}));
  EXPECT_EQ(window_->warps.back(), (std::pair{500, 350}));
  EXPECT_FALSE(window_->cursor_visible);
  EXPECT_EQ(app_->capture_pos, (std::pair{0.25f, 1.0f}));
  route(motion(500, 350));  // the warp itself
  route(motion(510, 347));
  route(motion(520, 340));  // the warp back was not seen yet: ignored
  route(motion(495, 350));
  // The press that started the capture reached no one: nor does its release.
  route(button(SDL_BUTTON_LEFT, false, 495, 350));
  route(wheel(-2));
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::relative_move(10, -3),
                                     InputEvent::relative_move(-5, 0), InputEvent::wheel(-2)}));
  // Ctrl+Pause ends the capture; the Pause key itself is not sent.
  route(key(SDL_SCANCODE_LCTRL, true));
  route(key(SDL_SCANCODE_PAUSE, true));
  EXPECT_FALSE(app_->pointer_captured);
  EXPECT_EQ(window_->confinements.back(), std::nullopt);
  EXPECT_TRUE(window_->cursor_visible);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::key_down(0xA2)}));

  // With the remote cursor shown, moves are absolute inside the rectangle.
  app_->session->view->with([](auto& v) { v.cursor_visible = true; });
  route(button(SDL_BUTTON_LEFT, true, 300, 300));
  route(motion(500, 350));
  route(motion(900, 650));
  EXPECT_EQ(sent(), (std::vector<InputEvent>{InputEvent::mouse_move(1, 1)}));
  EXPECT_EQ(app_->capture_pos, (std::pair{1.0f, 1.0f}));
  // Losing the focus ends it too.
  route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_FALSE(app_->pointer_captured);
}

}  // namespace
}  // namespace quonvel::viewer::app
