#include "viewer/app/event_loop.h"

#include <gtest/gtest.h>

#include "viewer/app/testing/headless_app_test.h"

namespace quonvel::viewer::app {
namespace {

class TextInputAfterPress : public testing::HeadlessAppTest {
 protected:
  TextInputAfterPress() : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}) {}
};

// The loop reads the keys behind a press before the pass that takes it: text input must already
// be as that pass leaves it. A press on the session screen's own windows (the chat box) turns it
// on, one on the remote picture off, so an input method cannot take the remote PC's keys for a
// composition; a window over the picture, and the other screens, keep it as it is.
TEST_F(TextInputAfterPress, FollowsWhereThePressLands) {
  const gui::Rect chat{900, 500, 1100, 720};
  struct Case {
    const char* what;
    ScreenState screen;
    bool overlay;
    float x, y;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"session, on the chat box", ScreenState::Session{}, false, 950, 600, true},
      {"session, on the picture", ScreenState::Session{}, false, 300, 300, false},
      {"session, chat box's edge", ScreenState::Session{}, false, 900, 500, true},
      {"session, just past it", ScreenState::Session{}, false, 1100, 720, false},
      {"file manager open, on the picture", ScreenState::Session{}, true, 300, 300, std::nullopt},
      {"file manager open, on the chat box", ScreenState::Session{}, true, 950, 600, true},
      {"console", ScreenState::Console{}, false, 300, 300, std::nullopt},
  };
  for (const Case& c : cases) {
    app_->screen = c.screen;
    app_->ui_rects = {chat};
    app_->ui.fm_open = c.overlay;
    EXPECT_EQ(text_input_after_press(*app_, c.x, c.y), c.want) << c.what;
  }
}

}  // namespace
}  // namespace quonvel::viewer::app
