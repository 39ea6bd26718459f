// File and clipboard transfers seen from outside the real quonvel-viewer: downloads an agent
// cuts wrongly, uploads of names the remote side would split, the local pane's known folders and
// failed listings, and clipboard sets that come late or are refused. The customer's side is the
// service's agent, driven through its "say" command; the operator's side is the UI map, xdotool
// and xclip on the private X server.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "base/testing/wait_until.h"
#include "platform/testing/xclip.h"
#include "platform/x11_clipboard.h"
#include "viewer_driver.h"
#include "viewer_test_data.h"

// After the test framework: Xlib's macros (None, Bool …) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quonvel::e2e {
namespace {

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "/a/b c" from "file:///a/b%20c".
fs::path path_of_uri(std::string_view uri) {
  if (!uri.starts_with("file://")) return {};
  uri.remove_prefix(7);
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// Another program of the operator's desktop with the keyboard focus: a window of its own that,
// on every Ctrl+V it gets, pastes the clipboard's file list as a file manager does (reads
// text/uri-list). Runs on a thread with a display connection of its own.
class LocalProgram {
 public:
  struct Paste {
    Clock::time_point at;
    std::string uri_list;
  };

  LocalProgram() {
    thread_ = std::thread([this] { run(); });
    for (int i = 0; i < 100 && !ready_; ++i) std::this_thread::sleep_for(50ms);
  }
  ~LocalProgram() {
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }
  std::vector<Paste> pastes() const {
    std::lock_guard lock(mutex_);
    return pastes_;
  }
  // How many X presses it has had (any key).
  int x_presses() const {
    std::lock_guard lock(mutex_);
    return x_presses_;
  }

 private:
  void run() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
    // Its own process id: the viewer's keyboard helper tells its own windows from others by it.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(dpy, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(dpy, w);
    for (XEvent ev; XNextEvent(dpy, &ev), ev.type != MapNotify;) {
    }
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ready_ = true;
    const KeyCode v = XKeysymToKeycode(dpy, XK_v);
    const KeyCode x = XKeysymToKeycode(dpy, XK_x);
    while (!stop_) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress && ev.xkey.keycode == v && (ev.xkey.state & ControlMask)) {
          Paste p{Clock::now(), platform::testing::xclip_paste("text/uri-list").value_or("")};
          std::lock_guard lock(mutex_);
          pastes_.push_back(std::move(p));
        } else if (ev.type == KeyPress && ev.xkey.keycode == x) {
          std::lock_guard lock(mutex_);
          ++x_presses_;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
  }

  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false};
  mutable std::mutex mutex_;
  std::vector<Paste> pastes_;
  int x_presses_ = 0;
};

class ViewerTransfer : public ViewerE2e {
 protected:
  fs::path served() const { return testnet_->state_dir() / "agent-files"; }
  fs::path home() const { return root_ / "viewer"; }

  // The file manager opened: the local pane lists the viewer's home, the remote one its drive.
  ::testing::AssertionResult open_file_manager() {
    auto listed = click_then_wait("파일 전송", "C: [고객 PC]");
    if (!listed) listed << "\n" << testnet_->log();
    return listed;
  }

  // Opens a folder row of a pane: the row chosen, then Enter, until a control whose name starts
  // with `shows` (a row of the folder, or the status of a failed listing) is in the map. A double
  // click is not used: with one mouse event taken per pass, a slow machine's passes stretch two
  // clicks past the double click's time.
  ::testing::AssertionResult open_row(const std::string& name, const std::string& shows) {
    if (auto r = click_control(name); !r) return r;
    key("Return");
    if (viewer_->wait_control_starting(shows, 30s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " did not open: no " << shows;
  }

  // Every row of the local pane chosen with Ctrl+A.
  ::testing::AssertionResult choose_all_local(const std::string& count_shown) {
    key("ctrl+a");
    if (viewer_->wait_control(count_shown + " [내 PC]", 30s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not all chosen: no " << count_shown;
  }

  // The status line (or any control) whose name starts with `prefix`, waited for.
  std::string wait_text(const std::string& prefix, std::chrono::seconds limit) {
    auto found = viewer_->wait_control_starting(prefix, limit);
    return found ? found->first : std::string();
  }

  // A screenshot for a person to look at, taken only when QUONVEL_E2E_KEEP keeps it. The map is
  // written while a pass is drawn and the picture shown after it: a second later the screen has
  // caught up. No check after it counts on that second.
  void save_screen(const char* name) {
    if (!keeping_for_a_look()) return;
    std::this_thread::sleep_for(1s);
    look(name);
  }

  // Waits until the viewer's keyboard helper has answered that its Ctrl+V grab is in place: a
  // Ctrl+V pressed in another program from then on is caught.
  bool helper_watches(std::chrono::seconds limit) {
    return eventually(
        [&] {
          return read_file(viewer_->runtime_file("quonvel_viewer_kbhook.txt"))
                     .find("붙여넣기 감시 켜짐: Ctrl+V 잡기 완료") != std::string::npos;
        },
        limit);
  }

  // Waits until `path` holds exactly `bytes`.
  static bool wait_file(const fs::path& path, const std::string& bytes,
                        std::chrono::seconds limit) {
    return eventually(
        [&] {
          std::error_code ec;
          return fs::file_size(path, ec) == bytes.size() && !ec && read_bytes(path) == bytes;
        },
        limit);
  }
};

// An agent that cuts the middle chunk of a download short: the download fails at once with its
// status on the file manager's status line and leaves no part file; once the agent cuts chunks
// as announced again, the same file comes down byte for byte.
TEST_F(ViewerTransfer, AShortChunkFailsTheDownloadAndTheNextOneIsWhole) {
  const std::string content = pattern_bytes(100'000, 1);  // seven chunks of 16,384 bytes
  write_bytes(served() / "big.bin", content);
  open_session();
  if (HasFatalFailure()) return;
  say("!files short-chunk 3");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: downloads cut chunk 3 short", 20s))
      << testnet_->log();
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(click_control("C: [고객 PC]"));
  ASSERT_TRUE(click_control("big.bin [고객 PC]"));
  ASSERT_TRUE(click_control("받기 [파일 전송]"));
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: download .*big.bin cuts chunk 3 short", 30s))
      << testnet_->log();
  const std::string status =
      wait_text("저장 실패: 받은 조각이 알린 크기와 맞지 않습니다 (조각 3: 8192바이트", 30s);
  EXPECT_EQ(status,
            "저장 실패: 받은 조각이 알린 크기와 맞지 않습니다 (조각 3: 8192바이트, 파일 "
            "100000바이트)");
  save_screen("short_chunk.png");
  // Neither the file nor its part file is left in the local folder.
  for (const auto& e : fs::directory_iterator(home())) {
    EXPECT_EQ(e.path().filename().string().find("big.bin"), std::string::npos) << e.path();
  }

  say("!files short-chunk off");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: downloads cut as usual", 20s));
  ASSERT_TRUE(click_control("big.bin [고객 PC]"));
  ASSERT_TRUE(click_control("받기 [파일 전송]"));
  EXPECT_TRUE(wait_file(home() / "big.bin", content, 60s)) << testnet_->log();
  EXPECT_FALSE(fs::exists(home() / "big.bin.part"));
}

// A Linux file named "a\b.txt" among others sent to the agent's Windows-style drive: refused by
// its name (the agent would make a folder "a" of it), the other files of the batch arrive. A
// folder with such a name is named too, not left out silently.
TEST_F(ViewerTransfer, ABackslashNameIsRefusedByNameAndTheRestOfTheBatchArrives) {
  const fs::path outbox = root_ / "viewer" / "outbox";
  const std::string one = pattern_bytes(20'000, 2), three = pattern_bytes(30'000, 3);
  write_bytes(outbox / "1.txt", one);
  write_bytes(outbox / "a\\b.txt", "split");
  write_bytes(outbox / "c.txt", three);
  write_bytes(root_ / "viewer" / "folders" / "x\\y" / "in.txt", "inside");
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(click_then_wait("C: [고객 PC]", "Users [고객 PC]"));
  ASSERT_TRUE(open_row("outbox [내 PC]", "c.txt [내 PC]"));
  // All three chosen (the list has the keyboard once a row was clicked).
  ASSERT_TRUE(click_control("a\\b.txt [내 PC]"));
  ASSERT_TRUE(choose_all_local("3개 항목 · 3개 선택됨"));
  ASSERT_TRUE(click_control("보내기 [파일 전송]"));
  EXPECT_EQ(wait_text("'a\\b.txt'을(를) 보내지 않았습니다.", 30s),
            "'a\\b.txt'을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 구분자로 "
            "읽힙니다.");
  save_screen("backslash_file.png");
  EXPECT_TRUE(wait_file(served() / "1.txt", one, 60s));
  EXPECT_TRUE(wait_file(served() / "c.txt", three, 60s));
  EXPECT_FALSE(fs::exists(served() / "a")) << "the name was split on the agent";
  EXPECT_FALSE(fs::exists(served() / "a\\b.txt"));

  // A folder of that kind alone: named on the status line.
  ASSERT_TRUE(click_control("상위 폴더 [내 PC]"));
  ASSERT_TRUE(open_row("folders [내 PC]", "x\\y [내 PC]"));
  ASSERT_TRUE(click_control("x\\y [내 PC]"));
  ASSERT_TRUE(click_control("보내기 [파일 전송]"));
  EXPECT_EQ(wait_text("보내지 않음: x\\y", 20s),
            "보내지 않음: x\\y — 고객 PC에서 쓸 수 없는 폴더 이름");
  save_screen("backslash_folder.png");
  // The refusal comes before anything of the batch is sent: no folder appears in the second
  // after it either.
  EXPECT_FALSE(eventually([&] { return fs::exists(served() / "x"); }, 1s));
}

// The local pane's known folders and a listing that fails. Music has no folder (the user-dirs
// file points nowhere): the home folder is listed. A folder removed after it was listed fails to
// open; the pane stays with the rows shown, so a delete of a row removes that file, never the
// namesake inside the folder that could not be listed (made again meanwhile).
TEST_F(ViewerTransfer, AMissingKnownFolderListsHomeAndADeleteAfterAFailedListingHitsTheRowShown) {
  write_bytes(home() / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Nowhere\"\n");
  write_bytes(home() / "sub" / "inner.txt", "inner");
  write_bytes(home() / "keep.txt", "shown");
  fs::create_directories(home() / "gone");
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(viewer_->wait_control("keep.txt [내 PC]", 30s));

  // Into "sub", then Music: the home folder's rows again, without a "not found".
  ASSERT_TRUE(open_row("sub [내 PC]", "inner.txt [내 PC]"));
  EXPECT_TRUE(viewer_->wait_control_gone("keep.txt [내 PC]", 10s));
  ASSERT_TRUE(click_control("바로가기 [내 PC]"));
  ASSERT_TRUE(click_control("음악 [내 PC]"));
  // The list of favourites stays open for another choice: a click on the status line closes it.
  ASSERT_TRUE(click_control("파일을 선택하고 가운데 보내기/받기 버튼을 누르세요. [파일 전송]"));
  ASSERT_TRUE(viewer_->wait_control_gone("음악 [내 PC]", 10s));
  EXPECT_TRUE(viewer_->wait_control("keep.txt [내 PC]", 20s)) << "the home folder is not listed";
  EXPECT_TRUE(viewer_->wait_control_gone("inner.txt [내 PC]", 10s));
  EXPECT_FALSE(viewer_->ui_map().contains("해당 폴더를 찾지 못했습니다."));
  save_screen("music_lists_home.png");

  // "gone" goes after it was listed: opening it fails, and the home folder's rows stay.
  fs::remove_all(home() / "gone");
  ASSERT_TRUE(open_row("gone [내 PC]", "내 PC 오류: "));
  save_screen("failed_listing.png");
  // Something makes it again, with a file of the same name as the row about to be deleted.
  write_bytes(home() / "gone" / "keep.txt", "namesake");
  ASSERT_TRUE(click_control("keep.txt [내 PC]"));
  ASSERT_TRUE(click_control("fm_trash [내 PC]"));
  ASSERT_TRUE(click_control("삭제 [삭제 확인 (내 PC)]"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(home() / "keep.txt"); }, 20s))
      << "the row shown was not deleted";
  EXPECT_EQ(read_bytes(home() / "gone" / "keep.txt"), "namesake");
}

// The file manager closed with a remote file selected and opened again, then 받기 pressed
// without a click: the window starts on the remote drive list with nothing chosen, so nothing is
// asked of the agent and no error shows. Then, as a barrier, C:\ is opened again: the agent
// answers in order, so a download asked for by 받기 would be in its log before those rows show.
TEST_F(ViewerTransfer, AReopenedFileManagerAsksForNothingChosenInTheLastOpening) {
  write_bytes(served() / "remote-a.txt", "a");
  write_bytes(served() / "remote-b.txt", "b");
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(click_control("C: [고객 PC]"));
  ASSERT_TRUE(click_control("remote-b.txt [고객 PC]"));
  const auto remote_chosen = [&] {
    for (const auto& [name, r] : viewer_->ui_map()) {
      if (name.ends_with("개 선택됨 [고객 PC]")) return name;
    }
    return std::string();
  };
  ASSERT_TRUE(eventually([&] { return remote_chosen().ends_with(" 1개 선택됨 [고객 PC]"); }, 30s))
      << "remote-b.txt not chosen";
  ASSERT_TRUE(click_control("닫기 [파일 전송]"));
  ASSERT_TRUE(viewer_->wait_control_gone("받기 [파일 전송]", 30s));

  const LogCursor log = log_mark();
  ASSERT_TRUE(open_file_manager());
  // A person looks at the window for a second before pressing 받기: the drive list has come by
  // then on any machine this runs on (nothing is checked on that).
  std::this_thread::sleep_for(1s);
  save_screen("reopened.png");
  // What the window shows, for a failure's message.
  const auto window_texts = [&] {
    std::string out;
    for (const auto& [name, r] : viewer_->ui_map()) {
      if (name.ends_with("[파일 전송]") || name.find("항목") != std::string::npos) {
        out += name + "\n";
      }
    }
    return out;
  };
  EXPECT_TRUE(viewer_->ui_map().contains("0개 항목 [고객 PC]")) << window_texts();
  EXPECT_EQ(remote_chosen(), "");
  ASSERT_TRUE(click_control("받기 [파일 전송]"));
  // The window would say at once what it asked for; nothing comes from the agent either.
  const std::string hint = "파일을 선택하고 가운데 보내기/받기 버튼을 누르세요. [파일 전송]";
  EXPECT_FALSE(eventually([&] { return !viewer_->ui_map().contains(hint); }, 3s)) << window_texts();
  ASSERT_TRUE(click_then_wait("C: [고객 PC]", "remote-a.txt [고객 PC]"));
  EXPECT_EQ(log.count("download asked"), 0) << log.text();
  EXPECT_EQ(log.count("file error"), 0) << log.text();
}

// The customer copies a text; 10 ms after the viewer's X clipboard holds it, another program
// copies a text of its own: that copy is offered to the agent, not taken for the viewer's own.
// The 10 ms count from the moment the X server told this test of the viewer's new ownership;
// xclip is started beforehand and only handed its text then.
TEST_F(ViewerTransfer, AnXclipCopyTenMillisecondsAfterARemoteTextLandsIsOffered) {
  open_session();
  if (HasFatalFailure()) return;
  auto clipboard = platform::X11Clipboard::open();
  ASSERT_TRUE(clipboard);
  std::mutex changes_mutex;
  std::vector<Clock::time_point> changes;  // each change of the clipboard's owner
  const std::uint64_t watch = clipboard->watch_changes([&] {
    std::lock_guard lock(changes_mutex);
    changes.push_back(Clock::now());
  });
  auto change = [&](std::size_t n) -> std::optional<Clock::time_point> {
    std::lock_guard lock(changes_mutex);
    if (changes.size() < n) return std::nullopt;
    return changes[n - 1];
  };
  platform::testing::XclipCopyReady xclip("UTF8_STRING");
  ASSERT_TRUE(xclip.wait_ready(10s)) << "xclip did not come up";
  // Nothing else copies here: the first change is the viewer's write of the agent's text.
  const std::string remote = "remote text 3";
  say("!clip text " + remote);
  ASSERT_TRUE(base::testing::wait_until([&] { return change(1).has_value(); }, 20s))
      << testnet_->log();
  const Clock::time_point landed = *change(1);
  std::this_thread::sleep_until(landed + 10ms);
  const std::string local = "copied right after";
  ASSERT_TRUE(xclip.copy(local));
  EXPECT_TRUE(testnet_->wait_for("agent PC-0001: clip text received len=" +
                                     std::to_string(local.size()) + " hash=" + fnv1a_hex(local),
                                 30s))
      << testnet_->log() << read_file(viewer_->runtime_file("quonvel_clip_debug.txt"));
  ASSERT_TRUE(change(2));
  std::printf("[viewer transfer] xclip's copy %.1f ms after the landing\n",
              std::chrono::duration<double, std::milli>(*change(2) - landed).count());
  // Right after the landing, as the test means it, not whenever xclip got to it (20-80 ms seen
  // beside the viewer and the service on two loaded cores, once 281 ms).
  EXPECT_GE(*change(2) - landed, 10ms);
  EXPECT_LT(*change(2) - landed, 500ms);
  // What landed was the agent's text: the viewer wrote it, and did not send it back.
  EXPECT_NE(read_file(viewer_->runtime_file("quonvel_clip_debug.txt")).find("set_ok=true"),
            std::string::npos);
  EXPECT_FALSE(testnet_->wait_for(
      "agent PC-0001: clip text received len=" + std::to_string(remote.size()) + " ", 1ms))
      << "the viewer sent the agent's own text back";
  clipboard->unwatch_changes(watch);
}

// The customer copies a file; the operator pastes it in another program of this desktop, with one
// Ctrl+V pressed once the viewer's keyboard helper watches for it. The agent answers the request
// 5 s late, after the viewer's 3 s wait ran out (a slow link): the program got its paste then,
// with what the clipboard held. The set is still taken and put on the clipboard with the agent's
// bytes, and the operator is told it is there to paste; it is not pasted a second time (the
// program with the focus now may not be the one the operator pasted into).
TEST_F(ViewerTransfer, AFileSetWhoseBeginComesLateIsPutOnTheClipboardNotPastedAgain) {
  const std::string report = pattern_bytes(50'000, 4);
  write_bytes(served() / "report.bin", report);
  // Xvfb has no keyboard of its own: the keyboard helper takes xdotool's keys for typed ones.
  open_session({"QUONVEL_TEST_KBHOOK_XTEST_PHYSICAL=1"});
  if (HasFatalFailure()) return;
  LocalProgram program;
  ASSERT_TRUE(program.ready());
  say("!clip files-begin-delay 5000");
  say("!clip files report.bin");
  auto gen = testnet_->wait_for(R"(agent PC-0001: clip files offer gen=(\d+) count=1 )", 20s);
  ASSERT_TRUE(gen) << testnet_->log();

  // The helper says when it watches (remote files on offer, another program with the focus).
  ASSERT_TRUE(helper_watches(30s)) << viewer_->output();
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(testnet_->wait_for(
      "agent PC-0001: clip files request gen=" + *gen + " answered in 5000 ms", 20s))
      << "one Ctrl+V was not enough\n"
      << testnet_->log();
  const auto request_at = Clock::now();
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip files send gen=" + *gen, 20s))
      << testnet_->log();
  const auto begin_at = Clock::now();
  EXPECT_GE(begin_at - request_at, 4s) << "the agent did not answer late";
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip files sent gen=" + *gen, 30s))
      << testnet_->log();

  // The toast says the files are there.
  ASSERT_TRUE(viewer_->wait_control(
      "원격 PC에서 복사한 파일이 클립보드에 준비되었습니다. 다시 붙여넣으세요.", 30s))
      << "no notice\n"
      << viewer_->output();
  save_screen("late_set_on_clipboard.png");
  // A key typed to the program after the notice: a second paste, made with the set, would have
  // reached the program before it.
  run({"xdotool", "key", "x"});
  for (auto until = Clock::now() + 20s; Clock::now() < until && program.x_presses() == 0;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(program.x_presses(), 1);
  const auto pastes = program.pastes();
  ASSERT_EQ(pastes.size(), 1u) << "pastes: " << pastes.size() << "\n" << viewer_->output();
  EXPECT_LT(pastes[0].at, begin_at) << "the one paste is the one the wait let go";
  EXPECT_EQ(pastes[0].uri_list.find("report.bin"), std::string::npos) << pastes[0].uri_list;

  // The set's file is on the clipboard, with the agent's bytes.
  const std::string uris = platform::testing::xclip_paste("text/uri-list").value_or("");
  const fs::path file = path_of_uri(uris.substr(0, uris.find_first_of("\r\n")));
  EXPECT_EQ(file.filename(), "report.bin") << uris;
  EXPECT_EQ(read_bytes(file), report) << file;
}

// The operator copies a file here and pastes it into the remote screen; the agent refuses the
// pushed set. The held Ctrl+V is let go (the keys typed behind it reach the agent, the paste
// itself does not) and the notice shows on the screen.
TEST_F(ViewerTransfer, ASetTheAgentRefusesReleasesTheCtrlVAndShowsTheNotice) {
  const fs::path outbox = root_ / "outbox";
  write_bytes(outbox / "push.txt", "pushed set\n");
  open_session();
  if (HasFatalFailure()) return;
  say("!clip refuse-push on");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip refuse-push on", 20s)) << testnet_->log();
  const fs::path list = root_ / "uri_list";
  write_bytes(list, file_uri(outbox / "push.txt") + "\r\n");
  ASSERT_TRUE(platform::testing::xclip_copy_file("text/uri-list", list));
  auto gen = testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=1 )", 30s);
  ASSERT_TRUE(gen) << testnet_->log();

  // The pointer rests on the picture and the window has the keyboard (open_session).
  run({"xdotool", "key", "ctrl+v", "x"});
  const bool refused =
      testnet_->wait_for("agent PC-0001: clip files refused gen=" + *gen, 30s).has_value();
  ASSERT_TRUE(refused) << testnet_->log();
  EXPECT_TRUE(viewer_->wait_control(
      "원격 PC가 복사한 파일을 받지 않았습니다. 붙여넣기를 취소했습니다.", 20s))
      << "the notice is not on the screen";
  save_screen("push_refused.png");
  // The key typed behind the paste arrives; the V of the paste never does.
  // Were the Ctrl+V still held, every key after it would wait behind it (another X too).
  const bool released = testnet_->wait_for("agent PC-0001: input KeyDown vk=0x58", 30s).has_value();
  EXPECT_TRUE(released) << testnet_->log();
  EXPECT_EQ(count_lines(testnet_->log(), "agent PC-0001: input KeyDown vk=0x56"), 0);
}

}  // namespace
}  // namespace quonvel::e2e
