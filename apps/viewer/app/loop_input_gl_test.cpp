// The real event loop and GUI on a private Xvfb, typed at and clicked with xdotool the way a
// person (or a test driving the program) does: quick key taps, Tab between the sign-in fields,
// and a click right after the pointer was warped onto a button of the end dialog.

#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/shell.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/event_loop.h"
#include "viewer/app/recording.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/testing/sdl_events.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) { return platform::testing::shell_output(command); }

// The main window's id, focused, with the pointer inside it.
std::string focused_window() {
  std::string id;
  for (int i = 0; i < 400 && id.empty(); ++i) {
    id = run("xdotool search --onlyvisible --name 'Quonvel' 2>/dev/null | head -1");
    if (id.empty()) std::this_thread::sleep_for(50ms);
  }
  if (!id.empty()) {
    run("xdotool windowfocus --sync " + id);
    run("xdotool mousemove --window " + id + " 300 300");
    std::this_thread::sleep_for(300ms);
  }
  return id;
}

SDL_Event key_event(SDL_Scancode code, bool pressed) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  return e;
}

using gui::testing::edit_event;
using gui::testing::text_event;

void push_quit() {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

class LoopInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    SDL_Quit();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // Runs the loop on this thread while `drive` runs on another; the loop ends by itself or
  // when `drive` returns (then the window is closed).
  void run_loop(App& app, const std::function<void()>& drive) {
    ended = false;
    std::thread driver([&] {
      drive();
      if (!ended) push_quit();
    });
    LoopOptions options;
    options.host.fonts.full_korean = false;
    options.host.exit_on_failure = false;
    run_event_loop(app, std::move(options));
    ended = true;
    driver.join();
  }

  // Puts the App on the session screen of a session with an 800 x 600 picture, its input going
  // to `input_tx` when given; the session's view state.
  static std::shared_ptr<pipeline::SharedViewState> open_session(
      App& app, std::optional<base::Sender<protocol::InputEvent>> input_tx = std::nullopt) {
    app.screen = ScreenState::Session{};
    ConnectedSession session;
    if (input_tx) session.handle.input_tx = std::move(*input_tx);
    session.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
    session.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
    session.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    session.view->with([](pipeline::SessionViewState& v) {
      v.width = 800;
      v.height = 600;
    });
    auto view = session.view;
    app.session = std::move(session);
    return view;
  }

  std::atomic<bool> ended{false};
  platform::testing::Xvfb xvfb_{1400, 900};
  base::testing::TempDir config_;
};

// Keys typed without holding them: each tap counts once (a held BackSpace would delete more),
// Tab goes from the identifier to the password, Enter signs in.
TEST_F(LoopInput, SignInCardTakesQuickTapsAndTab) {
  // No service listens on the port: the sign-in fails after it started.
  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  std::string failure;
  run_loop(app, [&] {
    const std::string id = focused_window();
    if (id.empty()) {
      failure = "the window never showed";
      return;
    }
    // The identifier field has the keyboard when the card first shows.
    run("xdotool type --delay 40 'demoo'");
    run("xdotool key BackSpace");
    run("xdotool key Tab");
    run("xdotool type --delay 40 'pw12'");
    run("xdotool key BackSpace");
    run("xdotool key Return");
    std::this_thread::sleep_for(3s);
  });
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(app.login_id, "demo");
  EXPECT_EQ(app.password_used, "pw1");
  EXPECT_FALSE(app.screen.is<ScreenState::Login>()) << screen_name(app.screen);
}

// The end dialog's "종료" clicked right after the pointer was warped onto it (no motion of the
// pointing device in between): the program ends.
TEST_F(LoopInput, EndDialogTakesAClickAfterAWarp) {
  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  open_session(app);
  app.ui.end_dialog_open = true;
  // Where the dialog lies, from the pass (main thread) to the driver.
  std::atomic<int> ok_x{-1}, ok_y{-1};
  app.frame_memo.session_ui = [&](gui::UiState& ui) {
    screens::draw_session_ui(ui);
    if (ImGuiWindow* w = ImGui::FindWindowByName("연결 종료"); w && w->Active) {
      // "종료" is the left one of two 84-point buttons 10 apart, centred, 18 above the bottom.
      ok_x = static_cast<int>(w->Pos.x + w->Size.x / 2 - 47);
      ok_y = static_cast<int>(w->Pos.y + w->Size.y - 18 - 16);
    }
  };
  int exit_code = -1;
  auto saved_exit = process_exit();
  process_exit() = [&](int code) { exit_code = code; };
  std::string failure;
  std::atomic<bool> clicked{false};
  run_loop(app, [&] {
    const std::string id = focused_window();
    for (int i = 0; i < 200 && ok_x < 0; ++i) std::this_thread::sleep_for(50ms);
    if (id.empty() || ok_x < 0) {
      failure = "no window or no dialog";
      return;
    }
    run("xdotool mousemove --window " + id + " " + std::to_string(ok_x.load()) + " " +
        std::to_string(ok_y.load()) + " click 1");
    clicked = true;
    // The loop ends by itself; the window is closed after 10 s otherwise.
    for (int i = 0; i < 100 && !ended; ++i) std::this_thread::sleep_for(100ms);
  });
  process_exit() = saved_exit;
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_TRUE(clicked);
  EXPECT_EQ(exit_code, 0);
}

// Two keys typed into the chat box, with their text, and a press on the remote picture, read by
// SDL in one batch: the press turns text input off as SDL reads it (the keys after it are the
// remote PC's), and the text typed before it stays the chat box's. The press and its release
// reach the remote PC; the keys typed into the box do not.
TEST_F(LoopInput, TextReadWithAPressOnThePictureStaysInTheChatBox) {
  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  auto input = base::make_channel<protocol::InputEvent>();
  base::Receiver<protocol::InputEvent> input_rx = std::move(input.receiver);
  open_session(app, std::move(input.sender));
  app.ui.chat_open = true;

  // A point of the picture outside every window over it, once the box has the keyboard and text
  // input is on; the pointer goes there first, then the batch follows a few passes later.
  std::atomic<bool> kept{false};
  int stage = 0, passes = 0;
  int px = -1, py = -1;
  auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
  app.frame_memo.session_ui = [&](gui::UiState& ui) {
    screens::draw_session_ui(ui);
    if (app.chat_edit && app.chat_edit->text == "hi") kept = true;
    if (stage == 0 && app.chat_edit && gui::chat_edit_has_focus(*app.chat_edit) &&
        SDL_IsTextInputActive() && app.video_rect[2] > 0) {
      const auto [x, y, w, h] = app.video_rect;
      for (int i = 1; i < 8 && px < 0; ++i) {
        for (int j = 1; j < 8 && px < 0; ++j) {
          const float cx = x + w * i / 8.0f, cy = y + h * j / 8.0f;
          bool covered = false;
          for (const auto& r : app.ui_rects) covered = covered || r.contains(cx, cy);
          if (!covered) px = static_cast<int>(cx), py = static_cast<int>(cy);
        }
      }
      SDL_Event move{};
      move.type = SDL_MOUSEMOTION;
      move.motion.x = px;
      move.motion.y = py;
      push(move);
      stage = 1;
    } else if (stage == 1 && ++passes == 5) {
      push(key_event(SDL_SCANCODE_H, true));
      push(text_event("h"));
      push(key_event(SDL_SCANCODE_H, false));
      push(key_event(SDL_SCANCODE_I, true));
      push(text_event("i"));
      push(key_event(SDL_SCANCODE_I, false));
      SDL_Event click{};
      click.type = SDL_MOUSEBUTTONDOWN;
      click.button.button = SDL_BUTTON_LEFT;
      click.button.state = SDL_PRESSED;
      click.button.clicks = 1;
      click.button.x = px;
      click.button.y = py;
      push(click);
      click.type = SDL_MOUSEBUTTONUP;
      click.button.state = SDL_RELEASED;
      push(click);
      stage = 2;
    }
  };
  std::vector<protocol::InputEvent> sent;
  run_loop(app, [&] {
    const auto until = std::chrono::steady_clock::now() + 20s;
    auto done = [&] {
      for (const auto& e : sent) {
        if (e.tag == static_cast<std::uint8_t>(protocol::InputEventTag::MouseUp))
          return kept.load();
      }
      return false;
    };
    while (!done() && std::chrono::steady_clock::now() < until) {
      while (auto r = input_rx.try_recv().value) sent.push_back(*r);
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_GT(px, 0) << "no free point on the picture";
  EXPECT_TRUE(kept) << "the chat box lost the text typed before the press";
  ASSERT_TRUE(app.chat_edit);
  EXPECT_EQ(app.chat_edit->text, "hi");
  // Besides the modifiers released when the window's focus changes: the press and its release,
  // and no letter.
  using Tag = protocol::InputEventTag;
  std::vector<protocol::InputEvent> buttons, letters;
  for (const auto& e : sent) {
    const auto tag = static_cast<Tag>(e.tag);
    if (tag == Tag::MouseDown || tag == Tag::MouseUp) buttons.push_back(e);
    if ((tag == Tag::KeyDown || tag == Tag::KeyUp) && e.vk >= 0x41 && e.vk <= 0x5A) {
      letters.push_back(e);
    }
  }
  EXPECT_TRUE(letters.empty());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].tag, static_cast<std::uint8_t>(Tag::MouseDown));
  EXPECT_EQ(buttons[1].tag, static_cast<std::uint8_t>(Tag::MouseUp));
  for (const auto& b : buttons) EXPECT_EQ(b.button, 0);
}

// The chat box has the keyboard; a drag from the remote picture, at a hand's pace, is let go
// outside the window. The press gives the keys to the picture, so the window holds the keyboard
// from a pass after it: the drag's release still comes to the window and reaches the remote PC.
TEST_F(LoopInput, ADragLetGoOutsideTheWindowIsReleasedAfterTheChatBoxHadTheKeys) {
  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  auto input = base::make_channel<protocol::InputEvent>();
  base::Receiver<protocol::InputEvent> input_rx = std::move(input.receiver);
  open_session(app, std::move(input.sender));
  app.ui.chat_open = true;

  // A point of the picture outside every window over it, once the window has the size the
  // driver gives it and the box has the keyboard.
  constexpr int kWidth = 900, kHeight = 640;
  std::atomic<int> px{-1}, py{-1};
  app.frame_memo.session_ui = [&](gui::UiState& ui) {
    screens::draw_session_ui(ui);
    if (px >= 0 || !app.window || app.window->inner_size().first != kWidth) return;
    if (!app.chat_edit || !gui::chat_edit_has_focus(*app.chat_edit) || app.video_rect[2] == 0) {
      return;
    }
    const auto [x, y, w, h] = app.video_rect;
    for (int i = 1; i < 8 && px < 0; ++i) {
      for (int j = 1; j < 8 && px < 0; ++j) {
        const float cx = x + w * i / 8.0f, cy = y + h * j / 8.0f;
        bool covered = false;
        for (const auto& r : app.ui_rects) covered = covered || r.contains(cx, cy);
        if (!covered) py = static_cast<int>(cy), px = static_cast<int>(cx);
      }
    }
  };
  std::string failure;
  std::vector<protocol::InputEvent> sent;
  run_loop(app, [&] {
    const std::string id = focused_window();
    if (id.empty()) {
      failure = "the window never showed";
      return;
    }
    // Room right of the window for the pointer to go.
    run("xdotool windowsize --sync " + id + " " + std::to_string(kWidth) + " " +
        std::to_string(kHeight));
    run("xdotool windowmove --sync " + id + " 50 50");
    for (int i = 0; i < 200 && px < 0; ++i) std::this_thread::sleep_for(50ms);
    if (px < 0) {
      failure = "no free point on the picture with the chat box holding the keys";
      return;
    }
    run("xdotool mousemove --window " + id + " " + std::to_string(px.load()) + " " +
        std::to_string(py.load()));
    std::this_thread::sleep_for(300ms);
    run("xdotool mousedown 1");
    // Some passes go by with the button held, as they do under a hand.
    std::this_thread::sleep_for(400ms);
    run("xdotool mousemove " + std::to_string(50 + kWidth + 60) + " 200");
    std::this_thread::sleep_for(300ms);
    run("xdotool mouseup 1");
    using Tag = protocol::InputEventTag;
    const auto until = std::chrono::steady_clock::now() + 10s;
    auto released = [&] {
      return std::any_of(sent.begin(), sent.end(), [](const protocol::InputEvent& e) {
        return e.tag == static_cast<std::uint8_t>(Tag::MouseUp);
      });
    };
    while (!released() && std::chrono::steady_clock::now() < until) {
      while (auto r = input_rx.try_recv().value) sent.push_back(*r);
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(failure.empty()) << failure;
  using Tag = protocol::InputEventTag;
  std::vector<std::uint8_t> buttons;
  for (const auto& e : sent) {
    if (e.tag == static_cast<std::uint8_t>(Tag::MouseDown) ||
        e.tag == static_cast<std::uint8_t>(Tag::MouseUp))
      buttons.push_back(e.tag);
  }
  EXPECT_EQ(buttons, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(Tag::MouseDown),
                                                static_cast<std::uint8_t>(Tag::MouseUp)}))
      << "the drag's release did not reach the remote PC";
}

// Pictures keep arriving (each wakes the loop, as the receive thread does) while the operator
// composes Hangul in the chat box, in the order ibus-hangul sends it: the key that ends a syllable
// comes before the syllable's commit. Every picture is drawn as it comes, and the box ends with
// exactly the text composed. The steps advance pass by pass: only the pictures bring passes while
// a composition shows without new input, so the steps end only if every picture is drawn.
TEST_F(LoopInput, AChatBoxCompositionIsKeptWhilePicturesArrive) {
  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  const std::shared_ptr<pipeline::SharedViewState> view = open_session(app);
  app.ui.chat_open = true;

  // One group of events a step: "한", a space, "안", as the input method sends them.
  const std::vector<std::vector<SDL_Event>> steps = {
      {edit_event("ㅎ")},
      {edit_event("하")},
      {edit_event("한")},
      {key_event(SDL_SCANCODE_SPACE, true), text_event(" "), key_event(SDL_SCANCODE_SPACE, false)},
      {edit_event(""), text_event("한")},
      {edit_event("ㅇ")},
      {edit_event("아")},
      {edit_event("안")},
      {edit_event(""), text_event("안")},
  };
  constexpr int kPassesAStep = 3;
  std::size_t step = 0;
  int passes = 0;
  bool started = false;
  std::atomic<bool> done{false};
  std::uint64_t last_seen = 0;
  int pictures_while_typing = 0;
  bool space_went_first = false;
  app.frame_memo.session_ui = [&](gui::UiState& ui) {
    screens::draw_session_ui(ui);
    if (!started) {
      started =
          app.chat_edit && gui::chat_edit_has_focus(*app.chat_edit) && SDL_IsTextInputActive();
      last_seen = app.frame_seen;
      return;
    }
    if (app.frame_seen != last_seen) ++pictures_while_typing;
    last_seen = app.frame_seen;
    // The space (pushed as the fourth group) waits behind the syllable's commit.
    if (step == 4 && app.chat_edit && !app.chat_edit->text.empty()) space_went_first = true;
    if (++passes % kPassesAStep != 0) return;
    if (step == steps.size()) {
      done = true;
      return;
    }
    for (SDL_Event e : steps[step]) SDL_PushEvent(&e);
    ++step;
  };
  run_loop(app, [&] {
    const std::string id = focused_window();
    // A picture every 5 ms until the steps are through, each waking the loop. The steps take
    // some 30 passes, half a second at the display's pace; with only the screen's 1 s repaint
    // to bring passes they would take some 20 s.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done && !ended && std::chrono::steady_clock::now() < until) {
      view->with([](pipeline::SessionViewState& v) { ++v.change_counter; });
      SDL_Event wake{};
      wake.type = SDL_USEREVENT;
      SDL_PushEvent(&wake);
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_TRUE(done) << "the steps stopped at " << step << " of " << steps.size()
                    << ": passes stopped coming while pictures arrived";
  ASSERT_TRUE(app.chat_edit);
  EXPECT_EQ(app.chat_edit->text, "한 안");
  EXPECT_FALSE(space_went_first) << "the space typed during the composition went in first";
  // Every pass of the steps but a few came with a new picture.
  EXPECT_GE(pictures_while_typing, static_cast<int>(steps.size()) * kPassesAStep / 2);
}

}  // namespace
}  // namespace quonvel::viewer::app
