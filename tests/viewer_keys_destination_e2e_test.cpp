// Where the operator's next key goes, in the real quonvel-viewer, done at a person's pace: the
// chat box, the toolbar, the paste's transfer panel and the picture, each step a few tenths of a
// second after the last. What the customer's PC got is read from its agent's log.

#include <thread>

#include "agent_events.h"
#include "agent_inputs.h"
#include "e2e_support.h"
#include "platform/testing/xclip.h"
#include "viewer_driver.h"

// After the driver: Xlib's macros (None, Status, True) would clash with names in its headers.
#include <X11/Xlib.h>

namespace quonvel::e2e {
namespace {

constexpr const char* kTestName = "viewer keys destination";

class ViewerKeysDestination : public ViewerE2e {
 protected:
  ViewerKeysDestination() {
    testnet_args_ = {"--support-agent", "pc", "--support-delay-ms", "500"};
  }

  // A support session with the customer's PC, the pointer resting on its picture and the window
  // holding the keyboard.
  void open_customer_session() {
    start_viewer();
    if (HasFatalFailure()) return;
    sign_in(1);
    if (HasFatalFailure()) return;
    const LogCursor log = log_mark();
    video_ = connect_support(1);
    agent_ = log.wait_for(R"(agent (pc-\S+): session \S+ ready)", 5s).value_or("");
    ASSERT_GT(video_.w, 0) << "no picture";
    ASSERT_FALSE(agent_.empty());
    hover(window_, video_);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // The point of the picture at the fractions (u, v) of its width and height.
  Rect on_picture(double u, double v) const {
    return Rect{video_.x + static_cast<int>(video_.w * u),
                video_.y + static_cast<int>(video_.h * v), 0, 0};
  }
  // This agent's events after `log`'s mark, and the wait for one of them (agent_events.h).
  std::vector<std::string> events_since(const LogCursor& log) const {
    return agent_events_since(log, agent_);
  }
  std::vector<std::string> wait_event(const LogCursor& log, const std::string& event, int n = 1,
                                      std::chrono::milliseconds limit = 20s) const {
    return wait_agent_event(log, agent_, event, n, limit);
  }

  // The customer at the PC does `text` there ("!clip slow-ack 150").
  void customer(const std::string& text) {
    ASSERT_TRUE(testnet_->send_line("say " + agent_ + " " + text));
  }

  // A file of `size` bytes copied in this desktop's file manager (text/uri-list); false when the
  // PC was never offered it.
  bool copy_local_file(const std::string& name, std::size_t size) {
    const fs::path outbox = root_ / ("outbox" + std::to_string(++copies_));
    fs::create_directories(outbox);
    write_random(outbox / name, size, static_cast<std::uint32_t>(copies_));
    const fs::path list = root_ / "uri_list";
    std::ofstream(list, std::ios::binary | std::ios::trunc)
        << "file://" << (outbox / name).string() << "\r\n";
    const LogCursor log = log_mark();
    if (!platform::testing::xclip_copy_file("text/uri-list", list)) return false;
    return log.wait_for("agent " + agent_ + R"(: clip files offered gen=\d+ count=1 )", 30s)
        .has_value();
  }

  // The chat box holding the keyboard, its window opened from the toolbar if need be.
  void focus_chat_box() {
    if (!viewer_->wait_control("채팅 입력", 1s)) ASSERT_TRUE(open_chat());
    ASSERT_TRUE(focus_field("채팅 입력"));
  }

  // Another program of this desktop takes the keyboard for `away`, then the viewer gets it back.
  void focus_elsewhere_and_back(std::chrono::milliseconds away) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 120, 80, 0, 0, 0);
    XSelectInput(dpy, other, StructureNotifyMask);
    XMapWindow(dpy, other);
    for (XEvent ev; XNextEvent(dpy, &ev), ev.type != MapNotify;) {
    }
    XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
    XSync(dpy, False);
    pace(away);
    run({"xdotool", "windowfocus", "--sync", window_});
    XDestroyWindow(dpy, other);
    XCloseDisplay(dpy);
  }

  bool panel_shows() const { return viewer_->ui_map().contains("전송 취소"); }

  // The middle of the widest stretch between two controls of the toolbar (above the picture):
  // the bar's own background, where a press opens nothing.
  std::optional<Rect> toolbar_empty_stretch() const {
    std::vector<Rect> controls;
    for (const auto& [name, r] : viewer_->ui_map()) {
      if (r.w > 0 && r.y + r.h <= video_.y) controls.push_back(r);
    }
    std::sort(controls.begin(), controls.end(),
              [](const Rect& a, const Rect& b) { return a.x < b.x; });
    std::optional<Rect> middle;
    int widest = 40;  // narrower gaps are the spacing between neighbouring controls
    int right = 0;    // the right edge of the controls so far
    for (std::size_t i = 0; i + 1 < controls.size(); ++i) {
      right = std::max(right, controls[i].x + controls[i].w);
      const int gap = controls[i + 1].x - right;
      if (gap > widest) {
        widest = gap;
        middle = Rect{right + gap / 2, controls[i].cy(), 0, 0};
      }
    }
    return middle;
  }

  Rect video_;
  std::string agent_;
  int copies_ = 0;
};

// Typing into the chat box leaves no trace once a control that opens nothing was clicked: the
// keys typed with the pointer on the picture, without a click on it, reach the PC, the first of
// them too, and Ctrl+C arrives as a Ctrl+C.
TEST_F(ViewerKeysDestination, AfterTheChatBoxAClickOnAToolbarControlGivesTheKeysToThePc) {
  open_customer_session();
  if (HasFatalFailure()) return;
  const std::string on = "클립보드 공유 중 — 클릭하면 끄기";
  const std::string off = "클립보드 비공유 — 클릭하면 공유";
  struct Form {
    const char* what;
    std::function<void()> clicks;
  };
  const Form forms[] = {
      {"the clipboard toggle clicked twice",
       [&] {
         ASSERT_TRUE(click_control(on));
         ASSERT_TRUE(viewer_->wait_control(off, 10s)) << "the toggle did not turn off";
         pace();
         ASSERT_TRUE(click_control(off));
         ASSERT_TRUE(viewer_->wait_control(on, 10s)) << "the toggle did not turn on";
       }},
      {"a monitor button clicked once", [&] { ASSERT_TRUE(click_control("모니터 1", 10s)); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    focus_chat_box();
    if (HasFatalFailure()) return;
    pace();
    type("hi");
    pace();
    form.clicks();
    if (HasFatalFailure()) return;
    pace();
    hover(window_, on_picture(0.4, 0.5));
    pace();
    const LogCursor log = log_mark();
    type("xyz");
    const auto typed = wait_event(log, "KeyUp 0x5a");
    EXPECT_EQ(keys_of(typed), plain_keys("xyz")) << log.text();
    print_events(kTestName, std::string(form.what) + ", xyz", typed);
    pace();
    const LogCursor copy = log_mark();
    run({"xdotool", "keydown", "Control_L"});
    pace(200ms);
    key("c");
    pace(200ms);
    run({"xdotool", "keyup", "Control_L"});
    const auto copied = wait_event(copy, "KeyUp 0xa2");
    EXPECT_EQ(keys_of(copied), (std::vector<std::string>{"KeyDown 0xa2", "KeyDown 0x43",
                                                         "KeyUp 0x43", "KeyUp 0xa2"}))
        << copy.text();
    print_events(kTestName, std::string(form.what) + ", Ctrl+C", copied);
    // The chat box kept what was typed into it, and nothing after; emptied for the next form.
    ASSERT_TRUE(focus_field("채팅 입력"));
    EXPECT_EQ(viewer_->focused_chars(), 2);
    for (const int left : {1, 0}) {
      key("BackSpace");
      EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() == left; }, 10s));
    }
    pace();
    click(window_, on_picture(0.3, 0.6));
    pace();
  }
}

// A modifier held while the chat box has the keys is pressed at the PC once a click gives the
// picture the keys: the letter typed then arrives with it.
TEST_F(ViewerKeysDestination, AModifierHeldFromTheChatBoxOntoThePictureIsPressedAtThePc) {
  open_customer_session();
  if (HasFatalFailure()) return;
  focus_chat_box();
  if (HasFatalFailure()) return;
  pace();
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "Shift_L"});
  pace();
  click(window_, on_picture(0.4, 0.5));
  pace();
  key("a");
  pace();
  run({"xdotool", "keyup", "Shift_L"});
  const auto events = wait_event(log, "KeyUp 0xa0");
  EXPECT_EQ(keys_of(events),
            (std::vector<std::string>{"KeyDown 0xa0", "KeyDown 0x41", "KeyUp 0x41", "KeyUp 0xa0"}))
      << describe(events);
  // The Shift reached the PC before the click's press: the click is a Shift+click there.
  const auto shift = std::find(events.begin(), events.end(), "KeyDown 0xa0");
  const auto press = std::find(events.begin(), events.end(), "MouseDown 0");
  EXPECT_TRUE(shift < press && press != events.end()) << describe(events);
  print_events(kTestName, "Shift held from the chat box, a click, a", events);
}

// A held Ctrl+V ended by a focus change while its push goes on: keys and clicks on the picture
// made while the panel still shows reach the PC.
TEST_F(ViewerKeysDestination, AfterAFocusChangeEndedAHeldPasteThePictureTakesKeysAndClicks) {
  open_customer_session();
  if (HasFatalFailure()) return;
  customer("!clip slow-ack 150");
  ASSERT_TRUE(testnet_->wait_for("agent " + agent_ + ": clip slow-ack 150 ms", 20s));
  ASSERT_TRUE(copy_local_file("slow.bin", 600'000)) << "the PC was not offered the files";
  pace();
  run({"xdotool", "keydown", "Control_L", "key", "v"});
  ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
  pace(200ms);
  run({"xdotool", "keyup", "Control_L"});
  pace(300ms);
  focus_elsewhere_and_back(500ms);
  pace(300ms);
  ASSERT_TRUE(panel_shows()) << "the panel closed before the row's steps: it cannot show";
  const LogCursor log = log_mark();
  key("y");
  pace(300ms);
  click(window_, on_picture(0.3, 0.7));
  const bool shown_throughout = panel_shows();
  const auto events = wait_event(log, "MouseUp 0", 1, 10s);
  // (The focus change's releases of every modifier may come in too.)
  std::vector<std::string> y;
  for (const auto& e : keys_of(events)) {
    if (e.ends_with(" 0x59") || e.starts_with("KeyDown")) y.push_back(e);
  }
  EXPECT_EQ(y, plain_keys("y")) << log.text();
  EXPECT_EQ(buttons_of(events), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
      << log.text();
  EXPECT_TRUE(shown_throughout) << "the panel closed during the steps: the row was not shown";
  print_events(kTestName, "after the focus change, under the panel: y and a click", events);
  customer("!clip slow-ack 0");
  EXPECT_TRUE(viewer_->wait_control_gone("전송 취소", 60s)) << "the panel stayed";
}

// A held paste's panel that closes by itself (its files reached the PC) blocks no click: a
// click on the picture right after it closed reaches the PC.
TEST_F(ViewerKeysDestination, APanelClosingByItselfBlocksNoClick) {
  open_customer_session();
  if (HasFatalFailure()) return;
  customer("!clip slow-ack 20");
  ASSERT_TRUE(testnet_->wait_for("agent " + agent_ + ": clip slow-ack 20 ms", 20s));
  // A round shows the fault only when the panel was seen showing before it went (on a loaded
  // machine a push can end between two looks at the interface).
  int shown = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    ASSERT_TRUE(copy_local_file("small" + std::to_string(round) + ".bin", 200'000));
    pace();
    const LogCursor log = log_mark();
    run({"xdotool", "keydown", "Control_L", "key", "v"});
    const bool panel = viewer_->wait_control("전송 취소", 20s).has_value();
    run({"xdotool", "keyup", "Control_L"});
    hover(window_, on_picture(0.5, 0.4));
    ASSERT_TRUE(viewer_->wait_control_gone("전송 취소", 30s)) << "the panel stayed";
    click(window_, on_picture(0.5, 0.4));
    const auto events = wait_event(log, "MouseUp 0", 1, 10s);
    if (!panel) continue;
    ++shown;
    EXPECT_EQ(buttons_of(events), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
        << log.text();
    print_events(kTestName,
                 "round " + std::to_string(round + 1) + ", the click after the panel closed",
                 events);
    pace();
  }
  EXPECT_GT(shown, 0) << "the panel was never seen: the row was not shown";
}

// The same with a click on the panel's body (away from its cancel button) while the push runs:
// the panel going away when its push ends still blocks no click on the picture. The push is held
// back by the PC's slow acknowledgements until the customer lets it finish.
TEST_F(ViewerKeysDestination, APanelClickedOnThenClosingByItselfBlocksNoClick) {
  open_customer_session();
  if (HasFatalFailure()) return;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    const LogCursor slow = log_mark();
    customer("!clip slow-ack 150");
    ASSERT_TRUE(slow.wait_for("agent " + agent_ + ": clip slow-ack 150 ms", 20s));
    ASSERT_TRUE(copy_local_file("body" + std::to_string(round) + ".bin", 600'000));
    pace();
    run({"xdotool", "keydown", "Control_L", "key", "v"});
    const auto cancel = viewer_->wait_control("전송 취소", 20s);
    ASSERT_TRUE(cancel) << "no transfer panel";
    pace(200ms);
    run({"xdotool", "keyup", "Control_L"});
    pace(300ms);
    const LogCursor log = log_mark();
    // The panel's text above its cancel button.
    click(window_, Rect{cancel->cx(), cancel->y - 60, 0, 0});
    pace(300ms);
    hover(window_, on_picture(0.5, 0.4));
    pace(300ms);
    ASSERT_TRUE(panel_shows()) << "the panel closed before the steps: the row was not shown";
    customer("!clip slow-ack 0");
    ASSERT_TRUE(viewer_->wait_control_gone("전송 취소", 30s)) << "the panel stayed";
    click(window_, on_picture(0.5, 0.4));
    const auto events = wait_event(log, "MouseUp 0", 1, 10s);
    EXPECT_EQ(buttons_of(events), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
        << log.text();
    pace();
  }
}

// A press held on the toolbar's empty stretch, then a customer's message opens the chat window:
// its box has the keys, and a key typed before the button is let go is the box's, not the PC's.
// Also when a transfer the PC asked for shows its panel over the box and ends by itself while
// the press is held: the box has the keys again as the panel goes.
TEST_F(ViewerKeysDestination, AChatBoxOpeningUnderAHeldPressTakesTheKeys) {
  open_customer_session();
  if (HasFatalFailure()) return;
  const auto empty = toolbar_empty_stretch();
  ASSERT_TRUE(empty) << read_file(viewer_->ui_map_file());
  struct Form {
    const char* what;
    std::function<void()> before;  // before the press
    std::function<void()> held;    // once the chat window shows, the press still held
  };
  const Form forms[] = {
      {"the chat window alone", [] {}, [] {}},
      {"a transfer's panel over the chat window, ending by itself",
       [&] {
         const LogCursor slow = log_mark();
         customer("!clip slow-ack 150");
         ASSERT_TRUE(slow.wait_for("agent " + agent_ + ": clip slow-ack 150 ms", 20s));
         ASSERT_TRUE(copy_local_file("asked.bin", 600'000));
       },
       [&] {
         customer("!clip paste");
         ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
         pace();
         customer("!clip slow-ack 0");
         ASSERT_TRUE(viewer_->wait_control_gone("전송 취소", 30s)) << "the panel stayed";
         pace();
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    ASSERT_TRUE(viewer_->wait_control_gone("채팅 입력", 10s)) << "the chat window shows already";
    form.before();
    if (HasFatalFailure()) return;
    hover(window_, *empty);
    pace();
    const LogCursor log = log_mark();
    run({"xdotool", "mousedown", "1"});
    pace();
    customer("!testnet chat-later 300 안녕하세요");
    ASSERT_TRUE(viewer_->wait_control("채팅 입력", 20s)) << "the chat window did not open";
    pace();
    form.held();
    if (HasFatalFailure()) return;
    key("x");
    pace();
    run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() == 1; }, 10s))
        << "the chat box holds " << viewer_->focused_chars().value_or(-1) << " characters";
    // A click on the picture after it: what the PC got before that click is all it got of the
    // key. (The panel's end may release every modifier there.)
    pace();
    click(window_, on_picture(0.4, 0.6));
    const auto events = wait_event(log, "MouseUp 0", 1, 10s);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const std::string& e) {
      return e.ends_with(" 0x58");
    })) << log.text();
    EXPECT_EQ(buttons_of(events), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
        << log.text();
    // The box emptied and the window closed for the next form.
    pace();
    ASSERT_TRUE(focus_field("채팅 입력"));
    key("BackSpace");
    EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() == 0; }, 10s));
    pace();
    ASSERT_TRUE(click_control("닫기"));
    pace();
  }
}

}  // namespace
}  // namespace quonvel::e2e
