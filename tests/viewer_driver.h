// The whole program from outside, for the real-program tests: a private X server,
// quonvel-testnet and the real quonvel-viewer as children, each with a home of its own. Tests
// find controls through the viewer's UI map (never by fixed pixels), check the picture with
// screenshots and the remote side's view through the service's log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/xvfb.h"
#include "shared_font_atlas.h"
#include "testnet_process.h"
#include "viewer_desktop.h"

extern char** environ;

namespace quonvel::e2e {

// The service's log from a mark taken before an action on: a line an earlier step (an earlier
// session, the sign-in) caused cannot pass for the one this action should cause.
class LogCursor {
 public:
  explicit LogCursor(TestnetProcess& service) : service_(&service), from_(service.line_count()) {}
  // The first submatch of the `nth` line after the mark matching `pattern`, waiting up to `limit`.
  std::optional<std::string> wait_for(const std::string& pattern, std::chrono::milliseconds limit,
                                      int nth = 1) const {
    return service_->wait_for(pattern, limit, nth, from_);
  }
  // What was logged after the mark.
  std::string text() const { return service_->log_from(from_); }
  // How many lines logged after the mark hold `part`.
  int count(const std::string& part) const { return count_lines(text(), part); }

 private:
  TestnetProcess* service_;
  std::size_t from_;
};

// The viewer as a child process with every folder it may write under its own home.
class ViewerProcess {
 public:
  // `extra_env` ("NAME=value") replaces or adds variables after the defaults below. A home
  // without a font atlas gets the shared one unless `atlas` asks for an empty cache.
  ViewerProcess(const fs::path& home, const std::vector<std::string>& args,
                const std::string& ca_file, const std::vector<std::string>& extra_env = {},
                FontAtlas atlas = FontAtlas::Shared)
      : home_(home) {
    for (const char* sub : {"config", "data", "cache", "state", "runtime"}) {
      fs::create_directories(home / sub);
    }
    if (atlas == FontAtlas::Shared) seeded_atlas_ = seed_font_atlas(home);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      // The stream's trace (a developer's switch) is the one setting of ours that goes through.
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("TMPDIR=") ||
          (v.starts_with("QUONVEL_") && !v.starts_with("QUONVEL_KCP_TRACE="))) {
        continue;
      }
      env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("TMPDIR=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    env.push_back("QUONVEL_CA_FILE=" + ca_file);
    env.push_back("QUONVEL_NO_UPDATE=1");
    env.push_back("QUONVEL_DEBUG_LOG=1");
    env.push_back("SDL_AUDIODRIVER=dummy");
    for (const std::string& extra : extra_env) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(extra);
    }
    std::vector<std::string> argv_text{QUONVEL_VIEWER_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "viewer_output.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The viewer starts with SIGINT and SIGTERM as a terminal gives them: a test run in the
    // background (a shell's "&") ignores SIGINT, and a program keeps an ignored signal ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (::posix_spawn(&pid_, QUONVEL_VIEWER_EXE, &actions, &attr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ViewerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  fs::path runtime_file(const char* name) const { return home_ / "runtime" / "quonvel" / name; }
  std::string output() const { return read_file(home_ / "viewer_output.txt"); }
  // Offers the atlas the viewer baked to the homes made after this one; call once its window
  // shows (the atlas is written before).
  void share_atlas() const { share_font_atlas(home_, seeded_atlas_); }

  fs::path ui_map_file() const { return runtime_file("quonvel_viewer_ui_map.txt"); }
  // The controls of the UI map by name.
  std::multimap<std::string, Rect> ui_map() const { return parse_ui_map(read_file(ui_map_file())); }
  // Waits until the map shows the control.
  std::optional<Rect> wait_control(const std::string& name, std::chrono::milliseconds limit) const {
    std::optional<Rect> found;
    eventually(
        [&] {
          auto map = ui_map();
          if (auto it = map.find(name); it != map.end() && it->second.w > 0) found = it->second;
          return found.has_value();
        },
        limit);
    return found;
  }

  // Waits until the map shows a control whose name starts with `prefix`; its name and place.
  std::optional<std::pair<std::string, Rect>> wait_control_starting(
      const std::string& prefix, std::chrono::milliseconds limit) const {
    std::optional<std::pair<std::string, Rect>> found;
    eventually(
        [&] {
          for (const auto& [name, r] : ui_map()) {
            if (name.starts_with(prefix) && r.w > 0) {
              found = std::pair{name, r};
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  // Waits until the map no longer shows a control named `name`; false when it still does.
  bool wait_control_gone(const std::string& name, std::chrono::milliseconds limit) const {
    return eventually([&] { return !ui_map().contains(name); }, limit);
  }

  // The control the map names as having the keyboard (a text field being edited, a control Tab
  // moved to); empty when none has it.
  std::string focused() const {
    for (const auto& [name, r] : ui_map()) {
      if (name.starts_with(kFocusLine)) return name.substr(kFocusLine.size());
    }
    return {};
  }
  // Waits until the map says the control `name` has the keyboard: keys typed from then on are
  // its (the program hands keys on in the order they came, behind the clicks before them).
  bool wait_focus(const std::string& name, std::chrono::milliseconds limit) const {
    return eventually([&] { return focused() == name; }, limit);
  }
  // How many characters the text field with the keyboard holds (the map's "focus chars: <n>"
  // line); none while no text field has it.
  std::optional<int> focused_chars() const {
    constexpr std::string_view kCharsLine = "focus chars: ";
    for (const auto& [name, r] : ui_map()) {
      if (name.starts_with(kCharsLine)) return std::atoi(name.c_str() + kCharsLine.size());
    }
    return std::nullopt;
  }

  // Whether the program stops running within `limit`: its main thread has ended and the process
  // waits to be collected. The system may still be taking its memory back then; on a loaded
  // machine that alone took up to 4 s (a Release build of 210 MB), so exit_within, which waits
  // for it too, gets a wider limit than the program's own end.
  bool stopped_within(std::chrono::seconds limit) const {
    const fs::path stat = "/proc/" + std::to_string(pid_) + "/stat";
    for (auto until = Clock::now() + limit;; std::this_thread::sleep_for(20ms)) {
      const std::string text = read_file(stat);
      const auto paren = text.rfind(')');  // the state follows the name in parentheses
      if (text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z")) {
        return true;
      }
      if (Clock::now() >= until) return false;
    }
  }

  std::optional<int> exit_within(std::chrono::seconds limit) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return code.has_value();
        },
        limit);
    return code;
  }

 private:
  // The map's line for the control with the keyboard: "focus: <name>" and its rectangle.
  static constexpr std::string_view kFocusLine = "focus: ";

  fs::path home_;
  ino_t seeded_atlas_ = 0;
  pid_t pid_ = -1;
};

// Every name the UI map shows while the object lives, and every one it stopped showing, read
// from another thread every 5 ms: a text that shows for one pass only (a status the next pass
// replaces) is seen even when the test's own thread is busy meanwhile (an xdotool click that has
// not returned yet).
class MapWatch {
 public:
  explicit MapWatch(const ViewerProcess& viewer)
      : thread_([this, &viewer] {
          while (!stop_) {
            auto map = viewer.ui_map();
            if (!map.empty()) {  // an empty read tells nothing of what went away
              std::lock_guard lock(mutex_);
              for (const auto& name : seen_) {
                if (!map.contains(name)) gone_.insert(name);
              }
              for (const auto& [name, r] : map) seen_.insert(name);
            }
            // A pass takes 16 ms at the least: every one is read at least once.
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~MapWatch() {
    stop_ = true;
    thread_.join();
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Whether the map has shown `name`, waiting at most `limit` for it.
  bool seen(const std::string& name, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit;; std::this_thread::sleep_for(10ms)) {
      {
        std::lock_guard lock(mutex_);
        if (seen_.contains(name)) return true;
      }
      if (Clock::now() >= until) return false;
    }
  }

  // Whether the map has shown `name` and later not shown it (a card that gave way to another
  // for a while), waiting at most `limit` for that.
  bool went_away(const std::string& name, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit;; std::this_thread::sleep_for(10ms)) {
      {
        std::lock_guard lock(mutex_);
        if (gone_.contains(name)) return true;
      }
      if (Clock::now() >= until) return false;
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::set<std::string> gone_;
  std::thread thread_;  // last: it starts once the members above are made
};

class ViewerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    if (window_manager_) start_window_manager();
    if (HasFatalFailure()) return;
    before_ = file_stamps(real_home_places());
    root_ = make_temp_root("quonvel_viewer_e2e");
    ASSERT_FALSE(root_.empty());
    testnet_ = std::make_unique<TestnetProcess>(root_ / "service", testnet_args_);
    ASSERT_TRUE(testnet_->started());
    port_ = testnet_->wait_for(R"(gateway wss://127\.0\.0\.1:(\d+))", 30s).value_or("");
    stun_ = testnet_->wait_for(R"(stun \S+:(\d+))", 5s).value_or("");
    ca_ = testnet_->wait_for(R"(ca file (\S+))", 5s).value_or("");
    ASSERT_TRUE(testnet_->wait_for("ready", 10s)) << testnet_->log();
  }
  void TearDown() override {
    if (HasFailure() && viewer_) {
      if (!window_.empty())
        run({"timeout", "20", "import", "-window", window_, (root_ / "failure.png").string()});
      std::cerr << "viewer output:\n"
                << viewer_->output() << "\nUI map:\n"
                << read_file(viewer_->runtime_file("quonvel_viewer_ui_map.txt"));
    }
    viewer_.reset();
    // QUONVEL_E2E_KEEP keeps the homes, logs and the failure's screenshot for a look; the
    // service's log (its agents' inputs among it) lives in this process and is written out.
    if (keeping_for_a_look() && testnet_ && !root_.empty()) {
      std::ofstream(root_ / "service_log.txt") << testnet_->log();
    }
    testnet_.reset();
    if (keeping_for_a_look()) {
      std::cerr << "kept " << root_ << "\n";
    } else if (!root_.empty()) {
      fs::remove_all(root_);
    }
  }

  // Starts openbox on the test's X server and waits until it manages windows (a window mapped
  // before that is never taken in hand).
  void start_window_manager() {
    window_manager_process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"openbox", "--config-file", "/etc/xdg/openbox/rc.xml"});
    ASSERT_TRUE(window_manager_process_->started()) << "openbox did not start";
    ASSERT_TRUE(eventually(
        [] {
          return run({"wmctrl", "-m"}).status == 0;
        },
        30s))
        << "the window manager did not start";
  }

  // The place of the channel card's number `slot` on the console of the service's demo account.
  // The card stands in the middle of the window until the first PC list arrives, then moves
  // right of the list's panel: a place read before the list showed is empty space once it
  // shows, and the list comes a request's time after the console, often while the click is
  // on its way.
  std::optional<Rect> console_slot(int slot) {
    if (!viewer_->wait_control("사무실 PC", 60s)) return std::nullopt;
    return viewer_->wait_control("slot " + std::to_string(slot), 60s);
  }

  // Picks the channel card's number `slot` and waits for the customer's session (the service
  // started with a support agent): the session screen with its picture's place.
  Rect connect_support(int slot) {
    auto number = console_slot(slot);
    EXPECT_TRUE(number) << testnet_->log();
    if (!number) return {};
    const LogCursor log = log_mark();
    click(window_, *number);
    EXPECT_TRUE(log.wait_for(R"(agent pc-\S+: session \S+ ready)", 90s)) << testnet_->log();
    EXPECT_TRUE(viewer_->wait_control("qv_end", 90s)) << testnet_->log();
    // The customer's first picture follows the session screen (its place is laid out then).
    auto video = viewer_->wait_control("video_rect", 60s);
    EXPECT_TRUE(video);
    return video.value_or(Rect{});
  }

  // Starts the viewer against the service; the test finds its window itself.
  void launch_viewer(const std::vector<std::string>& extra_env = {},
                     FontAtlas atlas = FontAtlas::Shared) {
    std::vector<std::string> args{"--server", "127.0.0.1",   "--signal-port",
                                  port_,      "--stun-port", stun_};
    args.insert(args.end(), viewer_args_.begin(), viewer_args_.end());
    viewer_ =
        std::make_unique<ViewerProcess>(root_ / "viewer", std::move(args), ca_, extra_env, atlas);
    ASSERT_TRUE(viewer_->started());
  }

  // Starts the viewer and waits for its window to show. Its first pass is drawn at the size it
  // shows at, so the map needs no wait of its own: each control is waited for by name.
  void start_viewer(const std::vector<std::string>& extra_env = {},
                    FontAtlas atlas = FontAtlas::Shared) {
    launch_viewer(extra_env, atlas);
    if (HasFatalFailure()) return;
    // The first pass writes the map as the window shows: read for it, which costs next to
    // nothing, before the window is searched for.
    eventually([&] { return fs::exists(viewer_->ui_map_file()); }, 20s);
    window_ = viewer_window();
    ASSERT_FALSE(window_.empty()) << viewer_->output();
    viewer_->share_atlas();
  }

  // The whole window as a PNG under the test's folder, `name` there, for a person to look at:
  // taken only when QUONVEL_E2E_KEEP keeps the folder, as nothing is checked on it.
  void look(const std::string& name) const {
    if (!keeping_for_a_look()) return;
    fs::create_directories((root_ / name).parent_path());
    run({"timeout", "20", "import", "-window", window_, (root_ / name).string()});
  }

  // A mark in the service's log: what the next action causes is read after it.
  LogCursor log_mark() const { return LogCursor(*testnet_); }

  // Clicks the text field `name` once the map shows it and waits until it has the keyboard;
  // false (and why) otherwise.
  ::testing::AssertionResult focus_field(const std::string& name,
                                         std::chrono::seconds limit = 30s) {
    if (auto clicked = click_control(name, limit); !clicked) return clicked;
    if (!viewer_->wait_focus(name, limit)) {
      return ::testing::AssertionFailure()
             << "clicked " << name << ", but the keyboard is with '" << viewer_->focused() << "'";
    }
    return ::testing::AssertionSuccess();
  }
  // Replaces the text of the field `name` with `text`: the field clicked and holding the
  // keyboard, its text chosen whole and deleted, the new one typed.
  void fill(const std::string& name, const std::string& text) {
    ASSERT_TRUE(focus_field(name));
    key("ctrl+a");
    key("BackSpace");
    type(text);
  }

  // Identifier, Tab, password, Enter on the sign-in card.
  void enter_credentials() {
    ASSERT_TRUE(viewer_->wait_control("비밀번호", 60s)) << viewer_->output();
    fill("아이디", "demo@quonvel.test");
    if (HasFatalFailure()) return;
    key("Tab");
    key("ctrl+a");
    key("BackSpace");
    type("demo-password");
    key("Return");
  }

  // The `nth` sign-in of this test's viewer home: identifier, Tab, password, Enter, and the
  // console after it. The first asks for the e-mail code (its Enter sends it, taken from the
  // service's log); the device is trusted after it, so a later one must not ask again.
  void sign_in(int nth) {
    const LogCursor log = log_mark();
    enter_credentials();
    if (HasFatalFailure()) return;
    constexpr const char* kCode = R"(e-mail code for demo@quonvel\.test: (\d{6}))";
    if (nth == 1) {
      auto code = log.wait_for(kCode, 30s);
      ASSERT_TRUE(code) << "no e-mail code asked for\n" << testnet_->log();
      fill("인증 코드", *code);
      if (HasFatalFailure()) return;
      key("Return");
      ASSERT_TRUE(log.wait_for(R"(demo@quonvel\.test passed the e-mail code check)", 30s))
          << testnet_->log();
    }
    ASSERT_TRUE(viewer_->wait_control("사무실 PC", 60s)) << "the console did not open\n"
                                                         << testnet_->log();
    if (nth > 1) {
      EXPECT_EQ(log.count("e-mail code for"), 0) << "a trusted device was asked again";
    }
  }

  // Clicks the control once the map shows it; false (and why) when it never does.
  ::testing::AssertionResult click_control(const std::string& name,
                                           std::chrono::seconds limit = 30s) {
    auto r = viewer_->wait_control(name, limit);
    if (!r) return ::testing::AssertionFailure() << "no control " << name;
    click(window_, *r);
    return ::testing::AssertionSuccess();
  }
  // Clicks the control `name`, then waits until the map shows `shows` (a control or a text the
  // click brings); false (and which one never came) otherwise.
  ::testing::AssertionResult click_then_wait(const std::string& name, const std::string& shows,
                                             std::chrono::seconds limit = 30s) {
    if (auto clicked = click_control(name, limit); !clicked) return clicked;
    if (!viewer_->wait_control(shows, limit)) {
      return ::testing::AssertionFailure() << "clicked " << name << ", but no " << shows;
    }
    return ::testing::AssertionSuccess();
  }

  // Clicks the first online PC of the console and waits for the session's picture.
  Rect connect_first_pc(int nth_session) { return connect_pc("사무실 PC", kPc, nth_session); }

  // Clicks the PC's row on the console and waits for the session's picture; `nth_session`
  // counts this device's sessions in the service's log (the click starts one, no more).
  Rect connect_pc(const std::string& alias, const std::string& device, int nth_session) {
    std::optional<Rect> row = viewer_->wait_control(alias, 60s);
    EXPECT_TRUE(row) << testnet_->log();
    if (!row) return {};
    const std::string agent = "agent " + device + ": ";
    const std::string ready = agent + "session \\S+ ready on path (PUNCH|LOCAL)";
    const LogCursor log = log_mark();
    click(window_, *row);
    EXPECT_TRUE(log.wait_for(ready, 60s)) << testnet_->log();
    EXPECT_EQ(count_matches(testnet_->log(), ready), nth_session) << testnet_->log();
    EXPECT_TRUE(log.wait_for(agent + "control Hello ", 30s)) << testnet_->log();
    // The session screen (its end button) with the picture's place.
    EXPECT_TRUE(viewer_->wait_control("qv_end", 60s));
    // The first picture is decoded after the end button shows: seconds on a loaded machine.
    auto video = viewer_->wait_control("video_rect", 30s);
    EXPECT_TRUE(video);
    return video.value_or(Rect{});
  }

  // Signed in and connected to the first PC, the pointer resting on its picture and the window
  // holding the keyboard focus, so keys and clicks go to the remote PC; the picture's place.
  Rect open_session(const std::vector<std::string>& extra_env = {}) {
    start_viewer(extra_env);
    if (HasFatalFailure()) return {};
    sign_in(1);
    if (HasFatalFailure()) return {};
    const Rect video = connect_first_pc(1);
    // Fatal, so that a caller's HasFatalFailure() tells it (the lambda lets ASSERT return).
    [&] { ASSERT_GT(video.w, 0) << "no picture"; }();
    if (HasFatalFailure()) return {};
    hover(window_, video);
    // Synchronous: the window has the focus when it returns, and every X event sent from then on
    // comes after the focus change.
    run({"xdotool", "windowfocus", "--sync", window_});
    return video;
  }

  // The customer at the first PC does `text` there (the service's agent plays it: "!clip text
  // …", "!testnet pointer 0.2 0.3").
  void say(const std::string& text) {
    ASSERT_TRUE(testnet_->send_line(std::string("say ") + kPc + " " + text));
  }

  // Opens the session's chat window from the toolbar and waits until its box has the keyboard
  // (the box takes it when it shows); the box's place.
  std::optional<Rect> open_chat() {
    if (!click_control("채팅")) return std::nullopt;
    auto box = viewer_->wait_control("채팅 입력", 30s);
    if (box && !viewer_->wait_focus("채팅 입력", 30s)) {
      ADD_FAILURE() << "the chat box did not take the keyboard: '" << viewer_->focused() << "'";
    }
    return box;
  }

  // The first PC of the service's demo account: "사무실 PC", online, an agent of the service.
  static constexpr const char* kPc = "PC-0001";

  platform::testing::Xvfb xvfb_{1600, 1000};
  // Whether the X server runs a window manager (openbox) before anything else: a derived fixture
  // sets it, and QUONVEL_E2E_WINDOW_MANAGER (any value) gives every real-program test one, so
  // each runs on both kinds of desktop.
  bool window_manager_ = std::getenv("QUONVEL_E2E_WINDOW_MANAGER") != nullptr;
  std::unique_ptr<BackgroundProcess> window_manager_process_;
  std::vector<std::string> testnet_args_;  // a derived fixture may set them before SetUp
  std::vector<std::string> viewer_args_;   // and these before the viewer starts
  fs::path root_;
  std::unique_ptr<TestnetProcess> testnet_;
  std::unique_ptr<ViewerProcess> viewer_;
  std::string port_, stun_, ca_, window_;
  std::map<fs::path, FileStamp> before_;  // the real home's files before the run
};

}  // namespace quonvel::e2e
