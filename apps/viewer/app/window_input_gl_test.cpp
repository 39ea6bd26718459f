// The real main window on a private Xvfb, driven with xdotool: the event loop routes what the X
// server delivers to the session's input channel (a key table, the pointer at the video
// rectangle's right edge, a click, the wheel, the modifiers released on a focus change) and a
// quit request ends the loop.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/shell.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/event_loop.h"

namespace quonvel::protocol {
// Key events read as D41 (down) and U41 (up), the others by tag.
void PrintTo(const InputEvent& e, std::ostream* os) {
  if (e.tag == 4 || e.tag == 5) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%X", e.tag == 4 ? 'D' : 'U', e.vk);
    *os << buf;
  } else {
    *os << "tag" << int(e.tag) << "(" << e.a << "," << e.b << ")";
  }
}
}  // namespace quonvel::protocol

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using protocol::InputEvent;

std::string run_shell(const std::string& command) {
  return platform::testing::shell_output(command);
}

TEST(WindowInput, XdotoolReachesTheSession) {
  platform::testing::Xvfb xvfb(1400, 900);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();

  App app(base::system_clock(), AppConfig{"127.0.0.1", 9443, 9444});
  app.screen = ScreenState::Session{};
  auto input = base::make_channel<InputEvent>();
  base::Receiver<InputEvent> input_rx = std::move(input.receiver);
  ConnectedSession session;
  session.handle.input_tx = std::move(input.sender);
  session.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
  session.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
  session.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
  // The first frame makes the window 1120 x 720 (0.8 of the screen); an 800 x 676 picture then
  // lies at (160, 44), 800 x 676, under the top bar.
  session.view->with([](pipeline::SessionViewState& v) {
    v.width = 800;
    v.height = 676;
  });
  app.session = std::move(session);

  std::atomic<bool> driven{false};
  std::string failure;
  std::thread driver([&] {
    std::string id;
    for (int i = 0; i < 400 && id.empty(); ++i) {
      id = run_shell("xdotool search --onlyvisible --name 'Quonvel' 2>/dev/null | head -1");
      if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    if (id.empty()) {
      failure = "the window never showed";
    } else {
      run_shell("xdotool windowmove " + id + " 0 0 windowfocus --sync " + id);
      std::this_thread::sleep_for(300ms);
      run_shell(
          "xdotool key --delay 30 a z 1 0 F1 F12 comma slash Left Up KP_End KP_Add Super_L Tab");
      run_shell("xdotool mousemove --sync 960 300");
      run_shell("xdotool click 1");
      run_shell("xdotool click 4 click 5");
      std::this_thread::sleep_for(300ms);
      run_shell("xdotool key --delay 30 keydown Control_L");
      std::this_thread::sleep_for(200ms);
      // Focus away (the root window takes it) and back.
      run_shell("xdotool windowfocus --sync $(xdotool search --maxdepth 0 --name '' | head -1)");
      run_shell("xdotool windowfocus --sync " + id);
      run_shell("xdotool keyup Control_L");
      std::this_thread::sleep_for(300ms);
    }
    driven = true;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });

  LoopOptions options;
  options.host.fonts.full_korean = false;
  options.host.exit_on_failure = false;
  run_event_loop(app, std::move(options));
  driver.join();
  SDL_Quit();
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_TRUE(driven);

  std::vector<InputEvent> sent;
  while (auto r = input_rx.try_recv().value) sent.push_back(*r);
  std::vector<InputEvent> keys, pointer;
  for (const auto& e : sent) {
    auto tag = static_cast<protocol::InputEventTag>(e.tag);
    if (tag == protocol::InputEventTag::KeyDown || tag == protocol::InputEventTag::KeyUp) {
      keys.push_back(e);
    } else if (tag != protocol::InputEventTag::MouseMove) {
      pointer.push_back(e);
    }
  }
  // The first focus gain releases the eleven modifiers, then the table, then Control.
  std::vector<InputEvent> expected_keys;
  const std::uint16_t held[] = {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C, 0x10, 0x11, 0x12};
  for (std::uint16_t vk : held) expected_keys.push_back(InputEvent::key_up(vk));
  for (std::uint16_t vk :
       {0x41, 0x5A, 0x31, 0x30, 0x70, 0x7B, 0xBC, 0xBF, 0x25, 0x26, 0x61, 0x6B, 0x5B, 0x09}) {
    expected_keys.push_back(InputEvent::key_down(vk));
    expected_keys.push_back(InputEvent::key_up(vk));
  }
  expected_keys.push_back(InputEvent::key_down(0xA2));
  ASSERT_GE(keys.size(), expected_keys.size() + 23);
  EXPECT_EQ(std::vector<InputEvent>(keys.begin(), keys.begin() + expected_keys.size()),
            expected_keys);
  // Focus leaving: the window library first lets go of the keys it saw held (Control), then
  // the eleven modifiers are released, and again when the focus comes back.
  std::size_t at = expected_keys.size();
  EXPECT_EQ(keys[at], InputEvent::key_up(0xA2));
  for (std::size_t i = 0; i < 22; ++i) {
    EXPECT_EQ(keys[at + 1 + i], InputEvent::key_up(held[i % 11])) << i;
  }

  EXPECT_EQ(app.video_rect, (std::array<std::uint32_t, 4>{160, 44, 800, 676}));
  const float v = (300.0f - 44) / 676;
  EXPECT_EQ(pointer,
            (std::vector<InputEvent>{InputEvent::mouse_down(0, 1, v), InputEvent::mouse_up(0, 1, v),
                                     InputEvent::wheel(1), InputEvent::wheel(-1)}));
  bool right_edge = false;
  for (const auto& e : sent) right_edge |= e == InputEvent::mouse_move(1, v);
  EXPECT_TRUE(right_edge);
}

}  // namespace
}  // namespace quonvel::viewer::app
