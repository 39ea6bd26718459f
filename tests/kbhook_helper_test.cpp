// The keyboard helper as it runs: the real quonvel-viewer started in helper mode on a private X
// server, with this test as its parent. Keys are typed with XTest into a window of the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/xvfb.h"
#include "viewer/app/kbhook_helper.h"
#include "viewer/app/kbhook_link.h"

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Record = std::vector<std::uint8_t>;

// A helper child and the test's end of its link.
struct Helper {
  pid_t pid = -1;
  int link = -1;

  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (link >= 0) ::close(link);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The records that arrive within `wait`.
  std::vector<Record> records(std::chrono::milliseconds wait) const {
    std::vector<Record> out;
    auto until = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return out;
      pollfd p{link, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      std::array<std::uint8_t, 16> buf{};
      ssize_t n = ::recv(link, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) return out;
      out.emplace_back(buf.begin(), buf.begin() + n);
    }
  }

  // Waits for the three hellos of a helper that came up.
  bool wait_hello() const {
    int hellos = 0;
    auto until = Clock::now() + 60s;  // an instrumented build starts slowly on a loaded machine
    while (hellos < 3 && Clock::now() < until) {
      for (const Record& r : records(200ms)) {
        if (r == Record{kHelperRecordHello, 0, 0}) ++hellos;
      }
    }
    return hellos == 3;
  }

  void flag(bool on) const {
    std::uint8_t byte = on ? 1 : 0;
    ::send(link, &byte, 1, MSG_NOSIGNAL);
  }

  // The helper's answer to the paste-watch flag `on` (whether its grab is held), waiting up to
  // 20 s; absent when none came. Other records read meanwhile are kept for pending().
  std::optional<bool> watch_answer(bool on) {
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
      for (Record& r : records(200ms)) {
        if (r.size() == 4 && r[0] == kHelperRecordPasteWatch && r[1] == (on ? 1 : 0)) {
          return r[2] != 0;
        }
        kept.push_back(std::move(r));
      }
    }
    return std::nullopt;
  }

  // The records already on the link, without waiting.
  std::vector<Record> pending() {
    std::vector<Record> out = std::exchange(kept, {});
    for (;;) {
      std::array<std::uint8_t, 16> buf{};
      ssize_t n = ::recv(link, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) return out;
      out.emplace_back(buf.begin(), buf.begin() + n);
    }
  }

  std::vector<Record> kept;

  // The exit status once the process ends within `wait`.
  std::optional<int> exit_within(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
};

// Starts the viewer in helper mode through the viewer's own spawn.
std::unique_ptr<Helper> start_helper() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  auto helper = std::make_unique<Helper>();
  auto pid = spawn_kbhook_helper(QUONVEL_VIEWER_EXE, pair[1]);
  ::close(pair[1]);
  helper->link = pair[0];
  if (!pid) return nullptr;
  helper->pid = *pid;
  return helper;
}

// Starts the viewer in helper mode naming `parent` as its viewer (a process of our choice).
std::unique_ptr<Helper> start_helper_for(pid_t parent) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  auto helper = std::make_unique<Helper>();
  helper->link = pair[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  std::string pid_text = std::to_string(parent);
  std::array<char*, 5> argv{const_cast<char*>(QUONVEL_VIEWER_EXE),
                            const_cast<char*>("--kbhook-helper"), pid_text.data(),
                            const_cast<char*>("3"), nullptr};
  int rc = ::posix_spawn(&helper->pid, QUONVEL_VIEWER_EXE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) helper->pid = -1;
  return helper;
}

class KbhookHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    hangul_ = spare_keycode(XK_Hangul);
    hanja_ = spare_keycode(XK_Hangul_Hanja);
    ASSERT_NE(hangul_, 0);
    ASSERT_NE(hanja_, 0);
    control_ = XKeysymToKeycode(dpy_, XK_Control_L);
    v_ = XKeysymToKeycode(dpy_, XK_v);
    marker_ = XKeysymToKeycode(dpy_, XK_m);
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(dpy_, window_);
    for (XEvent ev; XNextEvent(dpy_, &ev), ev.type != MapNotify;) {
    }
    XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
    set_window_pid(static_cast<unsigned long>(::getpid()));
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    ::unsetenv(kHelperXtestPhysicalEnv);
  }

  // Gives an unused keycode the keysym.
  KeyCode spare_keycode(KeySym sym) {
    int lo = 0, hi = 0;
    XDisplayKeycodes(dpy_, &lo, &hi);
    for (int code = hi; code >= lo; --code) {
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(code), 1, &per);
      bool unused = true;
      for (int i = 0; syms && i < per; ++i) unused = unused && syms[i] == NoSymbol;
      if (syms) XFree(syms);
      if (!unused) continue;
      XChangeKeyboardMapping(dpy_, code, 1, &sym, 1);
      XSync(dpy_, False);
      return static_cast<KeyCode>(code);
    }
    return 0;
  }

  void set_window_pid(unsigned long pid) {
    Atom atom = XInternAtom(dpy_, "_NET_WM_PID", False);
    XChangeProperty(dpy_, window_, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(dpy_, False);
  }

  // `after`: how long the X server waits before it takes the press, counted from the event before
  // it. The server stamps each event when it takes it, so the gap between two taps holds in the
  // server's time however late this process or the helper runs.
  void tap(KeyCode code, std::chrono::milliseconds after = {}) {
    XTestFakeKeyEvent(dpy_, code, True, static_cast<unsigned long>(after.count()));
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
  }

  void ctrl_v() {
    XTestFakeKeyEvent(dpy_, control_, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v_, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v_, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, control_, False, CurrentTime);
    XFlush(dpy_);
  }

  // Types the marker key and reads the test window's presses until the marker's (up to 20 s):
  // whether a V press with Control held came before it; absent when the marker never came. The
  // X server delivers one device's keys in order, and a grabbed press holds back the keys behind
  // it until the helper has replayed or withheld it: once the marker is in, a Ctrl+V typed before
  // it has reached the window or never will, and the helper's report of it is on the link.
  std::optional<bool> ctrl_v_before_marker() {
    tap(marker_);
    bool got = false;
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != KeyPress) continue;
        if (ev.xkey.keycode == marker_) return got;
        if (ev.xkey.keycode == v_ && (ev.xkey.state & ControlMask)) got = true;
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      (void)::poll(&p, 1, 100);
    }
    return std::nullopt;
  }

  static int ime_records(const std::vector<Record>& records, std::uint16_t vk) {
    int n = 0;
    const Record want{kHelperRecordIme, static_cast<std::uint8_t>(vk), 0, 1};
    for (const Record& r : records) n += r == want ? 1 : 0;
    return n;
  }
  static int paste_records(const std::vector<Record>& records) {
    int n = 0;
    for (const Record& r : records) n += !r.empty() && r[0] == kHelperRecordPaste ? 1 : 0;
    return n;
  }

  platform::testing::Xvfb xvfb_;
  Display* dpy_ = nullptr;
  Window window_ = 0;
  KeyCode hangul_ = 0, hanja_ = 0, control_ = 0, v_ = 0, marker_ = 0;
};

TEST_F(KbhookHelper, ImeKeysAreReportedAtMostOncePer50MsWhileTheViewerHasTheFocus) {
  auto helper = start_helper();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->wait_hello());

  struct Case {
    const char* name;
    KeyCode key;
    std::uint16_t vk;
    std::chrono::milliseconds gap;
    unsigned long owner;  // _NET_WM_PID of the focused window; 0: the test (the viewer)
    int expected;
  };
  const Case cases[] = {
      {"two Hangul presses 30 ms apart", hangul_, 0x15, 30ms, 0, 1},
      {"two Hangul presses 60 ms apart", hangul_, 0x15, 60ms, 0, 2},
      {"two Hanja presses 60 ms apart", hanja_, 0x19, 60ms, 0, 2},
      {"another program has the focus", hangul_, 0x15, 60ms, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_window_pid(c.owner == 0 ? static_cast<unsigned long>(::getpid()) : c.owner);
    std::this_thread::sleep_for(100ms);  // clear of the previous case's last report
    tap(c.key);
    tap(c.key, c.gap);
    EXPECT_EQ(ime_records(helper->records(700ms), c.vk), c.expected);
  }
}

// The helper answers the flag once its grab is in place: one Ctrl+V typed after that answer is
// caught, reported once and withheld from the focused program. Once it says the grab is gone,
// one Ctrl+V reaches the program again and nothing is reported.
TEST_F(KbhookHelper, PasteWatchWithholdsAPhysicalCtrlVAndReportsIt) {
  ::setenv(kHelperXtestPhysicalEnv, "1", 1);
  auto helper = start_helper();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->wait_hello());
  set_window_pid(1);  // another program has the focus

  helper->flag(true);
  ASSERT_EQ(helper->watch_answer(true), std::optional<bool>(true));
  ctrl_v();
  auto delivered = ctrl_v_before_marker();
  ASSERT_TRUE(delivered) << "the window stopped getting keys";
  EXPECT_FALSE(*delivered) << "the caught Ctrl+V reached the window";
  EXPECT_EQ(paste_records(helper->pending()), 1);

  helper->flag(false);
  ASSERT_EQ(helper->watch_answer(false), std::optional<bool>(false));
  ctrl_v();
  delivered = ctrl_v_before_marker();
  ASSERT_TRUE(delivered) << "the window stopped getting keys";
  EXPECT_TRUE(*delivered) << "the Ctrl+V after the watch did not reach the window";
  EXPECT_EQ(paste_records(helper->pending()), 0);
}

// With the grab in place, a Ctrl+V typed by software (the viewer's own replay) goes through to
// the focused program, every time, unreported.
TEST_F(KbhookHelper, PasteWatchReplaysCtrlVTypedBySoftware) {
  auto helper = start_helper();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->wait_hello());
  set_window_pid(1);
  helper->flag(true);
  ASSERT_EQ(helper->watch_answer(true), std::optional<bool>(true));
  for (int i = 0; i < 3; ++i) {
    ctrl_v();
    auto delivered = ctrl_v_before_marker();
    ASSERT_TRUE(delivered) << "press " << i << ": the window stopped getting keys";
    EXPECT_TRUE(*delivered) << "press " << i;
  }
  EXPECT_EQ(paste_records(helper->pending()), 0);
}

TEST_F(KbhookHelper, EndsWithItsViewerOrWithoutOne) {
  // A viewer process that goes away.
  pid_t viewer = -1;
  char sleep_path[] = "/bin/sleep";
  char sleep_arg[] = "60";
  char* sleep_argv[] = {sleep_path, sleep_arg, nullptr};
  ASSERT_EQ(::posix_spawn(&viewer, sleep_path, nullptr, nullptr, sleep_argv, environ), 0);
  auto helper = start_helper_for(viewer);
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->wait_hello());
  ::kill(viewer, SIGKILL);
  ::waitpid(viewer, nullptr, 0);
  // The viewer's end is watched through a process descriptor: it wakes the helper at once
  // (1 s allows for a loaded machine).
  EXPECT_EQ(helper->exit_within(1000ms), 0);

  // No viewer named: it ends at once, before any hello.
  auto orphan = start_helper_for(0);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->exit_within(20s), 0);
  EXPECT_TRUE(orphan->records(10ms).empty());

  // The viewer closed its end of the link.
  auto closed = start_helper();
  ASSERT_TRUE(closed);
  ASSERT_TRUE(closed->wait_hello());
  ::close(closed->link);
  closed->link = -1;
  EXPECT_EQ(closed->exit_within(5s), 0);
}

TEST_F(KbhookHelper, GetsOnlyItsLinkOfTheViewersDescriptors) {
  // A descriptor the viewer left open across exec.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  struct stat leaked_stat {};
  ASSERT_EQ(::fstat(leaked[1], &leaked_stat), 0);
  auto helper = start_helper();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->wait_hello());

  bool saw_link = false;
  const auto fd_dir = std::filesystem::path("/proc") / std::to_string(helper->pid) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    EXPECT_FALSE(st.st_ino == leaked_stat.st_ino && st.st_dev == leaked_stat.st_dev)
        << "the helper holds descriptor " << entry.path().filename();
    if (entry.path().filename() == "3") saw_link = S_ISSOCK(st.st_mode);
  }
  EXPECT_TRUE(saw_link);
  ::close(leaked[0]);
  ::close(leaked[1]);
}

}  // namespace
}  // namespace quonvel::viewer::app
