// The real quonvel-viewer on a slow link: the service shapes the viewer's link (a token bucket
// with a bounded queue, as a router does) on the direct path at 1 Mbit/s and in front of the
// relay at 4 Mbit/s. A paste of 200 files copied here into the remote screen must complete once,
// the keys typed meanwhile must follow it at once and keys typed later come at once;
// a push the PC leaves unanswered still ends in about 5 s with its notice. What the PC received
// is read from the service's log.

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

struct Link {
  const char* name;
  std::vector<std::string> service_args;
  const char* path;  // the session's path as the agent logs it
  // The test pattern's video (2 to 3 Mbit/s at the rates the viewer asks for) does not fit a
  // 1 Mbit/s link: the picture is kept still there, so the link carries the transfer and the keys
  // alone. (Video beyond the link's rate is a matter of its own.)
  bool still_picture;
};

const Link kLinks[] = {
    {"Direct1Mbit", {"--shape-kbit", "1000"}, "(PUNCH|LOCAL-ONLY PUNCH)", true},
    {"Relayed4Mbit", {"--shape-kbit", "4000", "--force-relay"}, "relay", false},
};

void PrintTo(const Link& link, std::ostream* out) { *out << link.name; }

class SlowLink : public ViewerE2e, public ::testing::WithParamInterface<Link> {
 protected:
  void SetUp() override {
    testnet_args_ = GetParam().service_args;
    ViewerE2e::SetUp();
    if (HasFatalFailure()) return;
    // The viewer's relay is the shaped link in front of the service's relay.
    auto relay = testnet_->wait_for(R"(the viewer's link: .*; its relay \S+:(\d+))", 5s);
    ASSERT_TRUE(relay) << testnet_->log();
    viewer_args_ = {"--relay-port", *relay};
  }

  // Signed in and connected to the first PC on the link's path, the pointer resting on the
  // picture and the window holding the keyboard.
  void open_session_on_link() {
    start_viewer();
    if (HasFatalFailure()) return;
    sign_in(1);
    if (HasFatalFailure()) return;
    auto row = viewer_->wait_control("사무실 PC", 60s);
    ASSERT_TRUE(row) << testnet_->log();
    const LogCursor log = log_mark();
    click(window_, *row);
    ASSERT_TRUE(log.wait_for(
        std::string("agent PC-0001: session \\S+ ready on path ") + GetParam().path, 90s))
        << testnet_->log();
    ASSERT_TRUE(viewer_->wait_control("qv_end", 60s));
    auto video = viewer_->wait_control("video_rect", 60s);
    ASSERT_TRUE(video);
    if (GetParam().still_picture) {
      say("!testnet still on");
      ASSERT_TRUE(log.wait_for("agent PC-0001: picture still", 30s)) << testnet_->log();
    }
    hover(window_, *video);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // Files copied here with xclip as one set, seen offered by the PC; the offer's generation.
  std::string copy_local_files(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path outbox = root_ / "outbox";
    fs::create_directories(outbox);
    std::string uris;
    for (const auto& [name, bytes] : files) {
      std::ofstream(outbox / name, std::ios::binary) << bytes;
      uris += file_uri(outbox / name) + "\r\n";
    }
    const fs::path list = root_ / "uri_list";
    std::ofstream(list, std::ios::binary | std::ios::trunc) << uris;
    EXPECT_TRUE(platform::testing::xclip_copy_file("text/uri-list", list));
    auto offered = testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=)" +
                                          std::to_string(files.size()) + " ",
                                      60s);
    EXPECT_TRUE(offered) << testnet_->log();
    return offered.value_or("");
  }

  // No session of the PC ended after `log`'s mark.
  static ::testing::AssertionResult session_kept(const LogCursor& log) {
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);) {
      if (line.find("agent PC-0001: session ") != std::string::npos && line.ends_with(" ended")) {
        return ::testing::AssertionFailure() << "the session ended: " << line;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// How late a key may come here, typed during the push (after the files' arrival) or after it.
// How fast it comes is a speed target, measured in bench/slow_link_bench (paste_200_files) beside
// the link's own limit; on a loaded 2-core machine the sanitizer build, the X server and the
// service take turns and a key has come 1.2 s after it was typed. Three seconds still fail a
// key that waits for what it should not: the held paste's 5 s limit, or a queue of the file data
// (at 1 Mbit/s three seconds carry less than a third of this push).
constexpr auto kKeyLate = 3s;

// 200 files, 1.26 MB, pasted into the remote screen. Keys typed while the push runs wait behind
// the held paste by design and must follow the one V at once after the files' arrival; a key
// typed afterwards arrives at once; the session outlives the push.
TEST_P(SlowLink, APasteOf200FilesCompletesOnceAndTheKeysTypedDuringItFollowAtOnce) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  std::vector<std::pair<std::string, std::string>> files;
  for (std::uint32_t i = 0; i < 200; ++i) {
    files.emplace_back(fmt::format("f{:03}.bin", i), pattern_bytes(6300, i));
  }
  const std::string gen = copy_local_files(files);
  ASSERT_FALSE(gen.empty());
  const LogCursor log = log_mark();
  const auto pressed = Clock::now();
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(viewer_->wait_control("전송 취소", 30s)) << "no transfer panel";
  look("slow_link_push_panel.png");
  // Keys typed while the files go: one every 700 ms, "a", "c", "d" … until the PC has the files
  // (or 25 of them). The first goes whatever the PC has by then: on a loaded machine the panel
  // can show late, when the set is nearly in.
  const std::string received = "agent PC-0001: clip files received gen=" + gen + " items=200 ";
  std::vector<std::string> typed_keys;
  const std::string letters = "acdefghijklmnopqrstuwxyz";
  for (std::size_t i = 0; i < letters.size() && (i == 0 || !log.wait_for(received, 1ms)); ++i) {
    key(std::string(1, letters[i]));
    typed_keys.push_back(fmt::format("KeyDown 0x{:02x}", std::toupper(letters[i])));
    typed_keys.push_back(fmt::format("KeyUp 0x{:02x}", std::toupper(letters[i])));
    std::this_thread::sleep_for(700ms);  // the operator's pace, not a wait for the program
  }
  ASSERT_TRUE(log.wait_for(received, 180s)) << log.text();
  const auto files_there = Clock::now();
  std::printf("[slow link %s] the push of 200 files took %.1f s; %zu keys typed during it\n",
              GetParam().name, std::chrono::duration<double>(files_there - pressed).count(),
              typed_keys.size() / 2);
  // The V, then every key typed during the push, at once after the files' arrival.
  ASSERT_TRUE(keys_arrive(log, {typed_keys.back()}, 10s)) << log.text();
  const auto keys_there = Clock::now();
  std::printf(
      "[slow link %s] the V and the keys typed during the push followed the files by %.2f s\n",
      GetParam().name, std::chrono::duration<double>(keys_there - files_there).count());
  EXPECT_LT(keys_there - files_there, kKeyLate)
      << "the keys typed during the push came "
      << std::chrono::duration<double>(keys_there - files_there).count() << " s after the files\n"
      << log.text();
  const std::string text = log.text();
  EXPECT_EQ(count_lines(text, "input KeyDown vk=0x56"), 1) << text;
  EXPECT_LT(text.find(received), text.find("input KeyDown vk=0x56")) << text;
  std::vector<std::string> keys = keys_in(text);
  // From the V's release on, the keys typed, in order (the panel's closing may release the
  // modifiers between them).
  std::vector<std::string> letters_seen;
  for (const std::string& k : keys) {
    if (std::find(typed_keys.begin(), typed_keys.end(), k) != typed_keys.end()) {
      letters_seen.push_back(k);
    }
  }
  EXPECT_EQ(letters_seen, typed_keys) << text;
  EXPECT_EQ(log.count("agent PC-0001: clip files begin gen="), 1) << text;
  look("slow_link_pasted.png");

  // The set arrived whole.
  auto into = testnet_->wait_for(received + R"(len=\d+ hash=[0-9a-f]+ into (.+))", 5s);
  ASSERT_TRUE(into);
  for (const std::uint32_t i : {0u, 99u, 199u}) {
    const auto& [name, bytes] = files[i];
    EXPECT_EQ(read_file(testnet_->state_dir() / "agent-files" / *into / name), bytes) << name;
  }

  // A key typed now arrives at once.
  const LogCursor after = log_mark();
  const auto typed = Clock::now();
  key("b");
  ASSERT_TRUE(keys_arrive(after, {"KeyDown 0x42", "KeyUp 0x42"}, 10s)) << after.text();
  const auto late_key = Clock::now() - typed;
  std::printf("[slow link %s] a key typed after the paste arrived in %.2f s\n", GetParam().name,
              std::chrono::duration<double>(late_key).count());
  EXPECT_LT(late_key, kKeyLate) << "a key typed after the paste came late";
  EXPECT_TRUE(session_kept(log));
  EXPECT_TRUE(viewer_->ui_map().contains("qv_end")) << "the session screen is gone";
}

// The PC leaves a pushed set unanswered (its link still carries everything): the push ends
// about 5 s after the Ctrl+V with its notice, and the session goes on.
TEST_P(SlowLink, APushThePcLeavesUnansweredEndsWithItsNotice) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  say("!clip ignore-push on");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip ignore-push on", 30s)) << testnet_->log();
  const std::string gen = copy_local_files({{"hang.txt", "never answered\n"}});
  ASSERT_FALSE(gen.empty());
  const LogCursor log = log_mark();
  const auto pressed = Clock::now();
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(viewer_->wait_control(
      "원격 PC가 복사한 파일을 받지 않았습니다(5초 동안 응답 없음). 보내기를 취소했습니다.", 30s))
      << "no notice\n"
      << log.text();
  const auto told = Clock::now() - pressed;
  std::printf("[slow link %s] the unanswered push was told after %.1f s\n", GetParam().name,
              std::chrono::duration<double>(told).count());
  EXPECT_GE(told, 4s) << "ended before the limit: nothing else ended the push";
  EXPECT_LT(told, 7s) << "the notice came late";
  look("slow_link_unanswered.png");
  EXPECT_EQ(count_lines(log.text(), "input KeyDown vk=0x56"), 0) << log.text();
  const LogCursor after = log_mark();
  const auto typed = Clock::now();
  key("b");
  ASSERT_TRUE(keys_arrive(after, {"KeyDown 0x42", "KeyUp 0x42"}, 10s)) << after.text();
  EXPECT_LT(Clock::now() - typed, kKeyLate) << "a key typed after the notice came late";
  EXPECT_TRUE(session_kept(log));
}

INSTANTIATE_TEST_SUITE_P(Links, SlowLink, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quonvel::e2e
