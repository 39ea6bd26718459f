#include "viewer/gui/pointer_queue.h"

#include <gtest/gtest.h>

namespace quonvel::viewer::gui {
namespace {

SDL_Event move(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
SDL_Event button(bool down, int x, int y, Uint8 which = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = which;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// Two quick clicks at two places that came between two passes: each press and each release
// gets a pass of its own, at its own place.
TEST(PointerQueue, EachButtonChangeGetsItsOwnPassAtItsPlace) {
  PointerQueue q;
  for (const SDL_Event& e : {move(10, 10), button(true, 10, 10), button(false, 10, 10),
                             move(200, 50), button(true, 200, 50), button(false, 200, 50)}) {
    q.push(e);
  }
  struct Expect {
    float x, y;
    bool down, pressed, waiting;
  };
  const Expect passes[] = {{10, 10, true, true, true},
                           {10, 10, false, false, true},
                           {200, 50, true, true, true},
                           {200, 50, false, false, false}};
  for (const Expect& want : passes) {
    const auto pass = q.take_pass();
    ASSERT_TRUE(pass.pos.has_value());
    EXPECT_EQ(pass.pos->x, want.x);
    EXPECT_EQ(pass.pos->y, want.y);
    EXPECT_EQ(pass.down[0], want.down);
    EXPECT_EQ(pass.pressed, want.pressed);
    EXPECT_EQ(q.waiting(), want.waiting);
  }
  // Nothing new: the state stays.
  const auto idle = q.take_pass();
  EXPECT_FALSE(idle.down[0]);
  EXPECT_EQ(idle.pos->x, 200);
}

// Two buttons pressed at one place change in one pass; a move after a change waits for the
// next pass, so the change is seen where it happened.
TEST(PointerQueue, ButtonsShareAPassMovesAfterAChangeWait) {
  PointerQueue q;
  EXPECT_FALSE(q.take_pass().pos.has_value());
  q.push(button(true, 5, 5, SDL_BUTTON_RIGHT));
  q.push(button(true, 5, 5, SDL_BUTTON_LEFT));
  q.push(move(8, 8));
  const auto pass = q.take_pass();
  EXPECT_TRUE(pass.down[0] && pass.down[1]);
  EXPECT_EQ(pass.pos->x, 5);
  EXPECT_TRUE(q.waiting());
  EXPECT_EQ(q.take_pass().pos->x, 8);
  EXPECT_FALSE(q.waiting());
  // A button other than the three, and other events, change no button.
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  q.push(key);
  q.push(button(true, 9, 9, SDL_BUTTON_X1));
  const auto after = q.take_pass();
  EXPECT_EQ(after.down, pass.down);
  EXPECT_EQ(after.pos->x, 9);
}

}  // namespace
}  // namespace quonvel::viewer::gui
