// The keyboard and the sign-in card's controls in the real quonvel-viewer: Tab round the card's
// stops and back, a check box's label, and Ctrl+V typed on the remote picture, which waits only
// while files copied on this desktop are on offer. The customer's PC is played through the
// service's "say" command; what it received is read from the service's log.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>

#include "platform/testing/xclip.h"
#include "viewer_driver.h"
#include "viewer_test_data.h"

namespace quonvel::e2e {
namespace {

// How soon a key typed once a held paste has ended must reach the PC. The speed itself (tens of
// milliseconds) is bench/slow_link_bench's figure; here the bound must hold on a loaded 2-core
// machine, where the sanitizer build, X and the service take turns (1 s failed at a fresh 2-core
// run: the keys came just after it), and still fails a key that waits for what it should not:
// the push's one acknowledgement a second, or the held paste's 5 s limit.
constexpr auto kKeyAfterPaste = 3s;

// The near-white pixels in the window's part `r`; none when the screenshot failed. Over the dark
// card only a few things are drawn that light: a focus ring, and a check box's tick (its square
// is dark, and a lighter grey while the pointer is on it).
std::optional<std::size_t> white_pixels(const std::string& window, const Rect& r) {
  return count_pixels(screenshot(window, r),
                      [](int red, int g, int b) { return red > 150 && g > 150 && b > 150; });
}

class ViewerKeyboard : public ViewerE2e {
 protected:
  void save_shot(const std::string& name) { look("shots/" + name); }
};

// Tab goes identifier → password → sign-in button (the white ring) → identifier and round again;
// Shift+Tab goes back. Typing after coming round lands in the identifier, and Return on the
// ringed button signs in once with what was typed.
TEST_F(ViewerKeyboard, TabGoesRoundTheSignInCardAndShiftTabBack) {
  start_viewer();
  auto id = viewer_->wait_control("아이디", 60s);
  auto password = viewer_->wait_control("비밀번호", 5s);
  auto button = viewer_->wait_control("원격접속 시작", 5s);
  ASSERT_TRUE(id && password && button) << viewer_->output();
  ASSERT_TRUE(focus_field("아이디"));
  type("demo@");
  key("Tab");
  type("demo-password");
  save_shot("1_password.png");
  EXPECT_TRUE(wait_focus_ring(window_, *button, false));
  key("Tab");
  EXPECT_TRUE(wait_focus_ring(window_, *button, true));
  save_shot("2_button.png");
  type("xyz");  // a button takes no typing
  key("Tab");
  EXPECT_TRUE(wait_focus_ring(window_, *button, false));
  type("quonvel");
  save_shot("3_identifier.png");
  key("Tab");
  key("Tab");
  EXPECT_TRUE(wait_focus_ring(window_, *button, true));
  key("Tab");
  type(".test");
  // Back: from the identifier to the button, then the password and the identifier again.
  key("shift+Tab");
  EXPECT_TRUE(wait_focus_ring(window_, *button, true));
  save_shot("4_back_to_button.png");
  key("shift+Tab");
  EXPECT_TRUE(wait_focus_ring(window_, *button, false));
  key("shift+Tab");
  key("shift+Tab");
  EXPECT_TRUE(wait_focus_ring(window_, *button, true));
  EXPECT_FALSE(testnet_->wait_for("e-mail code for", 1s)) << "signed in before Return";
  key("Return");
  // Signed in with "demo@quonvel.test" and the password typed first: the code is mailed, once.
  // A second sign-in request would have asked for a code again before the code entered next is
  // checked (the requests go out in order), and that code would then be stale.
  const auto code = testnet_->wait_for(R"(e-mail code for demo@quonvel\.test: (\d{6}))", 30s);
  ASSERT_TRUE(code) << testnet_->log();
  fill("인증 코드", *code);
  key("Return");
  EXPECT_TRUE(testnet_->wait_for(R"(demo@quonvel\.test passed the e-mail code check)", 30s))
      << testnet_->log();
  EXPECT_EQ(count_lines(testnet_->log(), "e-mail code for"), 1) << testnet_->log();
}

// A click on the label "아이디 저장" (its right end, away from the box) ticks the box: after
// signing in, the identifier is remembered in the settings file. The test waits for the tick
// itself: any other change of the square's pixels is no sign that the click was taken.
TEST_F(ViewerKeyboard, AClickOnTheCheckBoxLabelTogglesIt) {
  start_viewer();
  auto remember = viewer_->wait_control("아이디 저장", 60s);
  ASSERT_TRUE(remember) << viewer_->output();
  // The entry spans the box and its label: the box is its left square (at most as wide as the
  // entry is high), the label the rest.
  ASSERT_GT(remember->w, remember->h * 2);
  const Rect box{remember->x, remember->y, remember->h, remember->h};
  const Rect label{remember->x + remember->w - 12, remember->y, 0, remember->h};
  // A tick lights about a hundred pixels of the square; an empty one none.
  auto ticked = [&]() -> std::optional<bool> {
    const auto white = white_pixels(window_, box);
    if (!white) return std::nullopt;
    return *white > static_cast<std::size_t>(box.w);
  };
  ASSERT_EQ(ticked(), false) << "the box was ticked before the click";
  click(window_, label);
  const bool tick_seen = eventually([&] { return ticked() != false; }, 10s) && ticked() == true;
  save_shot("label_clicked.png");
  ASSERT_TRUE(tick_seen) << "no tick in the box within 10 s of the click on its label";
  // Counted once: still ticked a while (a screenshot's time, several passes) later.
  EXPECT_EQ(ticked(), true) << "the tick went away again";
  sign_in(1);
  if (HasFatalFailure()) return;
  std::string cfg;
  eventually(
      [&] {
        for (const auto& [path, size] : file_sizes({root_ / "viewer"})) {
          if (path.filename() == "viewer.cfg") cfg = read_file(path);
        }
        return !cfg.empty();
      },
      5s);
  EXPECT_TRUE(cfg.starts_with("1\ndemo@quonvel.test")) << cfg;
}

// The key releases the program sends for every modifier when a layer that took the input closes
// (the clipboard transfer panel's among them).
const std::vector<std::string> kModifierReleases = {
    "KeyUp 0xa2", "KeyUp 0xa3", "KeyUp 0xa4", "KeyUp 0xa5", "KeyUp 0xa0", "KeyUp 0xa1",
    "KeyUp 0x5b", "KeyUp 0x5c", "KeyUp 0x10", "KeyUp 0x11", "KeyUp 0x12"};

// `keys`, and `keys` with the modifier releases put at each place from `from` on.
std::vector<std::vector<std::string>> with_modifier_releases_from(
    const std::vector<std::string>& keys, std::size_t from) {
  std::vector<std::vector<std::string>> out{keys};
  for (std::size_t at = from; at <= keys.size(); ++at) {
    std::vector<std::string> v(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(at));
    v.insert(v.end(), kModifierReleases.begin(), kModifierReleases.end());
    v.insert(v.end(), keys.begin() + static_cast<std::ptrdiff_t>(at), keys.end());
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whether, at the PC's first button press in `log_part`, every Ctrl it had been sent was let go.
bool no_ctrl_down_at_click(const std::string& log_part) {
  const auto click = log_part.find("input MouseDown");
  if (click == std::string::npos) return false;
  std::set<std::string> down;
  for (const std::string& event : keys_in(log_part.substr(0, click))) {
    const std::string vk = event.substr(event.find(' ') + 1);
    if (vk != "0xa2" && vk != "0xa3" && vk != "0x11") continue;
    if (event.starts_with("KeyDown")) {
      down.insert(vk);
    } else {
      down.erase(vk);
    }
  }
  return down.empty();
}

class ViewerPaste : public ViewerKeyboard {
 protected:
  // Every key event the PC logged after `log`'s mark up to the marker key B typed now (its press
  // and release end the list): whatever came before it, nothing cut off.
  std::vector<std::string> keys_up_to_marker(const LogCursor& log) {
    key("b");
    std::vector<std::string> keys;
    eventually(
        [&] {
          keys = keys_in(log.text());
          const auto up = std::find(keys.begin(), keys.end(), "KeyUp 0x42");
          if (up == keys.end()) return false;
          keys.erase(up + 1, keys.end());
          return true;
        },
        30s);
    return keys;
  }
  // Files copied here with xclip, seen offered by the PC; the offer's generation.
  std::string copy_local_file(const std::string& name, const std::string& text) {
    const fs::path outbox = root_ / "outbox";
    fs::create_directories(outbox);
    std::ofstream(outbox / name, std::ios::binary) << text;
    const fs::path list = root_ / "uri_list";
    std::ofstream(list, std::ios::binary | std::ios::trunc)
        << "file://" << (outbox / name).string() << "\r\n";
    EXPECT_TRUE(platform::testing::xclip_copy_file("text/uri-list", list));
    auto offered =
        testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=1 )", 30s);
    EXPECT_TRUE(offered) << testnet_->log();
    return offered.value_or("");
  }
  // The PC acknowledges the chunks of a set it takes one every `ms` milliseconds.
  void slow_acknowledgements(int ms) {
    say("!clip slow-ack " + std::to_string(ms));
    ASSERT_TRUE(
        testnet_->wait_for("agent PC-0001: clip slow-ack " + std::to_string(ms) + " ms", 20s))
        << testnet_->log();
  }
};

// The Ctrl+V table on the real program: with a text the customer copied on the clipboard the
// paste goes at once, ahead of the Return typed after it; with files copied on this desktop it
// waits until the customer's PC has them, then the PC gets Ctrl↓ V↓ V↑ Ctrl↑ and after it the
// keys typed meanwhile, in order.
TEST_F(ViewerPaste, CtrlVWaitsOnlyForFilesCopiedHere) {
  open_session();
  if (HasFatalFailure()) return;

  // The customer copies a text: it is on this display's clipboard.
  say("!clip text 원격 붙여넣기");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip text sent", 20s)) << testnet_->log();
  std::string pasted;
  for (int i = 0; i < 100 && pasted != "원격 붙여넣기"; ++i) {
    pasted = platform::testing::xclip_paste("UTF8_STRING").value_or("");
    if (pasted != "원격 붙여넣기") std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(pasted, "원격 붙여넣기");
  LogCursor log = log_mark();
  // Ctrl down, V tapped, Ctrl up, then Return.
  run({"xdotool", "keydown", "Control_L", "key", "v", "keyup", "Control_L", "key", "Return"});
  const std::vector<std::string> text_paste{"KeyDown 0xa2", "KeyDown 0x56", "KeyUp 0x56",
                                            "KeyUp 0xa2",   "KeyDown 0x0d", "KeyUp 0x0d",
                                            "KeyDown 0x42", "KeyUp 0x42"};
  ASSERT_TRUE(keys_arrive(log, {"KeyUp 0x0d"}, 30s)) << log.text();
  EXPECT_EQ(keys_up_to_marker(log), text_paste) << log.text();
  EXPECT_EQ(count_lines(log.text(), "clip files"), 0) << log.text();

  // Files copied in a file manager here: the paste waits for them.
  const std::string note = "붙여넣기 전에 도착\n";
  const std::optional<std::string> offered = copy_local_file("note.txt", note);
  ASSERT_FALSE(offered->empty());
  log = log_mark();
  // xdotool lets Ctrl go before V here, as many hands do.
  run({"xdotool", "key", "ctrl+v", "Return", "a"});
  // Left Ctrl goes at once; the V and everything after it wait for the files. Left Ctrl's
  // release goes when the program sees it (the PC has its press): the paste then types V under a
  // Ctrl of its own, and the held V's release does not follow on its own. (Had the files come
  // before the program saw Ctrl let go, the paste would type V alone under the left Ctrl.)
  // When the transfer panel showed meanwhile, its closing releases every modifier the operator
  // no longer holds: behind the paste, never between Ctrl and V.
  const std::vector<std::string> files_paste{
      "KeyDown 0xa2", "KeyUp 0xa2",   "KeyDown 0x11", "KeyDown 0x56", "KeyUp 0x56",
      "KeyUp 0x11",   "KeyDown 0x0d", "KeyUp 0x0d",   "KeyDown 0x41", "KeyUp 0x41"};
  const std::vector<std::string> files_paste_under_ctrl{
      "KeyDown 0xa2", "KeyDown 0x56", "KeyUp 0x56",   "KeyUp 0xa2",
      "KeyDown 0x0d", "KeyUp 0x0d",   "KeyDown 0x41", "KeyUp 0x41"};
  ASSERT_TRUE(keys_arrive(log, {"KeyUp 0x41"}, 30s)) << log.text();
  const std::vector<std::string> keys = keys_up_to_marker(log);
  // Every sequence allowed, each ending with the marker (typed once A had arrived).
  std::vector<std::vector<std::string>> allowed;
  for (const auto& [paste, burst_from] : {std::pair{files_paste, std::size_t{6}},
                                          std::pair{files_paste_under_ctrl, std::size_t{3}}}) {
    for (auto v : with_modifier_releases_from(paste, burst_from)) {
      v.insert(v.end(), {"KeyDown 0x42", "KeyUp 0x42"});
      allowed.push_back(std::move(v));
    }
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), keys), allowed.end())
      << ::testing::PrintToString(keys) << "\n"
      << log.text();
  // The files were on the PC before the paste reached it.
  const std::string after = log.text();
  const auto received = after.find("agent PC-0001: clip files received gen=" + *offered);
  const auto v_down = after.find("input KeyDown vk=0x56");
  ASSERT_NE(received, std::string::npos) << after;
  EXPECT_LT(received, v_down) << after;
  auto into = testnet_->wait_for("agent PC-0001: clip files received gen=" + *offered +
                                     R"( items=\d+ len=\d+ hash=[0-9a-f]+ into (.+))",
                                 5s);
  ASSERT_TRUE(into);
  EXPECT_EQ(read_file(testnet_->state_dir() / "agent-files" / *into / "note.txt"), note);
}

// The operator pastes files copied here into the remote screen, and the PC takes the pushed set
// very slowly (an acknowledgement a second): the transfer panel shows. "전송 취소" while the
// paste is held ends it: the PC gets Left Ctrl's release at once, then the A and Return typed
// after the cancel, in order and at once, and never the V; a click after it comes with
// no Ctrl down.
TEST_F(ViewerPaste, CancellingTheTransferOfAHeldPasteLetsTheKeysAndClicksGoAtOnce) {
  open_session();
  if (HasFatalFailure()) return;
  slow_acknowledgements(1000);
  if (HasFatalFailure()) return;
  const std::string gen = copy_local_file("held.bin", pattern_bytes(300'000, 0));
  ASSERT_FALSE(gen.empty());
  const LogCursor log = log_mark();
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip files begin gen=" + gen, 20s))
      << testnet_->log();
  ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
  save_shot("held_paste_panel.png");
  ASSERT_TRUE(click_control("전송 취소"));
  ASSERT_TRUE(viewer_->wait_control_gone("전송 취소", 10s)) << "the panel stayed";
  key("a");
  key("Return");
  // Left Ctrl's release went out with the cancel; the panel's closing released every modifier
  // before A was typed.
  std::vector<std::string> want{"KeyDown 0xa2", "KeyUp 0xa2"};
  want.insert(want.end(), kModifierReleases.begin(), kModifierReleases.end());
  want.insert(want.end(), {"KeyDown 0x41", "KeyUp 0x41", "KeyDown 0x0d", "KeyUp 0x0d"});
  EXPECT_TRUE(keys_arrive(log, {"KeyUp 0x0d"}, kKeyAfterPaste))
      << "the keys typed after the cancel came late\n"
      << log.text();
  save_shot("held_paste_cancelled.png");
  EXPECT_EQ(keys_up_to_marker(log), (with(want, {"KeyDown 0x42", "KeyUp 0x42"}))) << log.text();
  EXPECT_EQ(count_lines(log.text(), "input KeyDown vk=0x56"), 0) << log.text();

  // A click on the picture now: the PC has no Ctrl down when it comes.
  run({"xdotool", "click", "1"});
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: input MouseUp button=0", 20s)) << log.text();
  EXPECT_TRUE(no_ctrl_down_at_click(log.text())) << log.text();
}

// The same paste, and the PC leaves the pushed set unanswered while nobody cancels: the push
// ends 5 s after the Ctrl+V, as the panel's cancel would end it. The keys typed behind it go
// then, in order, without the V; the panel closes and the operator is told why within 6 s of the
// Ctrl+V; a key typed after that reaches the PC at once.
TEST_F(ViewerPaste, AHeldPasteThePcNeverAnswersLetsTheKeysGoWithinFiveSeconds) {
  open_session();
  if (HasFatalFailure()) return;
  say("!clip ignore-push on");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip ignore-push on", 20s)) << testnet_->log();
  const std::string gen = copy_local_file("hang.txt", "never answered\n");
  ASSERT_FALSE(gen.empty());
  const LogCursor log = log_mark();
  const auto pressed = Clock::now();
  run({"xdotool", "key", "ctrl+v", "Return", "a"});
  const std::vector<std::string> want{"KeyDown 0xa2", "KeyUp 0xa2",   "KeyDown 0x0d",
                                      "KeyUp 0x0d",   "KeyDown 0x41", "KeyUp 0x41"};
  ASSERT_TRUE(keys_arrive(log, {"KeyUp 0x41"}, 30s)) << log.text();
  const auto arrived = Clock::now();
  EXPECT_GE(arrived - pressed, 4s) << "let go before the limit: nothing else ended the paste";
  EXPECT_LT(arrived - pressed, 6500ms) << "held longer than 5 s";
  ASSERT_TRUE(viewer_->wait_control(
      "원격 PC가 복사한 파일을 받지 않았습니다(5초 동안 응답 없음). 보내기를 취소했습니다.", 20s))
      << "no notice";
  EXPECT_LT(Clock::now() - pressed, 6s) << "the notice came late";
  EXPECT_TRUE(viewer_->wait_control_gone("전송 취소", 1s)) << "the panel stayed";
  save_shot("unanswered_paste.png");
  const LogCursor after = log_mark();
  key("x");
  EXPECT_TRUE(keys_arrive(after, {"KeyDown 0x58", "KeyUp 0x58"}, kKeyAfterPaste))
      << "a key typed after the notice came late\n"
      << after.text();
  // Up to that X: the keys typed behind the paste, in order, and never the V; the panel's closing
  // released every modifier, after them.
  std::vector<std::string> keys = keys_in(log.text());
  keys.erase(std::find(keys.begin(), keys.end(), "KeyDown 0x58"), keys.end());
  const auto allowed = with_modifier_releases_from(want, 2);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), keys), allowed.end())
      << ::testing::PrintToString(keys) << "\n"
      << log.text();
  EXPECT_EQ(count_lines(log.text(), "input KeyDown vk=0x56"), 0) << log.text();
}

// The PC takes a pushed set slowly (its acknowledgements come one every 150 ms): the push of
// 1 MiB takes more than 8 s, and the paste waits for all of it. Keys typed during the push, one
// early and one after the first 6 s, follow the one paste in their order. (Clicks made on the
// picture while the transfer panel shows are not part of this: the panel takes them.)
TEST_F(ViewerPaste, APasteWaitsForAPushOfAnyLengthAndTheKeysTypedDuringItFollow) {
  open_session();
  if (HasFatalFailure()) return;
  slow_acknowledgements(150);
  if (HasFatalFailure()) return;
  const std::string gen = copy_local_file("slow.bin", pattern_bytes(1 << 20, 0));
  ASSERT_FALSE(gen.empty());
  const LogCursor log = log_mark();
  const auto pressed = Clock::now();
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
  key("a");
  // A key typed when the push has run for 6 s: a limit counted from the press would have let
  // the paste go by then. The sleep is the operator's pause, not a wait for the program.
  std::this_thread::sleep_until(pressed + 6s);
  ASSERT_FALSE(log.wait_for("agent PC-0001: clip files received gen=" + gen, 1ms))
      << "the push was over before the second key";
  key("Return");
  ASSERT_TRUE(log.wait_for("agent PC-0001: clip files received gen=" + gen, 120s)) << log.text();
  const auto pushed_in = Clock::now() - pressed;
  std::printf("[viewer paste] the push took %.1f s\n",
              std::chrono::duration<double>(pushed_in).count());
  EXPECT_GE(pushed_in, 8s) << "the push was not longer than 8 s";
  ASSERT_TRUE(keys_arrive(log, {"KeyUp 0x0d"}, 30s)) << log.text();
  save_shot("slow_push_pasted.png");
  // Left Ctrl went up at the PC as the operator let go, long before the files came: the paste
  // types V under a Ctrl of its own.
  const std::vector<std::string> paste{"KeyDown 0xa2", "KeyUp 0xa2", "KeyDown 0x11", "KeyDown 0x56",
                                       "KeyUp 0x56",   "KeyUp 0x11", "KeyDown 0x41", "KeyUp 0x41",
                                       "KeyDown 0x0d", "KeyUp 0x0d"};
  const std::vector<std::string> keys = keys_up_to_marker(log);
  std::vector<std::vector<std::string>> allowed;
  for (auto v : with_modifier_releases_from(paste, 6)) {
    allowed.push_back(with(std::move(v), {"KeyDown 0x42", "KeyUp 0x42"}));
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), keys), allowed.end())
      << ::testing::PrintToString(keys) << "\n"
      << log.text();
  // One push, one paste, and the files were there before it.
  EXPECT_EQ(log.count("agent PC-0001: clip files begin gen="), 1) << log.text();
  EXPECT_EQ(log.count("input KeyDown vk=0x56"), 1) << log.text();
  const std::string text = log.text();
  EXPECT_LT(text.find("clip files received gen=" + gen), text.find("input KeyDown vk=0x56"));
}

// Ctrl+V held down for 8 s while the PC takes the pushed set slowly (about 5 s): the V's
// auto-repeat, during the push and after the paste went, asks for nothing again. One push, one
// paste, and a key typed after the V is let go comes right behind it.
TEST_F(ViewerPaste, AnAutoRepeatedCtrlVPushesAndPastesOnce) {
  open_session();
  if (HasFatalFailure()) return;
  slow_acknowledgements(75);
  if (HasFatalFailure()) return;
  const std::string gen = copy_local_file("repeat.bin", pattern_bytes(1 << 20, 0));
  ASSERT_FALSE(gen.empty());
  const LogCursor log = log_mark();
  const auto pressed = Clock::now();
  run({"xdotool", "keydown", "ctrl+v"});
  // The key held: X repeats the press without a release, every 100 ms here.
  while (Clock::now() - pressed < 8s) {
    std::this_thread::sleep_for(100ms);
    run({"xdotool", "keydown", "v"});
  }
  run({"xdotool", "keyup", "v", "keyup", "ctrl"});
  ASSERT_TRUE(log.wait_for("agent PC-0001: clip files received gen=" + gen, 60s)) << log.text();
  const std::vector<std::string> keys = keys_up_to_marker(log);
  save_shot("repeated_paste.png");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "KeyDown 0x56"), 1)
      << ::testing::PrintToString(keys) << "\n"
      << log.text();
  EXPECT_EQ(log.count("agent PC-0001: clip files begin gen="), 1) << log.text();
  EXPECT_EQ(log.count("input KeyDown vk=0x56"), 1) << log.text();
}

// Files X copied here, then a text, then X again unchanged: X is offered to the PC a second
// time, and a Ctrl+V waits for its push instead of pasting the text on the PC's clipboard.
TEST_F(ViewerPaste, ASetCopiedAgainAfterATextIsOfferedAgainAndTheCtrlVWaitsForIt) {
  open_session();
  if (HasFatalFailure()) return;
  const std::string first = copy_local_file("x.txt", "files X\n");
  ASSERT_FALSE(first.empty());
  const fs::path text = root_ / "text.txt";
  std::ofstream(text, std::ios::binary) << "between";
  ASSERT_TRUE(platform::testing::xclip_copy_file("UTF8_STRING", text));
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip text received len=7 ", 30s))
      << testnet_->log();
  const LogCursor log = log_mark();
  ASSERT_TRUE(platform::testing::xclip_copy_file("text/uri-list", root_ / "uri_list"));
  const auto again = log.wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=1 )", 30s);
  ASSERT_TRUE(again) << "X was not offered again\n" << log.text();
  EXPECT_NE(*again, first);
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(keys_arrive(log, {"KeyDown 0x56"}, 30s)) << log.text();
  const std::string after = log.text();
  const auto received = after.find("agent PC-0001: clip files received gen=" + *again);
  ASSERT_NE(received, std::string::npos) << "the paste did not wait for X\n" << after;
  EXPECT_LT(received, after.find("input KeyDown vk=0x56")) << after;
}

}  // namespace
}  // namespace quonvel::e2e
