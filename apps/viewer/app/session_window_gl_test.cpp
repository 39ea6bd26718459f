// The session screen in the real main window on a private 1920 x 1080 Xvfb: where the first
// frame puts the window, and the urgency hint a customer's chat line raises while the window
// does not have the keyboard focus, both read back from the X server.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/shell.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/event_loop.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;

struct Geometry {
  int x = -1, y = -1;
  unsigned width = 0, height = 0;
};

Geometry geometry_of(Display* d, Window w) {
  Geometry g;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, w, &attributes)) return g;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
  g.width = static_cast<unsigned>(attributes.width);
  g.height = static_cast<unsigned>(attributes.height);
  return g;
}

bool urgent(Display* d, Window w) {
  XWMHints* hints = XGetWMHints(d, w);
  if (hints == nullptr) return false;
  const bool set = (hints->flags & XUrgencyHint) != 0;
  XFree(hints);
  return set;
}

Window focused_window(Display* d) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

// Waits up to ten seconds for `done`; whether it held.
template <typename Pred>
bool within_seconds(Pred done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SessionWindow, FirstFrameCentredAtEightTenthsAndAChatUnfocusedMarksItUrgent) {
  platform::testing::Xvfb xvfb(1920, 1080);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();

  App app(base::system_clock(), AppConfig{"127.0.0.1", 9443, 9444});
  app.screen = ScreenState::Session{};
  auto input = base::make_channel<protocol::InputEvent>();
  base::Receiver<protocol::InputEvent> input_rx = std::move(input.receiver);
  ConnectedSession session;
  session.handle.input_tx = std::move(input.sender);
  session.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
  session.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
  auto inbox = std::make_shared<pipeline::Locked<std::vector<std::string>>>();
  session.handle.chat_inbox = inbox;
  session.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
  app.session = std::move(session);

  Geometry placed;
  bool urgent_before = true, urgent_after = false, focus_elsewhere = false;
  std::string failure;
  std::thread driver([&] {
    Display* d = XOpenDisplay(xvfb.display().c_str());
    std::string id;
    within_seconds([&] {
      id = platform::testing::shell_output(
          "xdotool search --onlyvisible --name 'Quonvel' 2>/dev/null | head -1");
      return !id.empty();
    });
    if (d == nullptr || id.empty()) {
      failure = d == nullptr ? "cannot open the display" : "the window never showed";
    } else {
      const Window w = std::stoul(id);
      // The window is shown after it was placed; its size settles with the first frames.
      within_seconds([&] {
        placed = geometry_of(d, w);
        return placed.width == 1536;
      });
      // The App releases the eleven modifier keys on the session's input channel each time it
      // sees the focus come or go: the count of key-ups tells what it has seen. The window
      // takes the focus when it is shown, or here; then the focus goes to the root window.
      int key_ups = 0;
      auto count_key_ups = [&] {
        while (auto e = input_rx.try_recv().value) {
          key_ups += e->tag == static_cast<std::uint8_t>(protocol::InputEventTag::KeyUp);
        }
        return key_ups;
      };
      if (focused_window(d) != w) {
        platform::testing::shell_output("xdotool windowfocus --sync " + id);
      }
      within_seconds([&] { return count_key_ups() >= 11; });
      const int focused_at = count_key_ups();
      platform::testing::shell_output(
          "xdotool windowfocus --sync $(xdotool search --maxdepth 0 --name '' | head -1)");
      focus_elsewhere = within_seconds([&] { return count_key_ups() >= focused_at + 11; }) &&
                        focused_window(d) != w;
      urgent_before = urgent(d, w);
      inbox->with([](std::vector<std::string>& lines) { lines.push_back("안녕하세요"); });
      urgent_after = within_seconds([&] { return urgent(d, w); });
    }
    if (d != nullptr) XCloseDisplay(d);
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

  // 0.8 of 1920 x 1080, centred.
  EXPECT_EQ(placed.width, 1536u);
  EXPECT_EQ(placed.height, 864u);
  EXPECT_EQ(placed.x, 192);
  EXPECT_EQ(placed.y, 108);
  EXPECT_TRUE(focus_elsewhere);
  EXPECT_FALSE(urgent_before);
  EXPECT_TRUE(urgent_after) << "no urgency hint after a chat line while unfocused";
  EXPECT_FALSE(app.ui.chat_messages.empty());
}

}  // namespace
}  // namespace quonvel::viewer::app
