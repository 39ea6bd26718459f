// The viewer's own frameless window under a window manager (openbox), in the real quonvel-viewer
// at a person's pace: its bar moves it and its border resizes it in every keyboard state, the
// click after a move, a resize or a minimise is taken, and a display that goes away ends the
// program once, cleanly. Judged by the window's geometry and state as the window manager has
// them, the UI map, the program's exit and output, and what the customer's PC got.

#include <signal.h>

#include <functional>

#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

// The line the program writes when its display went away (platform/x11_display.h).
constexpr const char* kDisplayLost = "디스플레이 연결이 끊어졌습니다";

class ViewerWindowManager : public HandsDriver {
 protected:
  ViewerWindowManager() { window_manager_ = true; }

  // The window manager's word on the window: WM_STATE ("Normal", "Iconic") and _NET_WM_STATE.
  std::string wm_state() const {
    return run({"xprop", "-id", window_, "WM_STATE", "_NET_WM_STATE"}).out;
  }
  bool iconic() const { return wm_state().find("Iconic") != std::string::npos; }

  // A drag with the left button from the window's point (x, y) by (dx, dy), in ten steps 40 ms
  // apart, as a hand moves; where the window is, and its size, after it.
  Rect drag(int x, int y, int dx, int dy) {
    move(window_, x, y);
    pace(300ms);
    run({"xdotool", "mousedown", "1"});
    pace(200ms);
    for (int i = 0; i < 10; ++i) {
      run({"xdotool", "mousemove_relative", "--", std::to_string(dx / 10),
           std::to_string(dy / 10)});
      pace(40ms);
    }
    pace(200ms);
    run({"xdotool", "mouseup", "1"});
    pace(500ms);
    return window_rect(window_);
  }

  // The drag moved the window by (dx, dy): what the pointer moved after the window manager took
  // the drag over. The bar takes the drag once the pointer went a few pixels, a step or two.
  static ::testing::AssertionResult moved_by(const Rect& before, const Rect& after, int dx,
                                             int dy) {
    const int slack = 2 * std::max(std::abs(dx), std::abs(dy)) / 10 + 8;
    const int mx = after.x - before.x, my = after.y - before.y;
    if (std::abs(mx - dx) <= slack && std::abs(my - dy) <= slack && after.w == before.w &&
        after.h == before.h) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the window went from " << before.x << "," << before.y << " " << before.w << "x"
           << before.h << " to " << after.x << "," << after.y << " " << after.w << "x" << after.h
           << " for a drag of " << dx << "," << dy;
  }

  // The middle of the widest stretch of the bar with no control, in the band of `control`.
  std::optional<Rect> bar_spot(const std::string& control) const {
    const auto map = viewer_->ui_map();
    const auto it = map.find(control);
    if (it == map.end()) return std::nullopt;
    const Rect band = it->second;
    std::vector<Rect> in_band;
    for (const auto& [name, r] : map) {
      if (r.w > 0 && r.w < 1000 && r.y < band.y + band.h && r.y + r.h > band.y)
        in_band.push_back(r);
    }
    std::sort(in_band.begin(), in_band.end(),
              [](const Rect& a, const Rect& b) { return a.x < b.x; });
    std::optional<Rect> spot;
    int widest = 60, right = 8;
    for (const Rect& r : in_band) {
      if (r.x - right > widest) {
        widest = r.x - right;
        spot = Rect{right + widest / 2, band.cy(), 0, 0};
      }
      right = std::max(right, r.x + r.w);
    }
    return spot;
  }

  // Kills the X server under the program; its exit status within 20 s.
  std::optional<int> display_goes_away() {
    EXPECT_EQ(::kill(xvfb_.pid(), SIGKILL), 0);
    return viewer_->exit_within(20s);
  }

  // The program's output told of a lost display, once, and of no crash.
  void ended_cleanly(const std::optional<int>& status) {
    const std::string out = viewer_->output();
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(count_lines(out, kDisplayLost), 1) << out;
    for (const char* crash : {"double free", "AddressSanitizer", "Segmentation", "XIO:"}) {
      EXPECT_EQ(out.find(crash), std::string::npos) << crash << "\n" << out;
    }
  }
};

// The sign-in card's bar moves the window, and the window's own buttons take the first click
// after: 최소화 minimises it, a restore and another move, then 닫기 ends the program. Its border
// resizes it twice in a row.
TEST_F(ViewerWindowManager, TheSignInCardMovesResizesAndTakesTheNextClick) {
  start_viewer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(viewer_->wait_control("비밀번호", 60s));
  ASSERT_TRUE(viewer_->wait_control("최소화", 10s));
  const auto spot = bar_spot("최소화");
  ASSERT_TRUE(spot) << read_file(viewer_->ui_map_file());
  // Left and down: the two resizes below widen the window by about 120 px to the right, which
  // must stay clear of the screen's edge.
  Rect before = window_rect(window_);
  Rect after = drag(spot->x, spot->y, -60, 60);
  EXPECT_TRUE(moved_by(before, after, -60, 60));
  ASSERT_TRUE(click_control("최소화"));
  EXPECT_TRUE(eventually([&] { return iconic(); }, 10s))
      << "the first click after the move did not minimise: " << wm_state();
  run({"xdotool", "windowactivate", "--sync", window_});
  ASSERT_TRUE(eventually([&] { return !iconic(); }, 10s)) << wm_state();
  pace();
  // Resizes from the right border, twice: each one after a resize is taken too.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    before = window_rect(window_);
    after = drag(before.w - 3, before.h / 2, 50, 0);
    // Near the screen's edge the window manager holds the border back a little.
    EXPECT_GT(after.w, before.w + 10) << "the resize did nothing";
    EXPECT_EQ(after.x, before.x);
  }
  before = window_rect(window_);
  after = drag(spot->x, spot->y, -80, -40);
  EXPECT_TRUE(moved_by(before, after, -80, -40));
  ASSERT_TRUE(click_control("닫기"));
  EXPECT_EQ(viewer_->exit_within(20s), 0) << "the first click after the move did not close";
}

// In a session, in each keyboard state (the picture's with control on, the chat box's, control
// off): the toolbar's empty stretch moves the window, the border resizes it twice, and the
// clicks after are each taken: two on the picture both reach the PC, or the control switch
// switches control on. Nothing but those clicks reaches the PC.
TEST_F(ViewerWindowManager, TheSessionToolbarMovesTheWindowInEveryKeyboardState) {
  open_session_with(Pc::Customer);
  ASSERT_FALSE(HasFatalFailure());
  struct State {
    const char* name;
    std::function<void()> enter;
    bool control;
  };
  const State states[] = {
      {"the picture has the keys, control on",
       [&] {
         const auto [x, y] = on_picture(0.5, 0.5);
         move(window_, x, y);
         pace();
         run({"xdotool", "click", "1"});
       },
       true},
      {"the chat box has the keys",
       [&] {
         auto box = chat_box();
         ASSERT_TRUE(box);
         ASSERT_TRUE(focus_field("채팅 입력"));
       },
       true},
      {"control off", [&] { set_control(false); }, false},
  };
  // Away from the screen's edges, where the window manager holds a window back a while.
  const std::pair<int, int> moves[] = {{100, 60}, {-60, -40}, {60, 40}};
  int nth = 0;
  for (const State& state : states) {
    const auto [dx, dy] = moves[nth];
    const int dh = nth++ % 2 == 0 ? -60 : 60;
    SCOPED_TRACE(state.name);
    state.enter();
    ASSERT_FALSE(HasFatalFailure());
    pace();
    video_ = viewer_->wait_control("video_rect", 10s).value_or(video_);
    const auto spot = bar_spot("qv_end");
    ASSERT_TRUE(spot) << read_file(viewer_->ui_map_file());
    const LogCursor log = log_mark();
    Rect before = window_rect(window_);
    Rect after = drag(spot->x, spot->y, dx, dy);
    EXPECT_TRUE(moved_by(before, after, dx, dy));
    for (int i = 0; i < 2; ++i) {
      before = window_rect(window_);
      after = drag(before.w / 2, before.h - 3, 0, dh);
      EXPECT_NEAR(after.h, before.h + dh, 20) << "resize " << i << " did nothing";
    }
    video_ = viewer_->wait_control("video_rect", 10s).value_or(video_);
    if (state.control) {
      for (int i = 0; i < 2; ++i) {
        // Left of where the chat window shows.
        const auto [x, y] = on_picture(0.15 + 0.15 * i, 0.5);
        move(window_, x, y);
        pace();
        run({"xdotool", "click", "1"});
        pace();
      }
      const auto events = wait_event(log, "MouseUp 0", 2, 20s);
      EXPECT_EQ(buttons_of(events),
                (std::vector<std::string>{"MouseDown 0", "MouseUp 0", "MouseDown 0", "MouseUp 0"}))
          << "the clicks on the picture after the move and the resizes";
      EXPECT_EQ(keys_of(events), std::vector<std::string>{});
    } else {
      ASSERT_TRUE(click_control("조회만 — 클릭하면 제어 시작"));
      EXPECT_TRUE(viewer_->wait_control("제어 중 — 클릭하면 조회만", 20s))
          << "the first click on the control switch after the move did nothing";
      pace();
      EXPECT_EQ(buttons_of(events_since(log)), std::vector<std::string>{});
    }
  }
}

// A click on the picture, then a drag of the toolbar let go above the window's first place, then
// the chat box: the line typed there is the customer's chat, no key of it reaches the PC, and the
// picture's wheel and clicks still reach the PC after.
TEST_F(ViewerWindowManager, AToolbarDragLeavesTheChatAndThePictureWorking) {
  open_session_with(Pc::Customer);
  ASSERT_FALSE(HasFatalFailure());
  const auto box = chat_box();
  ASSERT_TRUE(box);
  const LogCursor log = log_mark();
  // Left of where the chat window shows.
  auto [x, y] = on_picture(0.2, 0.5);
  move(window_, x, y);
  pace();
  run({"xdotool", "click", "1"});
  pace();
  const auto spot = bar_spot("qv_end");
  ASSERT_TRUE(spot);
  const Rect before = window_rect(window_);
  const Rect after = drag(spot->x, spot->y, 100, 120);
  EXPECT_TRUE(moved_by(before, after, 100, 120));
  ASSERT_TRUE(focus_field("채팅 입력"));
  type("after the move");
  key("Return");
  EXPECT_TRUE(log.wait_for("chat line from the viewer: after the move", 20s)) << log.text();
  video_ = viewer_->wait_control("video_rect", 10s).value_or(video_);
  std::tie(x, y) = on_picture(0.2, 0.5);
  move(window_, x, y);
  pace();
  run({"xdotool", "click", "--repeat", "2", "--delay", "300", "5"});
  pace();
  run({"xdotool", "click", "1"});
  const auto events = wait_event(log, "MouseUp 0", 2, 20s);
  EXPECT_EQ(keys_of(events), std::vector<std::string>{}) << "the chat line was typed at the PC";
  EXPECT_EQ(buttons_of(events),
            (std::vector<std::string>{"MouseDown 0", "MouseUp 0", "MouseDown 0", "MouseUp 0"}));
  EXPECT_TRUE(log.wait_for("agent " + agent_ + ": input Wheel", 10s)) << log.text();
}

// The X server killed under the program on the sign-in card: one end, status 1, the line, no
// crash.
TEST_F(ViewerWindowManager, ADisplayGoneOnTheSignInCardEndsTheProgramOnce) {
  start_viewer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(viewer_->wait_control("비밀번호", 60s));
  pace();
  ended_cleanly(display_goes_away());
}

// The X server killed in a session with K held on the picture: the PC gets K's release and the
// session's end, the program ends once with status 1 and the line.
TEST_F(ViewerWindowManager, ADisplayGoneInASessionReleasesTheKeyAndEndsTheSession) {
  open_session_with(Pc::Customer);
  ASSERT_FALSE(HasFatalFailure());
  const auto [x, y] = on_picture(0.5, 0.5);
  move(window_, x, y);
  pace();
  run({"xdotool", "click", "1"});
  pace();
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "k"});
  wait_event(log, "KeyDown 0x4b", 1, 20s);
  pace();
  ended_cleanly(display_goes_away());
  EXPECT_TRUE(log.wait_for("agent " + agent_ + R"(: session end \(viewer SessionEnd\))", 20s))
      << log.text();
  const std::string text = log.text();
  const auto up = text.find("input KeyUp vk=0x4b");
  EXPECT_NE(up, std::string::npos) << "K was never released at the PC\n" << text;
  EXPECT_LT(up, text.find("SessionEnd")) << text;
}

}  // namespace
}  // namespace quonvel::e2e
