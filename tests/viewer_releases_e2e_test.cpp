// Every release the customer's PC is owed reaches it, in the real quonvel-viewer driven at a
// person's pace (a pause between the steps, as a hand moves): a drag from the picture let go
// outside the window while the chat box held the keyboard, a key held when the session is ended
// from the end dialog, and keys and a button held when the program is closed. Judged by what the
// PC's agent logs.

#include <signal.h>

#include <functional>
#include <tuple>

#include "agent_events.h"
#include "e2e_support.h"
#include "viewer_driver.h"
#include "viewer_hands_log.h"

namespace quonvel::e2e {
namespace {

// The buttons' presses and releases alone.
std::vector<std::string> buttons_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.starts_with("MouseDown") || e.starts_with("MouseUp")) out.push_back(e);
  }
  return out;
}

// The pause between two steps of a person's hand.
void pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

class ViewerReleases : public ViewerE2e {
 protected:
  ViewerReleases() { testnet_args_ = {"--support-agent", "pc", "--support-delay-ms", "500"}; }

  // The viewer started and signed in (the `nth` sign-in of its home), a session with the
  // customer's PC on channel `channel`, the pointer on the picture and the window holding the
  // keyboard.
  void open_customer_session(int nth, int channel) {
    start_viewer();
    if (HasFatalFailure()) return;
    sign_in(nth);
    if (HasFatalFailure()) return;
    const LogCursor log = log_mark();
    video_ = connect_support(channel);
    agent_ = log.wait_for(R"(agent (pc-\S+): session \S+ ready)", 5s).value_or("");
    ASSERT_GT(video_.w, 0) << "no picture";
    ASSERT_FALSE(agent_.empty());
    hover(window_, video_);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // A point of the picture at the fractions (u, v) of its width and height, in window pixels.
  void move_on_picture(double u, double v) const {
    move(window_, video_.x + static_cast<int>(video_.w * u),
         video_.y + static_cast<int>(video_.h * v));
  }

  // This agent's events after `log`'s mark, and the wait for one of them (agent_events.h).
  std::vector<std::string> events_since(const LogCursor& log) const {
    return agent_events_since(log, agent_);
  }
  std::vector<std::string> wait_event(const LogCursor& log, const std::string& event, int n = 1,
                                      std::chrono::milliseconds limit = 20s) const {
    return wait_agent_event(log, agent_, event, n, limit);
  }

  // A drag from the picture to the screen point (x, y) outside the window, a step at a time:
  // the press, a move on the picture, the move out, `before_release` there, the release.
  void drag_out(int x, int y, std::chrono::milliseconds before_release) const {
    move_on_picture(0.3, 0.4);
    pause(300ms);
    run({"xdotool", "mousedown", "1"});
    pause(400ms);
    move_on_picture(0.4, 0.5);
    pause(300ms);
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    pause(before_release);
    run({"xdotool", "mouseup", "1"});
  }

  Rect video_;
  std::string agent_;
};

// The chat box holds the keyboard; a drag from the picture is let go outside the window, right of
// it or below it, at once or a second after the pointer left. The PC gets the drag's release when
// the button comes up, and the next click on the picture is a click of its own. Last, the same
// drag followed by a click on the chat box: the box takes the keyboard, and the line typed next
// reaches the chat, no key the PC.
TEST_F(ViewerReleases, ADragLetGoOutsideTheWindowIsReleasedAtThePcWhileTheChatBoxHasTheKeys) {
  open_customer_session(1, 1);
  if (HasFatalFailure()) return;
  // Room on the screen right of and below the window for the pointer to go.
  const Rect win = window_rect(window_);
  ASSERT_GT(win.w, 0);
  if (win.y + win.h + 60 > 1000 || win.x + win.w + 60 > 1600) {
    run({"xdotool", "windowsize", "--sync", window_, "1200", "800"});
    run({"xdotool", "windowmove", "--sync", window_, "100", "50"});
    const auto video = viewer_->wait_control("video_rect", 10s);
    ASSERT_TRUE(video);
    video_ = *video;
  }
  const Rect placed = window_rect(window_);
  ASSERT_LT(placed.x + placed.w + 60, 1600) << "no room right of the window";
  ASSERT_LT(placed.y + placed.h + 60, 1000) << "no room below the window";
  const std::pair<int, int> right{placed.x + placed.w + 40, placed.y + placed.h / 2};
  const std::pair<int, int> below{placed.x + placed.w / 2, placed.y + placed.h + 40};
  ASSERT_TRUE(open_chat());

  struct Variant {
    const char* what;
    std::pair<int, int> to;
    std::chrono::milliseconds before_release;
  };
  const Variant variants[] = {
      {"right of the window, let go at once", right, 0ms},
      {"right of the window, let go after 1 s", right, 1000ms},
      {"below the window, let go at once", below, 0ms},
      {"below the window, let go after 1 s", below, 1000ms},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    ASSERT_TRUE(focus_field("채팅 입력"));
    pause(300ms);
    const LogCursor log = log_mark();
    drag_out(v.to.first, v.to.second, v.before_release);
    const auto released = wait_event(log, "MouseUp 0", 1, 10s);
    EXPECT_EQ(buttons_of(released), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
        << "the drag's release did not reach the PC\n"
        << log.text();
    pause(500ms);
    move_on_picture(0.2, 0.6);
    pause(300ms);
    run({"xdotool", "click", "1"});
    const auto clicked = wait_event(log, "MouseUp 0", 2, 10s);
    EXPECT_EQ(buttons_of(clicked),
              (std::vector<std::string>{"MouseDown 0", "MouseUp 0", "MouseDown 0", "MouseUp 0"}))
        << log.text();
    std::printf("[viewer releases] drag %s:\n", v.what);
    for (const auto& e : buttons_of(events_since(log))) std::printf("  %s\n", e.c_str());
  }

  SCOPED_TRACE("a drag let go outside after 1 s, then a click on the chat box and a line");
  ASSERT_TRUE(focus_field("채팅 입력"));
  pause(300ms);
  const LogCursor log = log_mark();
  drag_out(right.first, right.second, 1000ms);
  pause(500ms);
  ASSERT_TRUE(focus_field("채팅 입력")) << log.text();
  pause(300ms);
  type("hello");
  pause(300ms);
  key("Return");
  EXPECT_EQ(log.wait_for("chat line from the viewer: (.*)", 20s).value_or("(none)"), "hello")
      << log.text();
  const auto events = events_since(log);
  EXPECT_EQ(buttons_of(events), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
      << log.text();
  EXPECT_EQ(keys_of(events), std::vector<std::string>{}) << "keys of the line reached the PC";
  std::printf("[viewer releases] drag, then the chat box:\n");
  for (const auto& e : buttons_of(events)) std::printf("  %s\n", e.c_str());
}

// K held on the picture, its repeats reaching the PC; the end dialog opened and its 종료 clicked
// while K is still down. The PC gets K's release before the session's end, and nothing is left
// down there.
TEST_F(ViewerReleases, EndingTheSessionFromTheDialogReleasesAKeyHeldAtThePc) {
  open_customer_session(1, 1);
  if (HasFatalFailure()) return;
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "k"});
  // Its repeats: the key is held at the PC.
  const auto repeats = wait_event(log, "KeyDown 0x4b", 3);
  ASSERT_GE(std::count(repeats.begin(), repeats.end(), "KeyDown 0x4b"), 3) << log.text();
  pause(500ms);
  ASSERT_TRUE(click_then_wait("qv_end", "##qv_end_ok"));
  pause(600ms);
  ASSERT_TRUE(click_control("##qv_end_ok"));
  pause(500ms);
  run({"xdotool", "keyup", "k"});
  ASSERT_TRUE(log.wait_for(R"(agent pc-\S+: session end \(viewer SessionEnd\))", 30s))
      << log.text();
  EXPECT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();
  const std::string text = log.text();
  const auto up = text.find("input KeyUp vk=0x4b");
  EXPECT_NE(up, std::string::npos) << "K was never released at the PC\n" << text;
  EXPECT_LT(up, text.find("control SessionEnd")) << text;
  RemoteHands hands;
  const auto events = events_since(log);
  for (std::size_t i = 0; i < events.size();) i += hands.take(events, i, nullptr);
  EXPECT_EQ(hands.down(), std::set<std::string>{}) << "left down at the PC\n" << describe(events);
  std::printf("[viewer releases] K held, the session ended from the dialog:\n");
  for (const auto& e : keys_of(events)) std::printf("  %s\n", e.c_str());
}

// Left Ctrl, K and the left button held on the picture, then the program closed: by the window
// manager's close, and by SIGTERM. The PC gets the release of each before the program ends, and
// the program ends within 2 s all the same.
TEST_F(ViewerReleases, ClosingTheProgramReleasesTheKeysAndButtonsHeldAtThePc) {
  BackgroundProcess wm({"openbox"});
  ASSERT_TRUE(wm.started());
  ASSERT_TRUE(eventually(
      [] {
        return run({"wmctrl", "-m"}).status == 0;
      },
      30s))
      << "the window manager did not start";
  struct Close {
    const char* name;
    std::function<void()> send;
  };
  const Close closes[] = {
      {"the window manager's close",
       [this] {
         // A window the manager has not taken in hand gets no close request from it.
         const auto managed = [this] {
           std::istringstream lines(run({"wmctrl", "-l"}).out);
           for (std::string line; std::getline(lines, line);) {
             if (std::stoul(line.substr(0, line.find(' ')), nullptr, 16) == std::stoul(window_))
               return true;
           }
           return false;
         };
         ASSERT_TRUE(eventually(managed, 30s))
             << "the window manager never listed the viewer's window";
         char id[32];
         std::snprintf(id, sizeof id, "0x%lx", std::stoul(window_));
         ASSERT_EQ(run({"wmctrl", "-i", "-c", id}).status, 0);
       }},
      {"SIGTERM", [this] { ASSERT_EQ(::kill(viewer_->pid(), SIGTERM), 0); }},
  };
  // Each on a channel of its own: a channel stays taken until the service sees the viewer's
  // silence.
  int nth = 0;
  for (const Close& close : closes) {
    SCOPED_TRACE(close.name);
    ++nth;
    open_customer_session(nth, nth);
    if (HasFatalFailure()) return;
    const LogCursor log = log_mark();
    run({"xdotool", "keydown", "Control_L"});
    pause(300ms);
    run({"xdotool", "keydown", "k"});
    pause(300ms);
    move_on_picture(0.5, 0.5);
    pause(300ms);
    run({"xdotool", "mousedown", "1"});
    wait_event(log, "MouseDown 0");
    const auto held = events_since(log);
    for (const char* press : {"KeyDown 0xa2", "KeyDown 0x4b", "MouseDown 0"}) {
      ASSERT_NE(std::find(held.begin(), held.end(), press), held.end())
          << press << " never reached the PC\n"
          << log.text();
    }
    pause(500ms);
    close.send();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(viewer_->stopped_within(2s)) << close.name << " did not end the program";
    EXPECT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();
    // The hand lets go once the program has gone.
    run({"xdotool", "mouseup", "1"});
    run({"xdotool", "keyup", "k"});
    run({"xdotool", "keyup", "Control_L"});
    const auto events = wait_event(log, "MouseUp 0", 1, 10s);
    RemoteHands hands;
    for (std::size_t i = 0; i < events.size();) i += hands.take(events, i, nullptr);
    EXPECT_EQ(hands.down(), std::set<std::string>{}) << "left down at the PC\n" << describe(events);
    std::printf("[viewer releases] Ctrl, K and the left button held, %s:\n", close.name);
    for (const auto& e : events) {
      if (e != "MouseMove") std::printf("  %s\n", e.c_str());
    }
  }
}

}  // namespace
}  // namespace quonvel::e2e
