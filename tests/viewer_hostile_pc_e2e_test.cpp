// A PC that sends the viewer more than an honest one would, in the real program against the
// service's agent (its hostile commands): a chat text of 1 MiB, a flood of chat texts, a flood of
// large monitor thumbnails nobody asked for, and a message over the stream's limit. Keys typed
// during each reach the PC promptly (read from the agent's log), the viewer's memory stays
// bounded, SIGTERM still ends it, and a session the viewer ends itself is told at once with its
// cause, reconnected as such, and told again when it ends again.
//
// The keys' figures (each key's time from xdotool to the agent's log line) are printed for the
// record; the tests hold them to wide margins, as they run beside other work on a loaded machine
// and in the sanitizer build: the 0.5 s of a prompt key is read from the Release build's prints.

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// A key's trip from the operator's keyboard to the PC's log, on a machine beside other work.
constexpr auto kKeyMargin = 3s;

// The resident memory of process `pid`, in MiB.
double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class HostilePc : public ViewerE2e {
 protected:
  // A session with the first PC. Under the address sanitizer the viewer keeps freed blocks aside
  // before reusing them (256 MB by default), which its RSS would count as held: a small
  // quarantine lets the memory figures below say what the viewer keeps. Other builds ignore it.
  Rect open() {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string asan = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
    return open_session({"ASAN_OPTIONS=" + asan + "quarantine_size_mb=8"});
  }

  // Types the letter keys of `letters` at a person's pace (0.3 s apart) and returns how long
  // each took to be logged by the PC, in seconds (a key not logged within 30 s counts 30).
  std::vector<double> keys_to_pc(const std::string& letters) {
    std::vector<double> out;
    for (char c : letters) {
      const LogCursor log = log_mark();
      const auto start = Clock::now();
      key(std::string(1, c));
      char vk[8];
      std::snprintf(vk, sizeof vk, "0x%02x", static_cast<unsigned>(std::toupper(c)));
      const bool got =
          log.wait_for(std::string("agent ") + kPc + ": input KeyDown vk=" + vk, 30s).has_value();
      out.push_back(got ? std::chrono::duration<double>(Clock::now() - start).count() : 30.0);
      std::this_thread::sleep_for(300ms);
    }
    return out;
  }

  // Prints and checks the keys' figures of `what`.
  void judge_keys(const char* what, const std::vector<double>& seconds) {
    std::string line;
    for (double s : seconds) line += " " + std::to_string(s).substr(0, 5);
    std::printf("[hostile] %s: keys to the PC in s:%s\n", what, line.c_str());
    for (double s : seconds) {
      EXPECT_LT(s, std::chrono::duration<double>(kKeyMargin).count()) << what << ":" << line;
    }
  }

  // The keyboard goes to the PC: the pointer on the picture, clicked there (a chat window that
  // opened for the PC's text may have taken the keyboard).
  void keys_to_the_picture(const Rect& video) {
    click(window_, Rect{video.x + 10, video.y + video.h - 20, 4, 4});
    hover(window_, video);
    std::this_thread::sleep_for(500ms);
  }
};

// One chat text of 1 MiB: shown cut, the keys stay prompt, and SIGTERM ends the program.
TEST_F(HostilePc, AOneMebibyteChatTextLeavesKeysPromptAndTheProgramStoppable) {
  const Rect video = open();
  if (HasFatalFailure()) return;
  const LogCursor log = log_mark();
  say("!testnet chat-big 1048576");
  ASSERT_TRUE(log.wait_for("a chat text of 1048576 bytes sent", 30s)) << log.text();
  // The chat opens with the text: its bubble is in the map, with the kept part's length (a line
  // keeps 2,000 bytes with its speaker's prefix, cut on a character's boundary).
  std::size_t kept = 0;
  ASSERT_TRUE(eventually(
      [&] {
        constexpr std::string_view kBubble = "chat bubble customer ";
        for (const auto& [name, r] : viewer_->ui_map()) {
          if (name.starts_with(kBubble)) kept = std::stoul(name.substr(kBubble.size()));
        }
        return kept != 0;
      },
      30s))
      << read_file(viewer_->ui_map_file());
  EXPECT_GT(kept, 1900u);
  EXPECT_LE(kept, 2000u);
  look("chat_cut.png");
  keys_to_the_picture(video);
  judge_keys("1 MiB chat text", keys_to_pc("abcdefgh"));
  std::printf("[hostile] 1 MiB chat text: RSS %.0f MiB\n", rss_mib(viewer_->pid()));
  ASSERT_EQ(::kill(viewer_->pid(), SIGTERM), 0);
  EXPECT_TRUE(viewer_->stopped_within(2s)) << "SIGTERM did not end the program";
  EXPECT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();
}

// 85,000 chat texts in 10 s: keys typed during the flood and after it stay prompt, and the
// memory taken stays bounded (the chat keeps its last lines).
TEST_F(HostilePc, AChatFloodLeavesKeysPromptAndMemoryBounded) {
  const Rect video = open();
  if (HasFatalFailure()) return;
  const double before = rss_mib(viewer_->pid());
  const LogCursor log = log_mark();
  say("!testnet chat-flood 85000 10000");
  ASSERT_TRUE(log.wait_for("a flood of 85000 chat texts started", 30s)) << log.text();
  std::this_thread::sleep_for(1s);
  keys_to_the_picture(video);
  judge_keys("chat flood, during", keys_to_pc("abcdefghij"));
  ASSERT_TRUE(log.wait_for("85000 chat texts sent", 60s)) << "the flood did not end";
  // The viewer took every line in (it acknowledges each as it arrives).
  EXPECT_TRUE(log.wait_for("the viewer took chat lines \\d+ to \\d+", 60s));
  std::this_thread::sleep_for(2s);
  keys_to_the_picture(video);
  judge_keys("chat flood, after", keys_to_pc("klmn"));
  const double after = rss_mib(viewer_->pid());
  std::printf("[hostile] chat flood: RSS %.0f -> %.0f MiB\n", before, after);
  EXPECT_LT(after - before, 100) << "the viewer kept what the flood sent";
}

// 800 monitor thumbnails of 4096 x 4096 in 15 s, none asked for, the picker closed: they cost
// their bytes only, keys stay prompt, and nothing is held after.
TEST_F(HostilePc, AThumbnailFloodNobodyAskedForCostsOnlyItsBytes) {
  const Rect video = open();
  if (HasFatalFailure()) return;
  const double before = rss_mib(viewer_->pid());
  const LogCursor log = log_mark();
  say("!testnet thumb-flood 800 15000 4096 4096");
  // The agent makes the picture before the flood starts (seconds under the sanitizer).
  ASSERT_TRUE(log.wait_for("a flood of 800 thumbnails started", 60s)) << log.text();
  std::this_thread::sleep_for(1s);
  judge_keys("thumbnail flood, during", keys_to_pc("abcdefghij"));
  double peak = 0;
  ASSERT_TRUE(eventually(
      [&] {
        peak = std::max(peak, rss_mib(viewer_->pid()));
        return log.count("800 thumbnails sent") > 0;
      },
      120s))
      << "the flood did not end";
  std::this_thread::sleep_for(3s);
  judge_keys("thumbnail flood, after", keys_to_pc("klmn"));
  const double after = rss_mib(viewer_->pid());
  std::printf("[hostile] thumbnail flood: RSS %.0f, peak %.0f, after %.0f MiB\n", before, peak,
              after);
  EXPECT_LT(peak - before, 200) << "thumbnails nobody asked for were decoded";
  EXPECT_LT(after - before, 100);
  (void)video;
}

// A message over the limit: the viewer ends the session at once and says why, reconnects to
// the PC as a reconnection, and when the next session ends the same way, says so again.
TEST_F(HostilePc, ASessionTheViewerEndsIsToldAtOnceAndEachTimeAgain) {
  const Rect video = open();
  if (HasFatalFailure()) return;
  const std::string cause =
      "원격 PC가 보낸 메시지(2097153바이트)가 한도(2097152바이트)를 넘어 이 프로그램이 연결을 "
      "끊었습니다.";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MapWatch watch(*viewer_);
    const LogCursor log = log_mark();
    say("!testnet oversize");
    ASSERT_TRUE(log.wait_for("a message over the limit sent", 30s)) << log.text();
    const auto sent = Clock::now();
    // Told at once (the session is not shown as connected until the silence limit of 15 s).
    EXPECT_TRUE(watch.seen(cause, 8s)) << read_file(viewer_->ui_map_file());
    const double told = std::chrono::duration<double>(Clock::now() - sent).count();
    EXPECT_TRUE(watch.seen("연결이 끊겨 다시 연결하는 중...", 1s));
    look("ended_" + std::to_string(round) + ".png");
    // The reconnection brings the session back, and says what ended the last one.
    EXPECT_TRUE(log.wait_for(std::string("agent ") + kPc + ": session \\S+ ready on path", 90s))
        << log.text();
    EXPECT_TRUE(watch.seen("다시 연결되었습니다. 직전 연결: " + cause, 60s))
        << read_file(viewer_->ui_map_file());
    auto back = viewer_->wait_control("video_rect", 60s);
    ASSERT_TRUE(back);
    look("reconnected_" + std::to_string(round) + ".png");
    std::printf("[hostile] oversize round %d: told after %.2f s\n", round, told);
    hover(window_, *back);
    run({"xdotool", "windowfocus", "--sync", window_});
    judge_keys("after the reconnection", keys_to_pc("abc"));
  }
  (void)video;
}

}  // namespace
}  // namespace quonvel::e2e
