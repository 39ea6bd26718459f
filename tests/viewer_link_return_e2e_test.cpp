// The real quonvel-viewer when its path to a registered PC comes back after an outage. The
// service shapes the viewer's direct path at 4 Mbit/s and cuts it for a while ("!testnet outage
// MS", both ways or one way alone). Whatever waited in the viewer must go out as soon as the path
// is back, not at the backed-off times its resends had reached during the outage: a key typed
// after the return reaches the PC within a second and a half, a paste's push ends within 2 s of
// the work that was left, and Ctrl's release reaches the PC although the paste it began still
// waits. What the PC received, and when, is read from the service's log as it is written.
//
// The outage's end is taken as the moment the service logged its start plus its length: the
// log line comes from the same thread right after the cut, so the end is known to within the
// pipe's latency. Each figure is printed for the record.
//
// With QUONVEL_E2E_FIREWALL set, the cut is made by the kernel instead: nftables rules drop the
// UDP datagrams from or to the viewer's sockets (as `ss` lists them) for the cut's length. This
// needs root and changes the firewall of the network namespace the test runs in, so run it in one
// of its own (`ip netns add NS; ip netns exec NS ip link set lo up; ip netns exec NS TEST`).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/testing/xclip.h"
#include "viewer_driver.h"
#include "viewer_test_data.h"

namespace quonvel::e2e {
namespace {

// The bound on a key's trip after the path is back. The speed figure is link_return_bench's
// (tens of milliseconds past the round trip); beside other work the key takes up to half a
// second here. A key that waits for the resend timers' backoff from the outage (3.2-7.3 s after
// a 10-14 s cut), or behind a segment sent once before the return and left to its own timeout
// (up to a second after a loaded path), fails it.
constexpr auto kKeyAfterReturn = 1500ms;
// A push's end may lag the work it had left by this much once the path is back.
constexpr auto kPushAfterReturn = 2s;

struct Cut {
  const char* what;
  const char* ways;  // the command's word, "" for both ways
};
constexpr Cut kBothWays{"both ways", ""};
constexpr Cut kTowardsPc{"towards the PC only", " to-pc"};
constexpr Cut kTowardsViewer{"towards the viewer only", " to-viewer"};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class LinkReturn : public ViewerE2e {
 protected:
  void SetUp() override {
    testnet_args_ = {"--shape-kbit", "4000"};
    ViewerE2e::SetUp();
    if (HasFatalFailure()) return;
    auto relay = testnet_->wait_for(R"(the viewer's link: .*; its relay \S+:(\d+))", 5s);
    ASSERT_TRUE(relay) << testnet_->log();
    viewer_args_ = {"--relay-port", *relay};
  }

  // Signed in and connected to the first PC on the shaped direct path, its picture still, the
  // pointer on the picture and the keyboard there.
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

  void TearDown() override {
    if (restore_.joinable()) restore_.join();
    ViewerE2e::TearDown();
  }

  // Cuts the path for `length` the way `cut` says; the moment it comes back.
  Clock::time_point cut_for(const LogCursor& log, const Cut& cut,
                            std::chrono::milliseconds length) {
    if (firewall_) return firewall_cut_for(log, cut, length);
    say(fmt::format("!testnet outage {}{}", length.count(), cut.ways));
    const auto cut_line =
        log.wait_for(fmt::format(R"(agent PC-0001: the viewer's link is cut for {} ms \({}\))",
                                 length.count(), cut.what),
                     10s);
    const auto back = Clock::now() + length;
    if (!cut_line) [&] { FAIL() << "no cut\n" << log.text(); }();  // fatal: HasFatalFailure()
    return back;
  }

  // The same cut made by nftables in the test's network namespace. An outage of no length first
  // has the service log what it logs at a cut (the count of a pushed set's bytes).
  Clock::time_point firewall_cut_for(const LogCursor& log, const Cut& cut,
                                     std::chrono::milliseconds length) {
    say("!testnet outage 0");
    EXPECT_TRUE(log.wait_for("agent PC-0001: the viewer's link is cut for 0 ms", 10s));
    if (restore_.joinable()) restore_.join();
    std::string ports;
    const std::string owner = fmt::format("pid={},", viewer_->pid());
    std::istringstream sockets(run({"ss", "-H", "-u", "-a", "-n", "-p"}).out);
    for (std::string line; std::getline(sockets, line);) {
      if (line.find(owner) == std::string::npos) continue;
      std::istringstream fields(line);
      std::string state, recv_q, send_q, local;
      fields >> state >> recv_q >> send_q >> local;
      ports += (ports.empty() ? "" : ", ") + local.substr(local.rfind(':') + 1);
    }
    EXPECT_FALSE(ports.empty()) << "no socket of the viewer's";
    std::string rules =
        "table inet quonvel_cut {\n  chain out {\n"
        "    type filter hook output priority 0;\n";
    if (std::string_view(cut.ways) != " to-viewer")
      rules += "    udp sport { " + ports + " } drop\n";
    if (std::string_view(cut.ways) != " to-pc") rules += "    udp dport { " + ports + " } drop\n";
    rules += "  }\n}\n";
    const fs::path file = root_ / "cut.nft";
    std::ofstream(file) << rules;
    EXPECT_EQ(run({"nft", "-f", file.string()}).status, 0) << rules;
    const auto back = Clock::now() + length;
    std::printf("[link return] nftables cut of the viewer's UDP ports %s, %s\n", ports.c_str(),
                cut.what);
    restore_ = std::thread([back] {
      std::this_thread::sleep_until(back);
      run({"nft", "delete", "table", "inet", "quonvel_cut"});
    });
    return back;
  }

  // The time from `from` until the PC logs `event` ("KeyDown 0x50") after `log`'s mark (next to
  // nothing when it was logged before `from`); `limit` and more when it never is.
  static Clock::duration until_logged(const LogCursor& log, const std::string& event,
                                      std::chrono::milliseconds limit,
                                      Clock::time_point from = Clock::now()) {
    std::string line = event;
    line.insert(line.find(' ') + 1, "vk=");
    if (!log.wait_for("agent PC-0001: input " + line + "( |$)", limit)) return limit + 1ms;
    return Clock::now() - from;
  }

  // The `nth` count after `log`'s mark of the bytes of the viewer's file set the PC has, and of
  // its length.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes_in(const LogCursor& log,
                                                                         int nth) {
    auto in =
        log.wait_for(R"(agent PC-0001: (\d+ of \d+) bytes of the viewer's file set in)", 5s, nth);
    std::uint64_t got = 0, len = 0;
    if (!in || std::sscanf(in->c_str(), "%lu of %lu", &got, &len) != 2) return std::nullopt;
    return std::pair{got, len};
  }

  bool firewall_ = std::getenv("QUONVEL_E2E_FIREWALL") != nullptr;
  std::thread restore_;  // ends the firewall's cut

  // A set of two files of 1.5 MB copied here with xclip and seen offered by the PC; the offer's
  // generation. `tag` keeps each set's bytes apart.
  std::string copy_local_files(int tag) {
    const fs::path outbox = root_ / fmt::format("outbox{}", tag);
    fs::create_directories(outbox);
    std::string uris;
    for (std::uint32_t i = 0; i < 2; ++i) {
      const std::string name = fmt::format("set{}_{}.bin", tag, i);
      std::ofstream(outbox / name, std::ios::binary)
          << pattern_bytes(1'500'000, 70 + 2 * static_cast<std::uint32_t>(tag) + i);
      uris += file_uri(outbox / name) + "\r\n";
    }
    const fs::path list = root_ / fmt::format("uri_list{}", tag);
    std::ofstream(list, std::ios::binary | std::ios::trunc) << uris;
    EXPECT_TRUE(platform::testing::xclip_copy_file("text/uri-list", list));
    auto offered =
        testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=2 )", 60s, tag);
    EXPECT_TRUE(offered) << testnet_->log();
    return offered.value_or("");
  }
};

// After a cut of each kind, keys typed during it (one a second, a person typing on) and a key
// typed once the path is back all reach the PC in order, the last within a second and a half.
// Before, the viewer's resends had backed off to seconds apart during the cut and the first key
// after it came 3 to 7 s late.
TEST_F(LinkReturn, AKeyTypedAfterTheLinkComesBackReachesThePcWithinASecondAndAHalf) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  struct Row {
    Cut cut;
    std::chrono::milliseconds length;
  };
  for (const Row& row :
       {Row{kBothWays, 10s}, Row{kTowardsPc, 10s}, Row{kTowardsViewer, 10s}, Row{kBothWays, 14s}}) {
    SCOPED_TRACE(fmt::format("{} {} s", row.cut.what, row.length.count() / 1000));
    const LogCursor log = log_mark();
    const auto back = cut_for(log, row.cut, row.length);
    if (HasFatalFailure()) return;  // a slow key of an earlier row still lets the next one run
    std::vector<std::string> typed;
    for (const char c : std::string("asdfghjklz")) {
      if (Clock::now() + 1500ms > back) break;
      key(std::string(1, c));
      typed.push_back(fmt::format("KeyDown 0x{:02x}", std::toupper(c)));
      typed.push_back(fmt::format("KeyUp 0x{:02x}", std::toupper(c)));
      std::this_thread::sleep_for(1s);  // the operator's pace, not a wait for the program
    }
    std::this_thread::sleep_until(back + 300ms);  // the operator types on once it is back
    const auto typed_at = Clock::now();
    key("p");
    const Clock::duration probe = until_logged(log, "KeyDown 0x50", 10s, typed_at);
    const double waited_for_first =
        seconds(typed_at - back) + seconds(probe);  // bounds the outage keys too
    std::printf(
        "[link return] %s %lld s: the key typed %.2f s after the return reached the PC in "
        "%.3f s (%zu keys typed during the cut)\n",
        row.cut.what, static_cast<long long>(row.length.count() / 1000), seconds(typed_at - back),
        seconds(probe), typed.size() / 2);
    if (std::getenv("QUONVEL_KCP_TRACE") != nullptr) {
      // The moments on the clock of the stream's trace, to lay the trace against.
      std::printf("[link return] the path came back at %.3f ms; the key was typed at %.3f ms\n",
                  std::chrono::duration<double, std::milli>(back.time_since_epoch()).count(),
                  std::chrono::duration<double, std::milli>(typed_at.time_since_epoch()).count());
    }
    EXPECT_LT(probe, kKeyAfterReturn) << "waited " << waited_for_first << " s\n" << log.text();
    typed.push_back("KeyDown 0x50");
    std::vector<std::string> seen = keys_in(log.text());
    std::erase_if(seen, [&](const std::string& k) {
      return std::find(typed.begin(), typed.end(), k) == typed.end();
    });
    // Only the probe's release may still be on its way.
    EXPECT_EQ(
        std::vector<std::string>(seen.begin(), seen.begin() + std::min(seen.size(), typed.size())),
        typed)
        << "every key of the cut, in order, before the one after it\n"
        << log.text();
    ASSERT_TRUE(keys_arrive(log, {"KeyUp 0x50"}, 10s)) << log.text();
    EXPECT_EQ(log.count("agent PC-0001: session "), 0) << "the session was lost\n" << log.text();
    std::this_thread::sleep_for(1s);
  }
}

// A push of 3 MB cut for 14 s once a part of it has crossed: once the path is back it ends within
// 2 s of the work it had left (its bytes still to go at its pace in the 1.5 s before the cut),
// with one V after it. Before, the push stood still for 6 s after the return and ended 10.6 s after
// it with 5.2 s of work left; cut towards the PC only it ended 14 s after the return.
TEST_F(LinkReturn, APushCutForFourteenSecondsEndsWithinTwoSecondsOfTheWorkItHadLeft) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  int tag = 0;
  for (const Cut& cut : {kBothWays, kTowardsPc}) {
    SCOPED_TRACE(cut.what);
    const std::string gen = copy_local_files(++tag);
    ASSERT_FALSE(gen.empty());
    const LogCursor log = log_mark();
    run({"xdotool", "key", "ctrl+v"});
    ASSERT_TRUE(log.wait_for("agent PC-0001: clip files begin gen=" + gen + " ", 30s))
        << log.text();
    // The push's own pace, from two counts of what the PC has: one once it is under way (an
    // outage of no length only logs the count), one at the cut.
    std::this_thread::sleep_for(500ms);
    say("!testnet outage 0");
    const auto first = bytes_in(log, 1);
    ASSERT_TRUE(first) << log.text();
    const auto first_at = Clock::now();
    std::this_thread::sleep_for(1500ms);
    const auto back = cut_for(log, cut, 14s);
    if (HasFatalFailure()) return;
    const auto cut_at = back - 14s;
    const auto second = bytes_in(log, 2);
    ASSERT_TRUE(second) << log.text();
    const auto [got, len] = *second;
    ASSERT_GT(got, first->first) << "nothing crossed before the cut";
    ASSERT_LT(got, len) << "the push ended before the cut";
    const double pace = static_cast<double>(got - first->first) / seconds(cut_at - first_at);
    const double left = static_cast<double>(len - got) / pace;
    const std::string received = "agent PC-0001: clip files received gen=" + gen + " items=2 ";
    ASSERT_TRUE(log.wait_for(received, 120s)) << log.text();
    const double ended = seconds(Clock::now() - back);
    std::printf(
        "[link return] %s 14 s: %lu of %lu bytes in at the cut (%.0f kB/s); the push "
        "ended %.2f s after the return with %.2f s of work left\n",
        cut.what, got, len, pace / 1000, ended, left);
    EXPECT_LT(ended, left + seconds(kPushAfterReturn)) << log.text();
    ASSERT_TRUE(keys_arrive(log, {"KeyDown 0x56", "KeyUp 0x56"}, 10s)) << log.text();
    const std::string text = log.text();
    EXPECT_EQ(count_lines(text, "input KeyDown vk=0x56"), 1) << text;
    EXPECT_LT(text.find(received), text.find("input KeyDown vk=0x56")) << text;
    EXPECT_EQ(log.count("agent PC-0001: clip files cancelled"), 0) << text;
    EXPECT_EQ(log.count("agent PC-0001: session "), 0) << "the session was lost\n" << text;
    std::this_thread::sleep_for(1s);
  }
}

// Ctrl held, V pressed, and the path cut while the push runs; Ctrl let go during the cut. The PC
// had Ctrl down before the cut, so its release is owed: it arrives within a second and a half of
// the path's return, while the push is still going, not behind the held paste. The V goes out
// after the push under a Ctrl of its own, and no key is left down at the PC. Before, the PC held
// Ctrl down for the whole stall (38 to 69 s).
TEST_F(LinkReturn, CtrlsReleaseReachesThePcWhileAPushIsStalled) {
  open_session_on_link();
  if (HasFatalFailure()) return;
  int tag = 0;
  for (const Cut& cut : {kTowardsPc, kBothWays}) {
    SCOPED_TRACE(cut.what);
    const std::string gen = copy_local_files(++tag);
    ASSERT_FALSE(gen.empty());
    const LogCursor log = log_mark();
    run({"xdotool", "keydown", "Control_L"});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "key", "v"});
    ASSERT_TRUE(log.wait_for("agent PC-0001: clip files begin gen=" + gen + " ", 30s))
        << log.text();
    ASSERT_TRUE(keys_arrive(log, {"KeyDown 0xa2"}, 5s)) << log.text();
    std::this_thread::sleep_for(1s);
    const auto back = cut_for(log, cut, 12s);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(1s);  // the operator lets go of Ctrl during the cut
    run({"xdotool", "keyup", "Control_L"});
    std::this_thread::sleep_until(back);
    const Clock::duration release = until_logged(log, "KeyUp 0xa2", 20s);
    std::printf("[link return] %s 12 s: Ctrl's release reached the PC %.3f s after the return\n",
                cut.what, seconds(release));
    EXPECT_LT(release, kKeyAfterReturn) << log.text();
    const std::string received = "agent PC-0001: clip files received gen=" + gen + " items=2 ";
    ASSERT_TRUE(log.wait_for(received, 120s)) << log.text();
    ASSERT_TRUE(keys_arrive(log, {"KeyUp 0x56"}, 10s)) << log.text();
    const std::string text = log.text();
    EXPECT_LT(text.find("input KeyUp vk=0xa2"), text.find(received))
        << "the release waited behind the paste\n"
        << text;
    EXPECT_LT(text.find(received), text.find("input KeyDown vk=0x56")) << text;
    EXPECT_EQ(count_lines(text, "input KeyDown vk=0x56"), 1) << text;
    const std::vector<std::string> keys = keys_in(text);
    // Each key's last word at the PC is its release (the viewer may add spare releases of the
    // modifiers: those leave nothing down).
    for (const char* vk : {"0xa2", "0x11", "0x56"}) {
      const auto last = std::find_if(keys.rbegin(), keys.rend(), [&](const std::string& k) {
        return k.ends_with(std::string(" ") + vk);
      });
      EXPECT_TRUE(last != keys.rend() && last->starts_with("KeyUp")) << vk << " left down\n"
                                                                     << text;
    }
    const auto v_at = std::find(keys.begin(), keys.end(), "KeyDown 0x56");
    ASSERT_NE(v_at, keys.end());
    EXPECT_NE(std::find(keys.begin(), v_at, "KeyDown 0x11"), v_at)
        << "the V went out without a Ctrl of its own\n"
        << text;
    EXPECT_EQ(log.count("agent PC-0001: session "), 0) << "the session was lost\n" << text;
    std::this_thread::sleep_for(1s);
  }
}

}  // namespace
}  // namespace quonvel::e2e
