// The real program's road: sign-in, a session with picture and input, its ends.

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// Sessions with a customer (the channel card): the chat is theirs.
class ViewerE2eSupport : public ViewerE2e {
 protected:
  ViewerE2eSupport() { testnet_args_ = {"--support-agent", "pc"}; }

  // The open chat window's message list: below its title bar, above the send row.
  Rect chat_messages_area() const {
    auto close = viewer_->wait_control("닫기 [고객 채팅]", 10s);
    auto box = viewer_->wait_control("채팅 입력", 10s);
    if (!close || !box) return {};
    const int left = box->x - 12, top = close->y + close->h + 4;
    return {left, top, close->x + close->w - left, box->y - 4 - top};
  }
};

// The pixels of the customer's chat bubbles' colour; none when the screenshot failed.
std::optional<std::size_t> customer_bubble_pixels(const std::string& rgb) {
  return count_pixels(rgb, [](int r, int g, int b) { return r == 35 && g == 39 && b == 45; });
}

// Sign-in with the e-mail code, the PC row, the session's picture and input, the customer's
// end back to the sign-in card, a second session ended through the end dialog, and nothing
// written outside the homes.
TEST_F(ViewerE2e, SignInSessionInputEndsByCustomerAndByOperator) {
  start_viewer();
  sign_in(1);
  Rect video = connect_first_pc(1);
  ASSERT_GT(video.w, 0);

  // The picture moves and shows the pattern.
  EXPECT_TRUE(eventually([&] { return picture_moves(window_, video); }, 20s));

  // Pointer and key reach the agent: a move to about the middle of the picture, its click, a key.
  LogCursor log = log_mark();
  click(window_, video);
  key("a");
  EXPECT_TRUE(
      log.wait_for(R"(input MouseMove x=0\.(4[5-9]|5[0-4])\d* y=0\.(4[5-9]|5[0-4])\d*)", 20s))
      << testnet_->log();
  EXPECT_TRUE(log.wait_for(R"(input MouseDown button=0)", 20s));
  EXPECT_TRUE(log.wait_for(R"(input MouseUp button=0)", 20s));
  EXPECT_TRUE(log.wait_for(R"(input KeyDown vk=0x41)", 20s)) << testnet_->log();
  EXPECT_TRUE(log.wait_for(R"(input KeyUp vk=0x41)", 20s));

  // The customer ends the session: the login card with its message.
  log = log_mark();
  ASSERT_TRUE(testnet_->send_line("end PC-0001"));
  EXPECT_TRUE(log.wait_for(R"(agent PC-0001: session end \(command\))", 20s));
  std::string connect_log;
  eventually(
      [&] {
        connect_log = read_file(viewer_->runtime_file("quonvel_viewer_connect.txt"));
        return connect_log == "정상 종료: 고객이 원격을 종료(SessionEnd)";
      },
      30s);
  EXPECT_EQ(connect_log, "정상 종료: 고객이 원격을 종료(SessionEnd)");
  EXPECT_TRUE(viewer_->wait_control("아이디", 30s));

  // A second session, ended by the operator through the end dialog: the program exits.
  sign_in(2);
  ASSERT_GT(connect_first_pc(2).w, 0);
  run({"xdotool", "mousemove", "--window", window_, std::to_string(video.cx()), "5"});
  auto end_button = viewer_->wait_control("qv_end", 30s);
  ASSERT_TRUE(end_button);
  click(window_, *end_button);
  auto confirm = viewer_->wait_control("##qv_end_ok", 30s);
  ASSERT_TRUE(confirm);
  log = log_mark();
  click(window_, *confirm);
  EXPECT_TRUE(log.wait_for(R"(agent PC-0001: control SessionEnd)", 30s)) << testnet_->log();
  EXPECT_TRUE(log.wait_for(R"(agent PC-0001: session end \(viewer SessionEnd\))", 30s));
  EXPECT_EQ(viewer_->exit_within(30s), 0);

  // Nothing outside the two homes: no file of the real home's places is new or changed since
  // the start (the viewer and the service are pointed at homes of their own).
  for (const fs::path& path : written_between(before_, file_stamps(real_home_places()))) {
    ADD_FAILURE() << "written outside the homes: " << path;
  }
}

// The check of the real home looks at what the viewer could write there, whatever else the home's
// other programs write meanwhile (a build's compiler cache, a Go build cache, a desktop's
// settings and recent files): those pass, and every file of the viewer's own places, new or
// changed, is reported.
TEST(RealHomeCheck, ReportsTheViewersFilesAndNoneOfOtherPrograms) {
  const fs::path home = make_temp_root("quonvel_real_home");
  ASSERT_FALSE(home.empty());
  const char* old_home = std::getenv("HOME");
  const std::string kept = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  auto write = [&](const char* below, const std::string& text) {
    fs::create_directories((home / below).parent_path());
    std::ofstream(home / below) << text;
    return home / below;
  };
  write(".cache/quonvel/font_atlas.bin", "atlas");
  write(".config/quonvel/viewer.cfg", "kept");
  write(".cache/go-build/00/old-d", "old");
  const auto before = file_stamps(real_home_places());

  std::set<fs::path> ours;
  for (const char* below :
       {".config/quonvel/display.cfg", ".local/state/quonvel/trace.log",
        ".cache/mesa_shader_cache/0a/1b2c", ".cache/mesa_shader_cache_db/part0/mesa_cache.db",
        ".cache/fontconfig/0123-le64.cache-8", "Pictures/quonvel/shot.png"}) {
    ours.insert(write(below, "new"));
  }
  ours.insert(write(".cache/quonvel/font_atlas.bin", "a rebaked atlas"));
  for (const char* below :
       {".cache/go-build/00/old-d", ".cache/go-build/1f/new-d", ".cache/ccache/3/ab.result",
        ".cache/pip/http/x", ".config/someapp/settings.ini", ".local/share/recently-used.xbel",
        ".local/state/wireplumber/stream", "Documents/notes.txt"}) {
    write(below, "another program's");
  }
  const auto written = written_between(before, file_stamps(real_home_places()));

  if (old_home) {
    ::setenv("HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EXPECT_EQ(std::set<fs::path>(written.begin(), written.end()), ours);
  fs::remove_all(home);
}

// The road a user takes, every control found through the map: sign in, rename a PC through
// its menu and dialog and see the new name listed, connect, open the file manager, list the
// agent's folder, send one file (the file on the agent's side and in its listing), chat both
// ways, end from the end dialog.
TEST_F(ViewerE2eSupport, TheRoadAUserTakes) {
  const std::string content = "road file " + std::string(4000, 'x');
  {
    fs::create_directories(root_ / "viewer");
    std::ofstream(root_ / "viewer" / "road.txt") << content;  // in the viewer's home
  }
  start_viewer();
  sign_in(1);

  // Rename "회의실 PC" through its menu.
  auto other = viewer_->wait_control("회의실 PC", 60s);
  ASSERT_TRUE(other) << testnet_->log();
  run({"xdotool", "mousemove", "--window", window_, std::to_string(other->cx()),
       std::to_string(other->cy()), "click", "3"});
  ASSERT_TRUE(click_then_wait("이름 바꾸기…", "이 PC의 새 이름을 입력하세요", 10s));
  fill("이 PC의 새 이름을 입력하세요", "Meeting PC");
  ASSERT_TRUE(click_control("확인 [이름 바꾸기]", 5s));
  EXPECT_TRUE(viewer_->wait_control("Meeting PC", 30s)) << "the new name is not listed";

  // A customer's session on channel 1 (its chat is the customer's).
  ASSERT_GT(connect_support(1).w, 0);

  // The file manager: the agent's drive listed, the file from the viewer's home sent there.
  ASSERT_TRUE(click_then_wait("파일 전송", "C: [고객 PC]")) << testnet_->log();
  ASSERT_TRUE(click_then_wait("C: [고객 PC]", "Users [고객 PC]"))
      << "the agent's folder is not listed";
  ASSERT_TRUE(click_control("road.txt [내 PC]")) << "the viewer's home is not listed";
  // The send is judged by what lasts: the file whole on the agent's side and in its listing. The
  // status line's "전송 시작: 1개 파일" shows only until the upload's first report replaces it,
  // one pass or a few, and a look at the map can fall between two of them.
  ASSERT_TRUE(click_control("보내기 [파일 전송]", 5s));
  const fs::path sent = testnet_->state_dir() / "agent-files" / "road.txt";
  EXPECT_TRUE(eventually([&] { return read_file(sent) == content; }, 30s))
      << "the file did not reach the agent";
  EXPECT_TRUE(viewer_->wait_control("road.txt [고객 PC]", 30s));
  ASSERT_TRUE(click_control("닫기 [파일 전송]", 5s));

  // Chat both ways: the operator's line reaches the agent, whose answer comes back: the viewer
  // takes it in (acknowledges it) and shows it as the customer's bubble.
  ASSERT_TRUE(open_chat());
  const Rect messages = chat_messages_area();
  ASSERT_GT(messages.w, 0);
  const std::optional<std::size_t> before = customer_bubble_pixels(screenshot(window_, messages));
  ASSERT_TRUE(before);
  const LogCursor log = log_mark();
  type("hello agent");
  ASSERT_TRUE(click_control("보내기 [고객 채팅]", 5s));
  EXPECT_TRUE(log.wait_for(R"(agent pc-\S+: chat line from the viewer: hello agent)", 30s))
      << "the operator's line did not reach the agent\n"
      << testnet_->log();
  EXPECT_TRUE(log.wait_for(R"(agent pc-\S+: the viewer took chat line 1\b)", 30s))
      << "the agent's answer did not reach the viewer\n"
      << testnet_->log();
  // A bubble of one line, about 150 x 30 pixels, in the customer's colour.
  const std::optional<std::size_t> after =
      wait_for_pixels(window_, messages, customer_bubble_pixels, *before + 1500, 10s);
  ASSERT_TRUE(after);
  EXPECT_GE(*after, *before + 1500) << "the answer is not shown";

  // The end dialog ends the session and the program.
  ASSERT_TRUE(click_then_wait("연결 종료", "##qv_end_ok"));
  ASSERT_TRUE(click_control("##qv_end_ok"));
  ASSERT_TRUE(log.wait_for(R"(agent pc-\S+: session end \(viewer SessionEnd\))", 30s))
      << testnet_->log();
  EXPECT_EQ(viewer_->exit_within(30s), 0);
}

// The font atlas: a start with an empty cache folder bakes it and keeps it there; a start that
// finds it there (here the copy the other tests' homes are given) reads it instead of baking.
TEST_F(ViewerE2e, AnEmptyCacheBakesTheFontsAndAKeptAtlasIsReadInstead) {
  start_viewer({}, FontAtlas::Fresh);
  const std::string first = viewer_->output();
  EXPECT_NE(first.find(" baked in "), std::string::npos) << first;
  EXPECT_EQ(first.find(" cached in "), std::string::npos) << first;
  const fs::path atlas = home_font_atlas(root_ / "viewer");
  ASSERT_TRUE(fs::exists(atlas)) << "no atlas kept in the cache folder";
  ASSERT_EQ(::kill(viewer_->pid(), SIGTERM), 0);
  ASSERT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();

  fs::remove(atlas);
  start_viewer();
  const std::string second = viewer_->output();
  EXPECT_NE(second.find(" cached in "), std::string::npos) << second;
  EXPECT_EQ(second.find(" baked in "), std::string::npos) << second;
}

// The first UI map the program writes, read as soon as it is whole, has its controls where the
// shown window has them: the title bar's close button ends at the window's right edge.
TEST_F(ViewerE2e, TheFirstUiMapIsLaidOutAtTheShownWindowSize) {
  launch_viewer();
  std::string first;
  for (auto until = Clock::now() + 60s; first.empty() && Clock::now() < until;) {
    // The file is rewritten in place: a read may find it empty or cut short. The video line
    // ends a whole map.
    const std::string text = read_file(viewer_->ui_map_file());
    const auto last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const std::string_view tail =
        std::string_view(text).substr(last == std::string::npos ? 0 : last + 1);
    if (text.ends_with('\n') && tail.starts_with("video_rect\t")) first = text;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(first.empty()) << "no UI map\n" << viewer_->output();
  window_ = viewer_window();
  ASSERT_FALSE(window_.empty()) << viewer_->output();
  const auto [width, height] = window_size(window_);
  // The test screen is 1600 x 1000: the window shows at 0.8 of it.
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  const auto map = parse_ui_map(first);
  const auto close = map.find("##win_close");
  ASSERT_NE(close, map.end()) << first;
  const int right = close->second.x + close->second.w;
  EXPECT_LE(right, width) << first;
  EXPECT_GT(right, width - 40) << first;
}

// The code with a blank, a letter and a dash typed between its digits, as people type it.
std::string with_separators(const std::string& code) {
  return code.substr(0, 2) + " " + code.substr(2, 1) + "a" + code.substr(3, 1) + "-" +
         code.substr(4);
}

// How the operator enters the e-mail code: typed with a blank, a letter and a dash among the
// digits ("12 3a4-56"), or pasted from the clipboard with a trailing blank ("123456 ").
enum class CodeEntry { Typed, Pasted };

class ViewerE2eCode : public ViewerE2e, public ::testing::WithParamInterface<CodeEntry> {
 protected:
  // Enters `code` into the field that has the keyboard, the chosen way, then Enter.
  void enter(const std::string& code) {
    if (GetParam() == CodeEntry::Typed) {
      type(with_separators(code));
    } else {
      set_clipboard(code + " ");
      key("ctrl+v");
    }
    key("Return");
  }
};

// The e-mail code card, driven with the pointer resting on its field throughout: the code
// entered either way is cleaned while the field keeps the keyboard, and Enter sends it; a check
// the service answers with a new code request ends "인증 중..." and shows the field again; the
// new code entered the same way signs in.
TEST_P(ViewerE2eCode, FieldKeepsTheKeyboardAndACodeRequestEndsTheBusyCard) {
  start_viewer();
  constexpr const char* kCode = R"(e-mail code for demo@quonvel\.test: (\d{6}))";
  enter_credentials();
  auto code = testnet_->wait_for(kCode, 30s);
  ASSERT_TRUE(code) << testnet_->log();
  ASSERT_TRUE(viewer_->wait_control("인증 코드", 30s));
  // The service asks for another code at the first check (a code mailed again).
  ASSERT_TRUE(testnet_->send_line("code-again demo@quonvel.test"));
  ASSERT_TRUE(testnet_->wait_for("command: code-again demo@quonvel.test", 10s));
  ASSERT_TRUE(focus_field("인증 코드"));
  const auto rest = pointer_location();
  std::optional<std::string> again;
  {
    MapWatch watch(*viewer_);
    const LogCursor log = log_mark();
    enter(*code);
    again = log.wait_for(kCode, 30s);
    ASSERT_TRUE(again) << "the code was not sent\n" << testnet_->log();
    EXPECT_TRUE(watch.went_away("인증 코드", 5000ms)) << "the card never showed it was busy";
  }
  EXPECT_EQ(pointer_location(), rest);

  // Back from "인증 중...": the field again, empty, for the new code.
  ASSERT_TRUE(focus_field("인증 코드")) << "the card stayed busy";
  enter(*again);
  EXPECT_TRUE(testnet_->wait_for(R"(demo@quonvel\.test passed the e-mail code check)", 30s))
      << testnet_->log();
  EXPECT_TRUE(viewer_->wait_control("사무실 PC", 60s)) << "the console did not open";
  EXPECT_EQ(pointer_location(), rest);
}

INSTANTIATE_TEST_SUITE_P(Entries, ViewerE2eCode,
                         ::testing::Values(CodeEntry::Typed, CodeEntry::Pasted),
                         [](const auto& info) {
                           return info.param == CodeEntry::Typed ? "Typed" : "Pasted";
                         });

// A click sent as one quick press and release (xdotool's click, the pointer already there) on a
// PC row starts the connection; before it, another row's menu opened with the right button
// and closed with Escape leaves that one click to the row.
TEST_F(ViewerE2e, QuickClickAfterAMenuClosedWithEscapeStartsTheConnection) {
  start_viewer();
  sign_in(1);
  auto other = viewer_->wait_control("회의실 PC", 60s);
  auto row = viewer_->wait_control("사무실 PC", 5s);
  ASSERT_TRUE(other && row) << testnet_->log();
  run({"xdotool", "mousemove", "--window", window_, std::to_string(other->cx()),
       std::to_string(other->cy()), "click", "3"});
  ASSERT_TRUE(viewer_->wait_control("이름 바꾸기…", 10s)) << "no menu";
  key("Escape");
  EXPECT_TRUE(viewer_->wait_control_gone("이름 바꾸기…", 10s)) << "Escape left the menu open";
  // The pointer comes to rest on the row first: the program has drawn the row under it (its
  // hover colour) before the click comes, with no move of its own.
  const std::string plain = screenshot(window_, *row);
  hover(window_, *row);
  EXPECT_TRUE(eventually([&] { return screenshot(window_, *row) != plain; }, 10s))
      << "the row never showed the pointer on it";
  const LogCursor log = log_mark();
  run({"xdotool", "click", "1"});
  EXPECT_TRUE(log.wait_for(R"(agent PC-0001: session \S+ ready on path (PUNCH|LOCAL))", 60s))
      << testnet_->log();
  EXPECT_TRUE(viewer_->wait_control("qv_end", 60s));
}

// The pixels that stand out of the dark fields and windows (a text's strokes); none when the
// screenshot failed.
std::optional<std::size_t> lit_pixels(const std::string& rgb) {
  return count_pixels(rgb, [](int r, int g, int b) { return r > 90 && g > 90 && b > 90; });
}

// Whether the window manager lists the window (decimal id) among the windows it manages.
bool managed(const std::string& window) {
  std::istringstream lines(run({"wmctrl", "-l"}).out);
  for (std::string line; std::getline(lines, line);) {
    if (std::stoul(line.substr(0, line.find(' ')), nullptr, 16) == std::stoul(window)) return true;
  }
  return false;
}

// Whether the window (decimal id) is gone from the display by `deadline`.
bool gone_by(const std::string& window, Clock::time_point deadline) {
  return eventually(
      [&] {
        std::istringstream lines(run({"xdotool", "search", "--name", "Quonvel"}).out);
        bool listed = false;
        for (std::string line; std::getline(lines, line);) listed = listed || line == window;
        return !listed;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// With the chat box holding the keyboard, each request to close - the window manager's close,
// SIGTERM, and SIGINT (Ctrl+C where the program was started) - ends the program within 2 s with
// status 0, and its window leaves the screen within those 2 s too, before the system has taken
// back the process's memory. The program's output goes with a wrong status: an error on the way
// out (a sanitizer report, an X error) is told there.
TEST_F(ViewerE2eSupport, CloseRequestsEndTheProgramWhileTheChatBoxHasTheKeyboard) {
  BackgroundProcess wm({"openbox"});
  ASSERT_TRUE(wm.started());
  // A window the manager has not taken in hand gets no close request from it: wait until it runs.
  ASSERT_TRUE(eventually(
      [] {
        return run({"wmctrl", "-m"}).status == 0;
      },
      30s))
      << "the window manager did not start";
  struct Request {
    const char* name;
    std::function<void()> send;
  };
  const Request requests[] = {
      {"the window manager's close",
       [this] {
         ASSERT_TRUE(eventually([this] { return managed(window_); }, 30s))
             << "the window manager never listed the viewer's window";
         char id[32];
         std::snprintf(id, sizeof id, "0x%lx", std::stoul(window_));
         ASSERT_EQ(run({"wmctrl", "-i", "-c", id}).status, 0);
       }},
      {"SIGTERM", [this] { ASSERT_EQ(::kill(viewer_->pid(), SIGTERM), 0); }},
      {"SIGINT", [this] { ASSERT_EQ(::kill(viewer_->pid(), SIGINT), 0); }},
  };
  // Each on a channel of its own: a channel stays taken until the service sees the viewer's
  // silence.
  int channel = 0;
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    ++channel;
    start_viewer();
    sign_in(channel);
    ASSERT_GT(connect_support(channel).w, 0);
    // The chat box holds the keyboard and shows what is typed into it.
    const auto box = open_chat();
    ASSERT_TRUE(box);
    const std::optional<std::size_t> empty = lit_pixels(screenshot(window_, *box));
    ASSERT_TRUE(empty);
    type("hello");
    const std::optional<std::size_t> typed =
        wait_for_pixels(window_, *box, lit_pixels, *empty + 60, 10s);
    ASSERT_TRUE(typed);
    ASSERT_GE(*typed, *empty + 60) << "the chat box did not take the keys";
    ASSERT_EQ(viewer_->focused(), "채팅 입력");
    const auto sent = Clock::now();
    request.send();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(viewer_->stopped_within(2s)) << request.name << " was dropped";
    EXPECT_TRUE(gone_by(window_, sent + 2s)) << "the window stayed on screen";
    EXPECT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();
  }
}

}  // namespace
}  // namespace quonvel::e2e
