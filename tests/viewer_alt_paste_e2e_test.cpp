// Right Alt and the paste's own Ctrl in the real quonvel-viewer, at a person's pace, judged by
// what the customer's PC logs: a paste under a Ctrl the PC does not have carries a Ctrl of its
// own for every V, wherever that Ctrl was pressed; a right Alt that went down at the PC is let go
// there whatever the keyboard helper reports later; a click right after right Alt follows it.

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

using namespace std::chrono_literals;

// The key and button events of `events`, the modifier releases of an overlay's close or a focus
// change taken out (they release what the PC may not have down, in one burst).
std::vector<std::string> presses_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < events.size();) {
    if (const std::size_t burst = modifier_burst(events, i); burst > 0) {
      i += burst;
      continue;
    }
    if (events[i] != "MouseMove") out.push_back(events[i]);
    ++i;
  }
  return out;
}

// What the PC gets for one paste that carries its own Ctrl.
const std::vector<std::string> kPasteWithItsOwnCtrl = {"KeyDown 0x11", "KeyDown 0x56", "KeyUp 0x56",
                                                       "KeyUp 0x11"};

// The process whose parent is `parent` and whose command line holds `arg`; 0 when none.
pid_t child_with_arg(pid_t parent, const std::string& arg) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    if (args.find(arg) != std::string::npos) {
      found = pid;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

class ViewerAltPaste : public HandsDriver {
 protected:
  // A pause between two steps of the operator.
  static void pause(std::chrono::milliseconds ms = 400ms) { std::this_thread::sleep_for(ms); }

  // One X connection for the XTest steps that must reach the server together.
  struct X {
    X() : dpy(XOpenDisplay(nullptr)) {}
    ~X() {
      if (dpy) XCloseDisplay(dpy);
    }
    KeyCode code(const char* keysym) const {
      return XKeysymToKeycode(dpy, XStringToKeysym(keysym));
    }
    void key(KeyCode code, bool down) const {
      XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    }
    void button(bool down) const { XTestFakeButtonEvent(dpy, 1, down ? True : False, CurrentTime); }
    // The steps so far reach the server now, in their order.
    void send() const { XSync(dpy, False); }
    Display* dpy;
  };

  // Right Alt's key gives `keysym` from now on (a Korean keyboard's right Alt is its Hangul key:
  // the window still reports the physical key, the keyboard helper sees Hangul).
  static void map_key(KeyCode code, const char* keysym) {
    X x;
    KeySym sym = XStringToKeysym(keysym);
    XChangeKeyboardMapping(x.dpy, code, 1, &sym, 1);
    x.send();
  }

  // The viewer's keyboard helper: started with the first session.
  pid_t helper() const {
    pid_t pid = 0;
    eventually([&] { return (pid = child_with_arg(viewer_->pid(), "--kbhook-helper")) != 0; }, 30s);
    return pid;
  }

  // Files copied here, offered to the PC and not yet pasted.
  void copy_files(const std::string& name) {
    ASSERT_TRUE(copy_local_file(name, "pasted at the customer's\n")) << "the PC was not offered";
  }

  // V typed twice under the Ctrl held now: each V reaches the PC as a paste with a Ctrl of its
  // own (the PC has no Ctrl down), and the files are pushed once, before the first.
  // Two Vs under the held Left Ctrl, then Ctrl let go and B typed. `ctrl_at_pc`: the PC has that
  // Ctrl down (it was pressed there when the keys came back to the picture), so each V goes under
  // it and Ctrl's release follows; else each V carries a Ctrl of its own.
  void expect_two_pastes(bool ctrl_at_pc) {
    const LogCursor log = log_mark();
    key("v");
    ASSERT_FALSE(wait_event(log, "KeyUp 0x56", 1, 60s).empty()) << "the first V pasted nothing\n"
                                                                << log.text();
    pause();
    key("v");
    pause();
    // Ctrl let go (released at the PC only when it had it), then B ends the keys of the test.
    run({"xdotool", "keyup", "Control_L"});
    pause();
    key("b");
    const auto events = wait_event(log, "KeyUp 0x42", 1, 30s);
    const std::vector<std::string> plain_v{"KeyDown 0x56", "KeyUp 0x56"};
    const auto& each_v = ctrl_at_pc ? plain_v : kPasteWithItsOwnCtrl;
    std::vector<std::string> want = each_v;
    want.insert(want.end(), each_v.begin(), each_v.end());
    if (ctrl_at_pc) want.push_back("KeyUp 0xa2");
    want.insert(want.end(), {"KeyDown 0x42", "KeyUp 0x42"});
    EXPECT_EQ(presses_of(events), want) << log.text();
    std::printf("[viewer alt paste] two Vs under the Ctrl: %s\n", describe(events).c_str());
    EXPECT_EQ(log.count("clip files begin"), 1) << log.text();
    const std::string text = log.text();
    EXPECT_LT(text.find("clip files received"), text.find("input KeyDown vk=0x56")) << text;
  }

  void SetUp() override {
    HandsDriver::SetUp();
    if (HasFatalFailure()) return;
    open_session_with(Pc::Customer);
  }
};

// Control off, Left Ctrl held on the picture, control on, files copied: V pastes with a Ctrl of
// its own, and so does a second V under the same Ctrl.
TEST_F(ViewerAltPaste, EveryVUnderACtrlHeldThroughControlOnPastesWithItsOwnCtrl) {
  if (HasFatalFailure()) return;
  set_control(false);
  pause();
  run({"xdotool", "keydown", "Control_L"});
  pause();
  set_control(true);
  pause();
  copy_files("held_through_control.txt");
  pause();
  expect_two_pastes(false);
}

// Ctrl pressed while the file manager had the keys, the manager closed, files copied: the Ctrl
// counts as any other held one (pressed at the PC as the keys come back to the picture), the first
// V on the picture pastes (no key lost to the closed window), and so does the second.
TEST_F(ViewerAltPaste, ACtrlPressedInTheFileManagerCountsForThePasteOnThePicture) {
  if (HasFatalFailure()) return;
  copy_files("from_the_manager.txt");
  ASSERT_TRUE(click_then_wait("파일 전송", "닫기 [파일 전송]"));
  pause();
  run({"xdotool", "keydown", "Control_L"});
  pause();
  const LogCursor closing = log_mark();
  ASSERT_TRUE(click_control("닫기 [파일 전송]"));
  ASSERT_TRUE(viewer_->wait_control_gone("닫기 [파일 전송]", 20s));
  ASSERT_FALSE(wait_event(closing, "KeyDown 0xa2", 1, 30s).empty())
      << "the held Ctrl was not pressed at the PC\n"
      << closing.text();
  hover(window_, video_);
  pause(700ms);
  expect_two_pastes(true);
}

// Right Alt (Hangul) tapped while the helper's report comes after the Alt went out to the PC: the
// Alt held alone past its 25 ms, or x typed within them. The helper runs as it does for a user;
// it is stopped while the PC gets the Alt (its report of the key waits in its X connection) and
// let go on again, and reports the key then, a late report as a busy machine makes one.
TEST_F(ViewerAltPaste, ARightAltThePcGotIsLetGoThereWhenTheHangulReportComesLate) {
  if (HasFatalFailure()) return;
  const pid_t helper_pid = helper();
  ASSERT_NE(helper_pid, 0) << "no keyboard helper";
  X x;
  const KeyCode alt_r = x.code("Alt_R"), key_x = x.code("x");
  ASSERT_NE(alt_r, 0);
  map_key(alt_r, "Hangul");
  pause();
  const std::vector<std::string> alt_tap{"KeyDown 0xa5", "KeyUp 0xa5"};
  const std::vector<std::string> hangul{"KeyDown 0x15", "KeyUp 0x15"};
  const std::vector<std::string> b_typed{"KeyDown 0x42", "KeyUp 0x42"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Variant {
    const char* what;
    bool x_within_25ms;
    const char* went_out;  // the agent's event after which the report comes
    // What the PC may get. The Alt is let go in each; the Hangul key follows a bare Alt tap when
    // the report is still fresh at the release (on a busy machine the release may come first).
    std::vector<std::vector<std::string>> allowed;
  };
  const Variant variants[] = {
      {"the Alt alone past its 25 ms",
       false,
       "KeyDown 0xa5",
       {join({alt_tap, hangul, b_typed}), join({alt_tap, b_typed})}},
      // The x went out under the Alt: the Alt is let go, and the toggle, which would now come
      // after the x, is not sent.
      {"x typed within the 25 ms",
       true,
       "KeyUp 0x58",
       {join({{"KeyDown 0xa5", "KeyDown 0x58", "KeyUp 0x58", "KeyUp 0xa5"}, b_typed})}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    const LogCursor log = log_mark();
    ASSERT_EQ(::kill(helper_pid, SIGSTOP), 0);
    x.key(alt_r, true);
    if (v.x_within_25ms) {
      x.key(key_x, true);
      x.key(key_x, false);
    }
    x.send();
    const bool went = !wait_event(log, v.went_out, 1, 20s).empty();
    ASSERT_EQ(::kill(helper_pid, SIGCONT), 0);
    ASSERT_TRUE(went) << log.text();
    // Let go 40 ms later, as a quick hand does: the report, sent as the helper goes on, is
    // fresh at the release (or, on a busy machine, comes after it: both are allowed above).
    std::this_thread::sleep_for(40ms);
    x.key(alt_r, false);
    x.send();
    pause();
    key("b");  // ends the variant's keys
    const auto keys = keys_of(wait_event(log, "KeyUp 0x42"));
    EXPECT_NE(std::find(v.allowed.begin(), v.allowed.end(), keys), v.allowed.end())
        << describe(keys) << log.text();
    std::printf("[viewer alt paste] %s: %s\n", v.what, describe(keys).c_str());
    pause();
  }
  map_key(alt_r, "Alt_R");
}

// Right Alt pressed, a click on the picture within 25 ms, right Alt let go: the PC gets them in
// that order (the click waits for the held-back Alt).
TEST_F(ViewerAltPaste, AClickRightAfterRightAltFollowsItAtThePc) {
  if (HasFatalFailure()) return;
  // A window manager takes a click with Alt held (openbox: the window's move): no such click
  // reaches the program there.
  if (window_manager_) GTEST_SKIP() << "the window manager takes Alt+click";
  X x;
  const KeyCode alt_r = x.code("Alt_R");
  ASSERT_NE(alt_r, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    xdotool({at(0.3 + 0.1 * round, 0.5)});
    pause();
    const LogCursor log = log_mark();
    x.key(alt_r, true);
    x.button(true);
    x.button(false);
    x.send();
    pause(300ms);  // right Alt held over the click
    x.key(alt_r, false);
    x.send();
    pause();
    key("b");
    const auto events = presses_of(wait_event(log, "KeyUp 0x42"));
    EXPECT_EQ(events, (std::vector<std::string>{"KeyDown 0xa5", "MouseDown 0", "MouseUp 0",
                                                "KeyUp 0xa5", "KeyDown 0x42", "KeyUp 0x42"}))
        << log.text();
    std::printf("[viewer alt paste] click after right Alt: %s\n", describe(events).c_str());
  }
}

}  // namespace
}  // namespace quonvel::e2e
