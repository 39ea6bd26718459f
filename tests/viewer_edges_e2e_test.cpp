// What the operator sees is what happened, in the real quonvel-viewer: a chat text longer than
// one message, a start without a display, a download into the folder the local pane shows, and
// the waiting text while a registered PC is reached again. The customer's side is the service's
// agent; the operator's side is the UI map, xdotool and xclip on the private X server.

#include <poll.h>

#include <fstream>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

constexpr const char* kPc = "PC-0001";
constexpr const char* kPhoneReconnect = "휴대폰 네트워크가 바뀌어 다시 연결하는 중...";

// The UI map's name of a chat bubble (the viewer's chat window writes it so).
std::string bubble_name(const std::string& text, bool own) {
  return "chat bubble " + std::string(own ? "own" : "customer") + " " +
         std::to_string(text.size()) + " bytes " + fnv1a_hex(text);
}

// Every chat line the agent logged from the viewer, in order.
std::vector<std::string> chat_lines_received(const std::string& log) {
  constexpr std::string_view kMark = "chat line from the viewer: ";
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (auto at = line.find(kMark); at != std::string::npos) {
      out.push_back(line.substr(at + kMark.size()));
    }
  }
  return out;
}

// Whether `text` is well-formed UTF-8 in its whole length (a cut inside a character is not).
bool whole_characters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80    ? 1
                            : lead >= 0xF0 ? 4
                            : lead >= 0xE0 ? 3
                            : lead >= 0xC0 ? 2
                                           : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// A support session with a customer's PC: the session that has the chat.
class EdgesChat : public ViewerE2e {
 protected:
  EdgesChat() { testnet_args_ = {"--support-agent", "pc", "--support-delay-ms", "500"}; }
};

// 2,000 characters pasted into the chat box and sent with Enter: the box holds what one message
// carries (1,200 bytes, whole characters), says it is full, and the bubble shows exactly the
// text the agent receives. ASCII and Korean (three bytes a syllable).
TEST_F(EdgesChat, ATextLongerThanOneMessageIsSentAsTheBubbleShowsIt) {
  start_viewer();
  sign_in(1);
  auto slot = console_slot(1);
  ASSERT_TRUE(slot) << testnet_->log();
  click(window_, *slot);
  ASSERT_TRUE(testnet_->wait_for(R"(agent pc-\S+: session \S+ ready)", 60s)) << testnet_->log();
  ASSERT_TRUE(open_chat());  // the box takes the keyboard as the chat opens

  std::string ascii;
  for (int i = 0; ascii.size() < 2000; ++i) ascii += "chat-" + std::to_string(i) + " ";
  ascii.resize(2000);
  std::string korean;
  const char* syllables[] = {"가", "나", "다", "라", "마", "바", "사", "아"};
  for (int i = 0; i < 2000; ++i) korean += syllables[i % 8];
  struct Case {
    const char* what;
    const std::string& pasted;
  };
  const Case cases[] = {{"ASCII", ascii}, {"Korean", korean}};
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string clip_seen = "clip text received len=" + std::to_string(c.pasted.size());
    const int clips_before = count_lines(testnet_->log(), clip_seen);
    set_clipboard(c.pasted);
    // The viewer's clipboard thread reads a new clipboard at once for the customer's side; the
    // paste asks xclip after it has answered that read, not at the same moment.
    ASSERT_TRUE(testnet_->wait_for(clip_seen, 20s, clips_before + 1)) << testnet_->log();
    // The box keeps the keyboard from its opening and after each send.
    ASSERT_TRUE(viewer_->wait_focus("채팅 입력", 10s))
        << "the chat box does not have the keys: '" << viewer_->focused() << "'";
    key("ctrl+v");
    // One paste: the box shows it is full before anything is sent.
    EXPECT_TRUE(viewer_->wait_control("1200/1200바이트", 10s)) << "the paste did not fill the box";
    look(std::string("chat_full_") + c.what + ".png");
    key("Return");
    ++sent;
    ASSERT_TRUE(testnet_->wait_for("chat line from the viewer: ", 30s, sent)) << testnet_->log();
    const std::vector<std::string> lines = chat_lines_received(testnet_->log());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
    const std::string& received = lines.back();
    // One message's worth, whole characters: 1,200 letters or 400 syllables.
    EXPECT_EQ(received.size(), 1200u);
    EXPECT_TRUE(whole_characters(received));
    EXPECT_EQ(received, c.pasted.substr(0, received.size()));
    // The operator's bubble is that very text.
    EXPECT_TRUE(viewer_->wait_control(bubble_name(received, true), 20s))
        << "the bubble does not show the " << received.size() << " bytes received";
    EXPECT_TRUE(viewer_->wait_control_gone("1200/1200바이트", 20s));
  }
}

// What a start without a display left behind.
struct NoDisplayRun {
  std::string stderr_text;
  std::optional<int> status;  // the exit status; nothing: still running after 2 s, or a signal
  Clock::duration took{};
  std::vector<std::string> written;  // everything under the home afterwards
};

// A display number no X server on this machine serves: no socket, no lock file.
std::string unserved_display() {
  for (int n = 5000 + ::getpid() % 1000;; ++n) {
    const std::string number = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) {
      return ":" + number;
    }
  }
}

// Starts the viewer with a home of its own where none of the folders it may write to exists
// yet, DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset but for `env`, and waits up to 2 s for
// its end.
NoDisplayRun run_without_display(const fs::path& home, const std::vector<std::string>& env_set) {
  fs::create_directories(home);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
        v.starts_with("SDL_VIDEODRIVER=") || v.starts_with("HOME=") || v.starts_with("XDG_") ||
        v.starts_with("TMPDIR=") || v.starts_with("QUONVEL_")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("TMPDIR=" + home.string());
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    env.push_back(std::string(var) + "=" + (home / var).string());
  }
  env.insert(env.end(), env_set.begin(), env_set.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = QUONVEL_VIEWER_EXE;
  char* argv[] = {exe.data(), nullptr};
  NoDisplayRun out;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto started = Clock::now();
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    return out;
  }

  // Its stderr until it closes (the program ended) or 2 s have passed.
  for (char buf[4096];;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(started + 2s - Clock::now());
    pollfd p{err[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    out.stderr_text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  pid_t done = ::waitpid(pid, &status, WNOHANG);
  for (auto until = started + 2s; done == 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);  // the pipe closed just before the process is reaped
    done = ::waitpid(pid, &status, WNOHANG);
  }
  out.took = Clock::now() - started;
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  } else if (done == pid && WIFEXITED(status)) {
    out.status = WEXITSTATUS(status);
  }
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    out.written.push_back(e.path().string());
  }
  return out;
}

// The viewer started where there is no display to show its window on, each way a person meets
// (SDL's driver asked for by name, DISPLAY unset, a DISPLAY no server serves, a Wayland display
// alone), with a home of its own: it says so on stderr, naming what is missing, and ends with
// status 1 at once, before it has written anything under that home.
TEST(EdgesStart, WithoutADisplayItSaysSoAndEndsWritingNothing) {
  const fs::path root = make_temp_root("quonvel_edges_nodisplay");
  ASSERT_FALSE(root.empty());
  const std::string nowhere = unserved_display();
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string says;
  };
  const Case cases[] = {
      {"x11 asked for, no DISPLAY",
       {"SDL_VIDEODRIVER=x11"},
       "no display: DISPLAY is not set (nor WAYLAND_DISPLAY) with SDL_VIDEODRIVER=\"x11\""},
      {"x11 asked for, DISPLAY unserved",
       {"SDL_VIDEODRIVER=x11", "DISPLAY=" + nowhere},
       "cannot open the X display \"" + nowhere + "\" (DISPLAY) with SDL_VIDEODRIVER=\"x11\""},
      {"DISPLAY unset", {}, "no display: DISPLAY is not set (nor WAYLAND_DISPLAY)."},
      {"DISPLAY unserved",
       {"DISPLAY=" + nowhere},
       "cannot open the X display \"" + nowhere + "\" (DISPLAY)."},
      {"Wayland display alone",
       {"WAYLAND_DISPLAY=quonvel-no-such-wayland"},
       "DISPLAY is not set, and the Wayland display \"quonvel-no-such-wayland\" "
       "(WAYLAND_DISPLAY) gives no window."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoDisplayRun run = run_without_display(root / ("home" + std::to_string(++n)), c.env);
    EXPECT_EQ(run.status, 1) << "stderr:\n" << run.stderr_text;
    EXPECT_LE(run.took, 2s);
    EXPECT_NE(run.stderr_text.find("quonvel-viewer: "), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(c.says), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("set DISPLAY (for example DISPLAY=:0)"), std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("SDL: "), std::string::npos) << run.stderr_text;
    EXPECT_TRUE(run.written.empty())
        << "written under the home: " << ::testing::PrintToString(run.written);
  }
  fs::remove_all(root);
}

// A session with the registered PC of the service's demo account.
class EdgesPc : public ViewerE2e {
 protected:
  fs::path served() const { return testnet_->state_dir() / "agent-files"; }
  fs::path home() const { return root_ / "viewer"; }

  void say(const std::string& text) {
    ASSERT_TRUE(testnet_->send_line(std::string("say ") + kPc + " " + text));
  }

  void open_session() {
    start_viewer();
    sign_in(1);
    if (HasFatalFailure()) return;
    ASSERT_GT(connect_first_pc(1).w, 0);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // The name of the local pane's count line, when the map shows one ending with `suffix`.
  std::optional<std::string> local_count(const std::string& suffix, std::chrono::seconds limit) {
    for (auto until = Clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
      for (const auto& [name, r] : viewer_->ui_map()) {
        if (name.ends_with(suffix + " [내 PC]")) return name;
      }
      if (Clock::now() >= until) return std::nullopt;
    }
  }
};

// A download into the folder the local pane shows: its row appears there without the refresh
// button, and the row chosen before stays chosen.
TEST_F(EdgesPc, ADownloadAppearsInTheLocalPaneWithoutARefresh) {
  const std::string content(100'000, 'r');  // seven chunks
  fs::create_directories(served());
  std::ofstream(served() / "report.bin", std::ios::binary) << content;
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click_then_wait("파일 전송", "C: [고객 PC]")) << testnet_->log();
  // The local pane lists the viewer's home, where downloads go.
  ASSERT_TRUE(viewer_->wait_control("viewer_output.txt [내 PC]", 30s));
  EXPECT_FALSE(viewer_->ui_map().contains("report.bin [내 PC]"));
  ASSERT_TRUE(click_control("viewer_output.txt [내 PC]"));
  ASSERT_TRUE(local_count("· 1개 선택됨", 30s));

  ASSERT_TRUE(click_control("C: [고객 PC]"));
  ASSERT_TRUE(click_control("report.bin [고객 PC]"));
  ASSERT_TRUE(click_control("받기 [파일 전송]"));
  ASSERT_TRUE(viewer_->wait_control_starting("다운로드 완료: ", 60s)) << testnet_->log();
  std::error_code ec;
  EXPECT_EQ(fs::file_size(home() / "report.bin", ec), content.size()) << ec.message();
  EXPECT_TRUE(viewer_->wait_control("report.bin [내 PC]", 10s))
      << "the local pane still shows the listing from before the download";
  EXPECT_TRUE(local_count("· 1개 선택됨", 10s));
  look("download_listed.png");
}

// The registered PC's agent goes away mid-session without a word: while the viewer reaches it
// again, the waiting panel says it is connecting, never that a phone's network changed.
TEST_F(EdgesPc, APcThatDropsOutIsReachedAgainWithoutThePhoneText) {
  open_session();
  if (HasFatalFailure()) return;
  MapWatch watch(*viewer_);
  say("!testnet drop 600000");
  // 15 s of silence end the session; the reconnection starts then.
  ASSERT_TRUE(watch.seen("서버에 연결 중...", 60000ms)) << testnet_->log();
  look("pc_reconnecting.png");
  // Nor later in the reconnection: its attempts come every 3 s, so this watches over the
  // first two of them.
  EXPECT_FALSE(watch.seen(kPhoneReconnect, 6000ms));
}

}  // namespace
}  // namespace quonvel::e2e
