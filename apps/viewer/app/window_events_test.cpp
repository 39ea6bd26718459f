// The main window's own rules on a headless App: the resize border, full screen, dropped
// files and the close request.

#include "viewer/app/window_events.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/event_loop.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::app {
namespace {

SDL_Event press(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = x;
  e.button.y = y;
  return e;
}
SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
SDL_Event drop(char* path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = path;
  return e;
}

class WindowEvents : public testing::HeadlessAppTest {
 protected:
  WindowEvents() : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}) {
    window_->rect = {0, 0, 1100, 720};
  }

  void open_session() {
    auto files = base::make_channel<filexfer::FileCmd>();
    file_rx_ = std::move(files.receiver);
    ConnectedSession s;
    s.handle.file_cmd_tx = std::move(files.sender);
    app_->session = std::move(s);
  }
  std::vector<filexfer::FileCmd> commands() {
    std::vector<filexfer::FileCmd> out;
    while (auto r = file_rx_.try_recv().value) out.push_back(*r);
    return out;
  }

  base::Receiver<filexfer::FileCmd> file_rx_;
};

TEST(BorderDirection, EightPixelsStrict) {
  struct Case {
    double x, y;
    std::uint8_t dir;
  };
  const Case cases[] = {{3, 3, 3},     {1093, 3, 2},  {3, 716, 6},    {1097, 716, 5}, {500, 3, 1},
                        {500, 713, 4}, {3, 300, 7},   {1093, 300, 0}, {1092, 300, 8}, {8, 300, 8},
                        {500, 8, 8},   {500, 712, 8}, {7.9, 300, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(border_direction(c.x, c.y, 1100, 720), c.dir) << c.x << "," << c.y;
  }
}

TEST_F(WindowEvents, BorderStartsTheResizeDragOnlyInAWindowedWindow) {
  handle_app_event(*app_, motion(3, 3), nullptr);
  EXPECT_EQ(window_->resize_cursor, 3);
  EXPECT_TRUE(app_->resize_cursor_shown);
  handle_app_event(*app_, motion(500, 300), nullptr);
  EXPECT_EQ(window_->resize_cursor, 8);
  handle_app_event(*app_, press(3, 3), nullptr);
  handle_app_event(*app_, press(1092, 300), nullptr);
  EXPECT_EQ(window_->resize_drags, (std::vector<std::uint8_t>{3}));

  for (bool fullscreen : {false, true}) {
    app_->maximized = !fullscreen;
    window_->maximized_state = !fullscreen;
    app_->fullscreen = fullscreen;
    handle_app_event(*app_, motion(3, 3), nullptr);
    handle_app_event(*app_, press(3, 3), nullptr);
    EXPECT_EQ(window_->resize_drags.size(), 1u);
    EXPECT_EQ(window_->resize_cursor, 8);
  }

  // A maximise asked for that the window system never carried out (no window manager): the
  // window is as it was, and so is its border.
  app_->fullscreen = false;
  app_->maximized = true;
  window_->maximized_state = false;
  handle_app_event(*app_, motion(3, 3), nullptr);
  EXPECT_EQ(window_->resize_cursor, 3);
  handle_app_event(*app_, press(3, 3), nullptr);
  EXPECT_EQ(window_->resize_drags, (std::vector<std::uint8_t>{3, 3}));
}

SDL_Event crossing(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

// A drag let go outside the window, then a click on the picture: the window library may give
// the click the place where the pointer left (on the right border) with no move back in first.
// The click must not turn into a resize of the window.
TEST_F(WindowEvents, APressWhileThePointerIsOutsideStartsNoResize) {
  handle_app_event(*app_, motion(1099, 100), nullptr);
  handle_app_event(*app_, crossing(SDL_WINDOWEVENT_LEAVE), nullptr);
  handle_app_event(*app_, press(1099, 100), nullptr);
  EXPECT_EQ(window_->resize_drags, (std::vector<std::uint8_t>{}));
  // Back in the window, the border is the border again.
  handle_app_event(*app_, crossing(SDL_WINDOWEVENT_ENTER), nullptr);
  handle_app_event(*app_, press(1099, 100), nullptr);
  EXPECT_EQ(window_->resize_drags, (std::vector<std::uint8_t>{0}));
}

TEST_F(WindowEvents, FullScreenRestoresTheSavedRectangle) {
  window_->rect = {40, 30, 1000, 700};
  app_->ui.fullscreen_request = true;
  apply_ui_requests(*app_);
  EXPECT_TRUE(app_->fullscreen);
  EXPECT_EQ(app_->saved_window_rect, (WindowRect{40, 30, 1000, 700}));
  EXPECT_EQ(window_->fullscreen_calls, (std::vector<bool>{true}));
  apply_ui_requests(*app_);
  EXPECT_FALSE(app_->fullscreen);
  EXPECT_FALSE(app_->saved_window_rect);
  EXPECT_EQ(window_->placed.back(), (WindowRect{40, 30, 1000, 700}));
  // A window manager that refuses leaves the window as it was.
  window_->fullscreen_allowed = false;
  apply_ui_requests(*app_);
  EXPECT_FALSE(app_->fullscreen);
  EXPECT_FALSE(app_->saved_window_rect);
  // Maximised: un-maximised first.
  window_->fullscreen_allowed = true;
  window_->maximized_state = true;
  app_->maximized = true;
  apply_ui_requests(*app_);
  EXPECT_TRUE(app_->fullscreen);
  EXPECT_FALSE(app_->maximized);
  EXPECT_EQ(window_->maximize_calls.back(), false);
  app_->refresh_window_state();
  EXPECT_FALSE(app_->fullscreen);
  EXPECT_EQ(window_->fullscreen_calls.back(), false);
}

TEST_F(WindowEvents, DroppedFiles) {
  std::string path = "/tmp/report.pdf";
  // Console: nothing.
  app_->screen = ScreenState::Console{};
  handle_app_event(*app_, drop(path.data()), nullptr);
  EXPECT_FALSE(app_->ui.toast.text.has_value());

  open_session();
  app_->screen = ScreenState::Session{};
  handle_app_event(*app_, drop(path.data()), nullptr);  // quick send
  app_->ui.fm_open = true;
  handle_app_event(*app_, drop(path.data()), nullptr);  // no remote folder shown: nothing
  app_->ui.remote_pane.path = "C:\\Users\\tester";
  handle_app_event(*app_, drop(path.data()), nullptr);  // upload into the shown folder
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], (filexfer::FileCmd{filexfer::FileCmd::QuickSend{path}}));
  EXPECT_EQ(cmds[1], (filexfer::FileCmd{filexfer::FileCmd::QueueUpload{
                         filexfer::UploadItem{path, "C:\\Users\\tester"}}}));

  app_->ui.cap_file_transfer = false;
  int redraws = window_->redraw_requests;
  handle_app_event(*app_, drop(path.data()), nullptr);
  EXPECT_EQ(app_->ui.toast.text, "이 기기에서는 파일 전송을 지원하지 않습니다.");
  EXPECT_TRUE(commands().empty());
  EXPECT_GT(window_->redraw_requests, redraws);
}

TEST_F(WindowEvents, CloseEndsTheLoopWithoutEndingControl) {
  open_session();
  app_->screen = ScreenState::Session{};
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_EQ(handle_app_event(*app_, close, nullptr), RouteResult::Exit);
  EXPECT_TRUE(app_->session.has_value());  // the session stays until the loop has ended
  EXPECT_EQ(handle_app_event(*app_, motion(300, 300), nullptr), RouteResult::Continue);

  // Also while a GUI text field (the chat box) holds the keyboard and the pointer.
  struct BusyGui final : GuiEventSink {
    GuiEventResult process(const SDL_Event&) override { return {true, true, false}; }
  } busy;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  for (const SDL_Event& e : {close, quit}) {
    SCOPED_TRACE(e.type);
    EXPECT_EQ(handle_app_event(*app_, e, &busy), RouteResult::Exit);
  }
  EXPECT_EQ(handle_app_event(*app_, motion(300, 300), &busy), RouteResult::Continue);
}

// A GUI that has the keyboard (the chat box focused) or the pointer takes input events, never a
// window request: the window manager's close and SIGTERM/SIGINT (SDL_QUIT) still end the loop.
TEST_F(WindowEvents, CloseRequestsAreNeverConsumedByTheGui) {
  struct Gui final : GuiEventSink {
    GuiEventResult process(const SDL_Event&) override { return {true, true, false}; }
  } gui;
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  for (const ScreenState& screen :
       {ScreenState(ScreenState::Session{}), ScreenState(ScreenState::Console{})}) {
    app_->screen = screen;
    EXPECT_EQ(handle_app_event(*app_, close, &gui), RouteResult::Exit);
    EXPECT_EQ(handle_app_event(*app_, quit, &gui), RouteResult::Exit);
    EXPECT_EQ(handle_app_event(*app_, motion(300, 300), &gui), RouteResult::Continue);
  }
}

TEST_F(WindowEvents, KeyboardGrabOnlyWhileKeysGoToTheRemotePc) {
  app_->screen = ScreenState::Session{};
  app_->window_focused = true;
  EXPECT_TRUE(keys_forwarded(*app_));
  app_->helper_keys_blocked->store(true);  // an overlay captures input or control is off
  EXPECT_FALSE(keys_forwarded(*app_));
  app_->helper_keys_blocked->store(false);
  // Typing into the chat box.
  app_->hands.destination().chat_box_shown(true);
  EXPECT_FALSE(keys_forwarded(*app_));
  app_->hands.destination().reset();
  app_->window_focused = false;
  EXPECT_FALSE(keys_forwarded(*app_));
  app_->window_focused = true;
  app_->screen = ScreenState::Console{};
  EXPECT_FALSE(keys_forwarded(*app_));
}

}  // namespace
}  // namespace quonvel::viewer::app
