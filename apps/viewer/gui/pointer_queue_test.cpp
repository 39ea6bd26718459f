#include "viewer/gui/pointer_queue.h"

#include <vector>

#include <gtest/gtest.h>
#include "viewer/gui/testing/headless.h"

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

// Two quick clicks at two places that came between two passes: each press waits for a pass
// that shows the pointer at its place, and each press and each release gets a pass of its own.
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
  const Expect passes[] = {{10, 10, false, false, true},  {10, 10, true, true, true},
                           {10, 10, false, false, true},  {200, 50, false, false, true},
                           {200, 50, true, true, true},   {200, 50, false, false, false}};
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
  q.push(move(5, 5));
  EXPECT_EQ(q.take_pass().pos->x, 5);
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

// A drag's last move and its release that came between two passes: the move is seen with the
// button still down, the release in the pass after, where it happened.
TEST(PointerQueue, ADragsLastMoveIsSeenBeforeItsRelease) {
  PointerQueue q;
  q.push(move(100, 100));
  q.take_pass();
  q.push(button(true, 100, 100));
  EXPECT_TRUE(q.take_pass().down[0]);
  struct Case {
    std::vector<SDL_Event> events;
    float x;  // where the last pass with the button down had the pointer
  };
  const Case cases[] = {
      {{move(70, 120), move(40, 140), button(false, 40, 140)}, 40},  // moves, then the release
      {{move(70, 120), button(false, 40, 140)}, 40},                 // the release moved too
  };
  for (const Case& c : cases) {
    PointerQueue drag = q;
    for (const SDL_Event& e : c.events) drag.push(e);
    const auto moved = drag.take_pass();
    EXPECT_TRUE(moved.down[0]);
    EXPECT_EQ(moved.pos->x, c.x);
    EXPECT_TRUE(drag.button_waiting());
    const auto released = drag.take_pass();
    EXPECT_FALSE(released.down[0]);
    EXPECT_EQ(released.pos->x, c.x);
    EXPECT_FALSE(drag.waiting());
  }
}

// A press waits while the windows moved in the last pass, at most kMaxHeldPasses passes; the
// release behind it never waits for them.
TEST(PointerQueue, APressWaitsForStillWindowsAtMostAFewPasses) {
  struct Case {
    int unsettled_passes;  // passes whose windows had moved, before still ones
    int press_pass;        // the pass (from 1) that takes the press
  };
  const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {PointerQueue::kMaxHeldPasses + 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unsettled_passes);
    PointerQueue q;
    q.push(move(40, 40));
    q.take_pass();
    q.push(button(true, 40, 40));
    q.push(button(false, 40, 40));
    int pass_no = 0;
    bool pressed = false;
    while (!pressed && pass_no < 10) {
      ++pass_no;
      pressed = q.take_pass(pass_no > c.unsettled_passes).pressed;
    }
    EXPECT_EQ(pass_no, c.press_pass);
    EXPECT_FALSE(q.take_pass(false).down[0]) << "the release waited for the windows";
  }
}

// The GUI host's side, on ImGui itself: a base window with a button under an overlay window
// with a close button, and a bar that shows only while the pointer is near the top right.
struct Screen {
  testing::HeadlessGui gui{ImVec2(800, 600)};
  bool overlay = true;
  int under_clicks = 0, bar_clicks = 0;

  void pass() {
    gui.bare_pass([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("base", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      ImGui::SetCursorScreenPos(ImVec2(50, 50));
      if (ImGui::Button("under", ImVec2(100, 40))) ++under_clicks;
      ImGui::End();
      if (overlay) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("overlay", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(340, 10));
        if (ImGui::Button("x", ImVec2(40, 40))) overlay = false;
        ImGui::End();
      }
      const ImVec2 p = ImGui::GetIO().MousePos;
      if (p.x > 600 && p.y < 60) {
        ImGui::SetNextWindowPos(ImVec2(600, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 60));
        ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(650, 10));
        if (ImGui::Button("end", ImVec2(100, 40))) ++bar_clicks;
        ImGui::End();
      }
    });
  }
  // Events that came together, then passes until all were taken and two more.
  void events(std::initializer_list<SDL_Event> list) {
    for (const SDL_Event& e : list) gui.pointer_event(e);
    for (int i = 0; i < 20 && gui.pointer_waiting(); ++i) pass();
    pass();
    pass();
  }
};

// A click that closes the overlay and a click on the button that lay under it, sent together:
// both act (the second press landed on the closed window).
TEST(PointerInput, AClickRightAfterAWindowClosedReachesWhatLayUnderIt) {
  Screen s;
  s.pass();
  s.events({move(360, 30), button(true, 360, 30), button(false, 360, 30), move(100, 70),
            button(true, 100, 70), button(false, 100, 70)});
  EXPECT_FALSE(s.overlay);
  EXPECT_EQ(s.under_clicks, 1);
}

// The pointer warped onto the bar's button and clicked at once: the bar shows in the pass that
// sees the pointer there, and the click reaches its button.
TEST(PointerInput, AClickOnAWindowThatShowsWhenThePointerComesReachesIt) {
  Screen s;
  s.overlay = false;
  s.pass();
  s.events({move(700, 30), button(true, 700, 30), button(false, 700, 30)});
  EXPECT_EQ(s.bar_clicks, 1);
}

}  // namespace
}  // namespace quonvel::viewer::gui
