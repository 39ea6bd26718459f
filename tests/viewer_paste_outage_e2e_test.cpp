// The real quonvel-viewer pastes files copied here into the remote screen of a registered PC
// while the path to it goes down. The service shapes the viewer's direct path at 4 Mbit/s and
// cuts it altogether for a while ("!testnet outage MS": both ways, everything). A push held up
// by a dead path waits like any transfer: a 10 s outage leaves one paste of the whole set; one
// past the session's 15 s ends the session, and the viewer says the set was cut off by the lost
// connection, never that the PC did not take it. What the PC received is read from the
// service's log.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "platform/testing/xclip.h"
#include "viewer_driver.h"
#include "viewer_test_data.h"

namespace quonvel::e2e {
namespace {

constexpr const char* kStalledNotice =
    "원격 PC가 복사한 파일을 받지 않았습니다(5초 동안 응답 없음). 보내기를 취소했습니다.";

class PasteOutage : public ViewerE2e {
 protected:
  void SetUp() override {
    testnet_args_ = {"--shape-kbit", "4000"};
    ViewerE2e::SetUp();
    if (HasFatalFailure()) return;
    auto relay = testnet_->wait_for(R"(the viewer's link: .*; its relay \S+:(\d+))", 5s);
    ASSERT_TRUE(relay) << testnet_->log();
    viewer_args_ = {"--relay-port", *relay};
  }

  // Signed in and connected to the first PC on the shaped direct path, its picture still (the
  // link carries the push and the keys), the pointer on the picture and the keyboard there.
  void open_session_on_link() {
    start_viewer();
    if (HasFatalFailure()) return;
    sign_in(1);
    if (HasFatalFailure()) return;
    const Rect video = connect_first_pc(1);
    ASSERT_GT(video.w, 0) << "no picture";
    say("!testnet still on");
    ASSERT_TRUE(testnet_->wait_for("agent PC-0001: picture still", 30s)) << testnet_->log();
    hover(window_, video);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // Two files of 1.5 MB copied here with xclip as one set and seen offered by the PC; the
  // offer's generation.
  std::string copy_local_files() {
    const fs::path outbox = root_ / "outbox";
    fs::create_directories(outbox);
    std::string uris;
    for (std::uint32_t i = 0; i < 2; ++i) {
      files_.emplace_back(fmt::format("big{}.bin", i), pattern_bytes(1'500'000, 40 + i));
      std::ofstream(outbox / files_.back().first, std::ios::binary) << files_.back().second;
      uris += file_uri(outbox / files_.back().first) + "\r\n";
    }
    const fs::path list = root_ / "uri_list";
    std::ofstream(list, std::ios::binary | std::ios::trunc) << uris;
    EXPECT_TRUE(platform::testing::xclip_copy_file("text/uri-list", list));
    auto offered =
        testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=2 )", 60s);
    EXPECT_TRUE(offered) << testnet_->log();
    return offered.value_or("");
  }

  // Ctrl+V on the picture; returns once the PC has begun to take the set and a part of it has
  // crossed, when the path is cut for `outage`.
  void paste_then_cut(const LogCursor& log, const std::string& gen,
                      std::chrono::milliseconds outage) {
    run({"xdotool", "key", "ctrl+v"});
    ASSERT_TRUE(viewer_->wait_control("전송 취소", 30s)) << "no transfer panel";
    ASSERT_TRUE(log.wait_for("agent PC-0001: clip files begin gen=" + gen + " ", 30s))
        << log.text();
    std::this_thread::sleep_for(1500ms);  // a part of the set crosses first
    say(fmt::format("!testnet outage {}", outage.count()));
    ASSERT_TRUE(log.wait_for(
        fmt::format("agent PC-0001: the viewer's link is cut for {} ms", outage.count()), 10s))
        << log.text();
  }

  // Keys typed while the path is down, one every 700 ms (the operator's pace): their events as
  // the PC would log them.
  std::vector<std::string> type_during_outage(const std::string& letters) {
    std::vector<std::string> typed;
    for (char c : letters) {
      key(std::string(1, c));
      typed.push_back(fmt::format("KeyDown 0x{:02x}", std::toupper(c)));
      typed.push_back(fmt::format("KeyUp 0x{:02x}", std::toupper(c)));
      std::this_thread::sleep_for(700ms);  // the operator's pace, not a wait for the program
    }
    return typed;
  }

  // For a person looking (QUONVEL_E2E_KEEP): what the PC logged of the set, the keys, the link
  // and its sessions after `log`'s mark.
  static void show_pc_log(const LogCursor& log) {
    if (!keeping_for_a_look()) return;
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);) {
      for (const char* what : {"clip files", "input Key", "link", "session", "ending"}) {
        if (line.find(what) != std::string::npos) {
          std::printf("  | %s\n", line.c_str());
          break;
        }
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> files_;
};

// The path goes down for 10 s in the middle of a 3 MB push: the push waits, goes on once the
// path is back, and the PC gets the whole set, one V after it and then the keys typed during
// the outage, in order. The session is not lost and nothing is cancelled.
TEST_F(PasteOutage, APushThroughATenSecondOutageCompletesWithOneV) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  const std::string gen = copy_local_files();
  ASSERT_FALSE(gen.empty());
  MapWatch watch(*viewer_);
  const LogCursor log = log_mark();
  const auto pressed = Clock::now();
  paste_then_cut(log, gen, 10s);
  if (HasFatalFailure()) return;
  const std::vector<std::string> typed = type_during_outage("acd");
  const std::string received = "agent PC-0001: clip files received gen=" + gen + " items=2 ";
  ASSERT_TRUE(log.wait_for(received, 120s)) << log.text();
  std::printf("[paste outage] the push through a 10 s outage took %.1f s\n",
              std::chrono::duration<double>(Clock::now() - pressed).count());
  ASSERT_TRUE(keys_arrive(log, {typed.back()}, 10s)) << log.text();
  const std::string text = log.text();
  EXPECT_EQ(count_lines(text, "input KeyDown vk=0x56"), 1) << text;
  EXPECT_LT(text.find(received), text.find("input KeyDown vk=0x56")) << text;
  std::vector<std::string> letters_seen;
  for (const std::string& k : keys_in(text)) {
    if (std::find(typed.begin(), typed.end(), k) != typed.end()) letters_seen.push_back(k);
  }
  EXPECT_EQ(letters_seen, typed) << text;
  EXPECT_EQ(log.count("agent PC-0001: clip files begin gen="), 1) << text;
  EXPECT_EQ(log.count("agent PC-0001: clip files cancelled"), 0) << text;
  EXPECT_EQ(log.count("agent PC-0001: session "), 0) << "the session was lost\n" << text;
  EXPECT_FALSE(watch.seen(kStalledNotice, 0ms)) << "the PC was blamed for the outage";

  auto into = testnet_->wait_for(received + R"(len=\d+ hash=[0-9a-f]+ into (.+))", 5s);
  ASSERT_TRUE(into);
  for (const auto& [name, bytes] : files_) {
    EXPECT_TRUE(read_file(testnet_->state_dir() / "agent-files" / *into / name) == bytes) << name;
  }
  look("paste_outage_10s.png");
  show_pc_log(log);
}

// The path stays down past the session's 15 s: the push waits until the session is judged lost,
// the viewer reconnects to the PC and says the clipboard set was cut off by the lost connection
// (not that the PC refused it). The held V is never typed, in the lost session or the new one,
// and the new session takes keys at once.
TEST_F(PasteOutage, APushThroughAnOutagePastTheSessionsLimitEndsWithTheCutOffNotice) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  const std::string gen = copy_local_files();
  ASSERT_FALSE(gen.empty());
  MapWatch watch(*viewer_);
  const LogCursor log = log_mark();
  paste_then_cut(log, gen, 25s);
  if (HasFatalFailure()) return;
  const auto cut = Clock::now();
  type_during_outage("ac");
  auto notice = viewer_->wait_control_starting("연결이 끊겨 클립보드 파일 2개(", 120s);
  ASSERT_TRUE(notice) << log.text();
  std::printf("[paste outage] %.1f s after the cut: %s\n",
              std::chrono::duration<double>(Clock::now() - cut).count(), notice->first.c_str());
  EXPECT_TRUE(notice->first.ends_with("를 다 보내지 못했습니다.")) << notice->first;
  EXPECT_FALSE(watch.seen(kStalledNotice, 0ms)) << "the PC was blamed for the outage";
  // Back in a session with the PC (the automatic reconnection).
  ASSERT_TRUE(viewer_->wait_control("qv_end", 60s));
  auto video = viewer_->wait_control("video_rect", 60s);
  ASSERT_TRUE(video);
  look("paste_outage_cut_off.png");
  hover(window_, *video);
  run({"xdotool", "windowfocus", "--sync", window_});
  const LogCursor after = log_mark();
  key("b");
  ASSERT_TRUE(keys_arrive(after, {"KeyDown 0x42", "KeyUp 0x42"}, 10s)) << after.text();
  const std::string text = log.text();
  EXPECT_EQ(count_lines(text, "input KeyDown vk=0x56"), 0) << "a V was typed\n" << text;
  EXPECT_EQ(log.count("agent PC-0001: clip files received gen=" + gen), 0) << text;
  std::vector<std::string> presses = keys_in(after.text());
  std::erase_if(presses, [](const std::string& k) { return !k.starts_with("KeyDown"); });
  EXPECT_EQ(presses, std::vector<std::string>{"KeyDown 0x42"})
      << "only the key typed in the new session\n"
      << after.text();
  show_pc_log(log);
}

}  // namespace
}  // namespace quonvel::e2e
