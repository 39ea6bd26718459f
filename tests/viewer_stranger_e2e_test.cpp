// The real quonvel-viewer while strangers on the network send it what only its PC or the relay
// should (the service's strangers, tools/testnet/stranger.h, on an address of their own):
// acknowledgement markers during hole punching, answering every probe, and, on the relay path,
// datagrams carrying the session's relay id and forged KCP segments. The session is made with
// the real PC all the same and is not harmed; keys typed meanwhile reach the PC promptly.
//
// The keys' figures (each key's time from xdotool to the PC's log line) are printed for the
// record and held to a wide margin here, as the tests run beside other work and in the sanitizer
// build: a forgery that the viewer took would lose the keys for good or end the session.

#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "viewer_driver.h"
#include "viewer_test_data.h"

namespace quonvel::e2e {
namespace {

constexpr auto kKeyMargin = 3s;

class Strangers : public ViewerE2e {
 protected:
  // The viewer uses the service's relay, or the shaped link in front of it when there is one.
  void SetUp() override {
    ViewerE2e::SetUp();
    if (HasFatalFailure()) return;
    auto relay = testnet_->wait_for(R"(\brelay 127\.0\.0\.1:(\d+))", 5s);
    if (auto link = testnet_->wait_for(R"(the viewer's link: .*; its relay \S+:(\d+))", 0s)) {
      relay = link;
    }
    ASSERT_TRUE(relay) << testnet_->log();
    viewer_args_ = {"--relay-port", *relay};
  }

  // Signs in, clicks the first PC and waits for its session on any path; the path's label.
  std::string connect(Rect& video) {
    start_viewer();
    if (HasFatalFailure()) return "";
    sign_in(1);
    if (HasFatalFailure()) return "";
    auto row = viewer_->wait_control("사무실 PC", 60s);
    EXPECT_TRUE(row) << testnet_->log();
    if (!row) return "";
    const LogCursor log = log_mark();
    click(window_, *row);
    auto path = log.wait_for(R"(agent PC-0001: session \S+ ready on path (.+)$)", 90s);
    EXPECT_TRUE(path) << testnet_->log();
    EXPECT_TRUE(viewer_->wait_control("qv_end", 60s));
    video = viewer_->wait_control("video_rect", 60s).value_or(Rect{});
    EXPECT_GT(video.w, 0) << "no picture";
    hover(window_, video);
    run({"xdotool", "windowfocus", "--sync", window_});
    return path.value_or("");
  }

  // Types the letters of `letters` at a person's pace (0.3 s apart); each one's time until the
  // PC logged it, in seconds (30 when it never did).
  std::vector<double> keys_to_pc(const std::string& letters) {
    std::vector<double> out;
    for (char c : letters) {
      const LogCursor log = log_mark();
      const auto start = Clock::now();
      key(std::string(1, c));
      const bool got =
          log.wait_for(
                 fmt::format("agent PC-0001: input KeyDown vk=0x{:02x}( |$)", std::toupper(c)), 30s)
              .has_value();
      out.push_back(got ? std::chrono::duration<double>(Clock::now() - start).count() : 30.0);
      std::this_thread::sleep_for(300ms);
    }
    return out;
  }

  static void judge_keys(const char* what, const std::vector<double>& seconds) {
    std::string line;
    for (double s : seconds) line += fmt::format(" {:.3f}", s);
    std::printf("[strangers] %s: keys to the PC in s:%s\n", what, line.c_str());
    for (double s : seconds) {
      EXPECT_LT(s, std::chrono::duration<double>(kKeyMargin).count()) << what << ":" << line;
    }
  }
};

// The agents use the relay only: the viewer's punch runs out first, then it takes the relay. Its
// leg to the relay is slowed by 100 ms each way, so that every key typed waits a round trip for
// its acknowledgement, as on a real line: a forged una taken meanwhile would drop it for good.
class RelayStrangers : public Strangers {
 protected:
  void SetUp() override {
    testnet_args_ = {"--force-relay", "--shape-kbit", "4000", "--shape-delay-ms", "100"};
    Strangers::SetUp();
  }
};

// A stranger sends acknowledgement markers to the viewer's candidates from before the PC's first
// punch until the path is made, and answers anything the viewer sends it with a probe. The viewer
// never answers it: the session is made with the real PC, directly, and takes keys.
TEST_F(Strangers, APunchMarkerFromAThirdAddressLeavesThePunchToTheRealPc) {
  ASSERT_TRUE(testnet_->send_line("stranger-punch PC-0001"));
  ASSERT_TRUE(testnet_->wait_for("command: stranger-punch PC-0001", 10s)) << testnet_->log();
  const LogCursor log = log_mark();
  Rect video;
  const std::string path = connect(video);
  if (HasFailure()) return;
  ASSERT_TRUE(log.wait_for("agent PC-0001: a stranger at 127\\.0\\.0\\.2:\\d+ sends punch", 5s))
      << log.text();
  auto counts = log.wait_for(
      R"(agent PC-0001: the stranger sent (\d+ punch markers; the viewer sent it \d+))", 10s);
  ASSERT_TRUE(counts) << log.text();
  unsigned sent = 0, heard = 0;
  ASSERT_EQ(std::sscanf(counts->c_str(), "%u punch markers; the viewer sent it %u", &sent, &heard),
            2);
  std::printf(
      "[strangers] punch: the session was made on path %s; the stranger sent %u "
      "markers and heard %u datagrams from the viewer\n",
      path.c_str(), sent, heard);
  EXPECT_GT(sent, 10u) << "the stranger hardly spoke";
  EXPECT_EQ(heard, 0u) << "the viewer answered the stranger\n" << log.text();
  EXPECT_TRUE(path == "PUNCH" || path == "LOCAL-ONLY PUNCH") << path;
  judge_keys("after a stranger's punch markers", keys_to_pc("qwe"));
  EXPECT_EQ(log.count("agent PC-0001: session end"), 0) << log.text();
}

// On the relay path, two strangers (one on the relay's own host, one on another address) send
// the viewer's socket, for 4 s, datagrams that start with the session's relay id: KCP segments
// whose una lies far beyond what the viewer sent, and one whose length runs past the datagram.
// Keys typed meanwhile reach the PC promptly, none is lost, and the session goes on.
TEST_F(RelayStrangers, ForgedRelayDatagramsFromThirdSocketsLeaveTheSessionUnharmed) {
  Rect video;
  const std::string path = connect(video);
  if (HasFailure()) return;
  ASSERT_EQ(path, "relay");
  const LogCursor log = log_mark();
  say("!testnet stranger-relay 4000");
  ASSERT_TRUE(log.wait_for("agent PC-0001: strangers at .* forge relay datagrams", 10s))
      << log.text();
  const std::vector<double> during = keys_to_pc("asdfghjk");
  auto counts = log.wait_for(
      R"(agent PC-0001: the strangers sent (\d+ forged relay datagrams; the viewer sent them \d+))",
      10s);
  ASSERT_TRUE(counts) << log.text();
  unsigned sent = 0, heard = 0;
  ASSERT_EQ(std::sscanf(counts->c_str(), "%u forged relay datagrams; the viewer sent them %u",
                        &sent, &heard),
            2);
  std::printf("[strangers] relay: %u forged datagrams sent, %u heard back\n", sent, heard);
  EXPECT_GT(sent, 100u);
  EXPECT_EQ(heard, 0u);
  judge_keys("during forged relay datagrams", during);
  judge_keys("after them", keys_to_pc("lz"));
  // Every key arrived once, in order.
  std::vector<std::string> want;
  for (char c : std::string("asdfghjklz")) {
    want.push_back(fmt::format("KeyDown 0x{:02x}", std::toupper(c)));
    want.push_back(fmt::format("KeyUp 0x{:02x}", std::toupper(c)));
  }
  ASSERT_TRUE(keys_arrive(log, {want.back()}, 10s)) << log.text();
  EXPECT_EQ(keys_in(log.text()), want) << log.text();
  EXPECT_EQ(log.count("agent PC-0001: session end"), 0) << "the session ended\n" << log.text();
  EXPECT_TRUE(viewer_->wait_control("qv_end", 5s)) << "the session screen went";
  look("strangers_relay.png");
}

}  // namespace
}  // namespace quonvel::e2e
