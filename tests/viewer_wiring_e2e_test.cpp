// The parts that main() plugs into the program, seen from outside the real quonvel-viewer: the
// X clipboard shared both ways with the remote PC, and the remote pointer drawn over the picture.
// The customer's side is played through the service's "say" command.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>

#include "platform/clip_formats.h"
#include "platform/testing/xclip.h"
#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// The agents log clipboard content as FNV-1a 64 hashes.
using e2e::fnv1a_hex;
std::string fnv1a_hex(const std::vector<std::uint8_t>& bytes) {
  return fnv1a_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Another program on the viewer's display copies `data` as `target` (xclip keeps serving it
// until something else takes the clipboard).
void xclip_copy(const fs::path& dir, const std::string& target, const std::string& data) {
  const fs::path file = dir / "xclip_input";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
  ASSERT_TRUE(platform::testing::xclip_copy_file(target, file));
}

// What the display's clipboard holds as `target`, read again for up to 20 s until `done` says
// it is what the test waits for; the last read.
std::string xclip_read_until(const std::string& target,
                             const std::function<bool(const std::string&)>& done) {
  std::string got;
  eventually(
      [&] {
        got = platform::testing::xclip_paste(target).value_or("");
        return done(got);
      },
      20s);
  return got;
}

// The places where two screenshots of the same rectangle (RGB, `width` pixels a row) differ
// clearly: some channel by more than 40 (the picture itself is still and decodes the same).
std::vector<std::pair<int, int>> changed_pixels(const std::string& a, const std::string& b,
                                                int width) {
  std::vector<std::pair<int, int>> out;
  if (a.size() != b.size() || width <= 0) return out;
  for (std::size_t i = 0; i + 2 < a.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      int d = static_cast<unsigned char>(a[i + c]) - static_cast<unsigned char>(b[i + c]);
      if (d > 40 || d < -40) {
        const int n = static_cast<int>(i / 3);
        out.emplace_back(n % width, n / width);
        break;
      }
    }
  }
  return out;
}

// The square a pointer picture (at most 32 x 32 around its hotspot) can cover when the remote
// pointer is at (fx, fy) of a picture shown `w` x `h`: in the picture rectangle's pixels.
struct Square {
  int x0, y0, x1, y1;
  bool contains(std::pair<int, int> p) const {
    return p.first >= x0 && p.first <= x1 && p.second >= y0 && p.second <= y1;
  }
};
Square pointer_square(float fx, float fy, const Rect& video) {
  const int x = static_cast<int>(fx * static_cast<float>(video.w));
  const int y = static_cast<int>(fy * static_cast<float>(video.h));
  return {x - 34, y - 34, x + 34, y + 34};
}

// Runs `body` while the local pointer keeps moving to and fro over the picture at (x, y) of the
// window: the operator's input is never older than a few tens of milliseconds meanwhile.
std::string while_moving(const std::string& window, int x, int y,
                         const std::function<std::string()>& body) {
  std::atomic<bool> stop{false};
  std::atomic<int> moves{0};
  std::thread mover([&] {
    for (int i = 0; !stop; ++i) {
      run({"xdotool", "mousemove", "--window", window, std::to_string(x + (i % 2) * 6),
           std::to_string(y)});
      ++moves;
      // The pace of a hand that keeps moving: no wait for the program, which may take them all.
      std::this_thread::sleep_for(40ms);
    }
  });
  // The body starts with the pointer already on the move (and left the place it was).
  EXPECT_TRUE(eventually([&] { return moves >= 2; }, 10s)) << "xdotool moved nothing";
  std::string out = body();
  stop = true;
  mover.join();
  return out;
}

// Sessions with control and clipboard sharing on (the program's defaults).
class ViewerWiring : public ViewerE2e {
 protected:
  fs::path agent_files() const { return testnet_->state_dir() / "agent-files"; }
};

// Text, image and a file set cross between the viewer's X clipboard and the customer's PC both
// ways, through the clipboard backend the program opens once its window is up.
TEST_F(ViewerWiring, ClipboardTextImageAndFilesCrossBothWays) {
  Rect video = open_session();
  ASSERT_GT(video.w, 0);

  // The customer copies a text: the viewer's display holds it.
  const std::string remote_text = "원격 PC에서 복사 remote-1";
  say("!clip text " + remote_text);
  EXPECT_TRUE(testnet_->wait_for("agent PC-0001: clip text sent", 20s)) << testnet_->log();
  EXPECT_EQ(xclip_read_until("UTF8_STRING", [&](const std::string& s) { return s == remote_text; }),
            remote_text);

  // A Korean text copied on the viewer's display reaches the customer.
  const std::string local_text = "안녕하세요, 클립보드 공유";
  xclip_copy(root_, "UTF8_STRING", local_text);
  EXPECT_TRUE(testnet_->wait_for(
      "agent PC-0001: clip text received len=" + std::to_string(local_text.size()) +
          " hash=" + fnv1a_hex(local_text),
      30s))
      << testnet_->log();

  // The customer copies a picture: the viewer's display offers it as PNG, pixel for pixel.
  say("!clip image 64x48");
  auto offer_hash = testnet_->wait_for(
      R"(agent PC-0001: clip image offer gen=\d+ 64x48 len=\d+ hash=([0-9a-f]{16}))", 20s);
  ASSERT_TRUE(offer_hash) << testnet_->log();
  std::optional<platform::ClipImage> pasted;
  xclip_read_until("image/png", [&](const std::string& png) {
    pasted = platform::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    return pasted && pasted->width == 64;
  });
  ASSERT_TRUE(pasted) << "no picture on the viewer's clipboard";
  EXPECT_EQ(pasted->height, 48u);
  EXPECT_EQ(fnv1a_hex(pasted->rgba), *offer_hash);

  // A picture copied on the viewer's display reaches the customer.
  platform::ClipImage local_image;
  local_image.width = 40;
  local_image.height = 30;
  for (std::uint32_t i = 0; i < local_image.width * local_image.height; ++i) {
    local_image.rgba.insert(local_image.rgba.end(), {static_cast<std::uint8_t>(i * 7),
                                                     static_cast<std::uint8_t>(i / 3), 200, 255});
  }
  auto png = platform::encode_png(local_image);
  ASSERT_TRUE(png);
  xclip_copy(root_, "image/png", *png);
  EXPECT_TRUE(
      testnet_->wait_for(R"(agent PC-0001: clip image received gen=\d+ 40x30 len=4800 hash=)" +
                             fnv1a_hex(local_image.rgba) + " stored=true",
                         30s))
      << testnet_->log();

  // Files copied in a file manager of the viewer's desktop, pasted on the customer's PC.
  const fs::path outbox = root_ / "outbox";
  fs::create_directories(outbox / "사진 폴더");
  const std::string report = "분기 보고서\nquarterly report\n";
  std::ofstream(outbox / "보고서 1.txt", std::ios::binary) << report;
  std::ofstream(outbox / "사진 폴더" / "a.bin", std::ios::binary) << std::string(70'000, 'x');
  xclip_copy(root_, "text/uri-list",
             file_uri(outbox / "보고서 1.txt") + "\r\n" + file_uri(outbox / "사진 폴더") + "\r\n");
  auto offered = testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=2 )", 30s);
  ASSERT_TRUE(offered) << testnet_->log();
  say("!clip paste");
  auto into = testnet_->wait_for("agent PC-0001: clip files received gen=" + *offered +
                                     R"( items=\d+ len=\d+ hash=[0-9a-f]+ into (.+))",
                                 60s);
  ASSERT_TRUE(into) << testnet_->log();
  const fs::path pasted_into = agent_files() / *into;  // relative to the folder the agent serves
  EXPECT_EQ(read_file(pasted_into / "보고서 1.txt"), report);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(pasted_into / "사진 폴더" / "a.bin", ec), 70'000u) << ec.message();
}

// The toolbar's clipboard switch turned off, two texts copied on the viewer's display meanwhile,
// the switch on again with no further copy: the customer's PC gets the last of them, once.
// Turned off and on again with nothing copied, the switch sends nothing: the next text the PC
// gets is the next one copied. Three rounds, at a person's pace.
TEST_F(ViewerWiring, TheClipboardSwitchTurnedBackOnSendsWhatWasCopiedMeanwhile) {
  Rect video = open_session();
  ASSERT_GT(video.w, 0);
  const std::string on = "클립보드 공유 중 — 클릭하면 끄기";
  const std::string off = "클립보드 비공유 — 클릭하면 공유";
  auto pace = [](std::chrono::milliseconds ms = 500ms) { std::this_thread::sleep_for(ms); };
  auto share = [&](bool turn_on) {
    ASSERT_TRUE(click_control(turn_on ? off : on, 10s));
    ASSERT_TRUE(viewer_->wait_control(turn_on ? on : off, 10s)) << "the switch did not turn";
    pace();
  };
  auto received = [](const std::string& text) {
    return "agent PC-0001: clip text received len=" + std::to_string(text.size()) +
           " hash=" + fnv1a_hex(text);
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string n = std::to_string(round);
    const std::string first = "꺼진 동안 첫 복사 " + n, last = "꺼진 동안 마지막 복사 " + n;
    const std::string next = "다시 켠 뒤의 복사 " + n;
    const LogCursor log = log_mark();
    share(false);
    if (HasFatalFailure()) return;
    xclip_copy(root_, "UTF8_STRING", first);
    pace();
    xclip_copy(root_, "UTF8_STRING", last);
    pace();
    share(true);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(log.wait_for(received(last), 20s)) << "not sent when the switch came on\n"
                                                   << log.text();
    share(false);
    if (HasFatalFailure()) return;
    share(true);
    if (HasFatalFailure()) return;
    xclip_copy(root_, "UTF8_STRING", next);
    EXPECT_TRUE(log.wait_for(received(next), 20s)) << log.text();
    EXPECT_EQ(log.count("agent PC-0001: clip text received"), 2)
        << "the PC got other texts than the last one copied while off and the next\n"
        << log.text();
    std::printf("[clipboard switch] round %d: the PC got %s\n", round,
                log.count(received(last)) == 1 ? "the last text copied while off, once"
                                               : "not the last text copied while off");
  }
}

// The remote pointer's picture (the cursor library main() hands the renderer) is drawn at the
// position the customer's PC reports, once the operator's own pointer has rested for a second,
// follows the next position, and shows at once while the pointer is captured (gaming mode).
TEST_F(ViewerWiring, RemotePointerDrawnAtItsPositionAfterRestAndAtOnceWhenCaptured) {
  Rect video = open_session();
  ASSERT_GT(video.w, 0);
  say("!testnet still on");
  say("!testnet pointer 0.700 0.600");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: pointer at 0.700 0.600", 20s)) << testnet_->log();
  const int rest_x = video.x + video.w / 4, rest_y = video.y + video.h * 9 / 10;
  auto shot = [&] { return screenshot(window_, video); };

  // While the operator moves the pointer, only the picture shows. The still picture has reached
  // the screen once three shots in a row are alike (the moving one changes every frame).
  std::string frame = while_moving(window_, rest_x, rest_y, [&] {
    std::string before = shot(), last = shot(), now;
    eventually(
        [&] {
          now = shot();
          const bool still = !now.empty() && now == last && last == before;
          before = std::exchange(last, now);
          return still;
        },
        30s);
    return now;
  });
  ASSERT_FALSE(frame.empty());

  // Resting: the pointer's picture lies at the reported position, and nothing else changed.
  const Square first = pointer_square(0.7f, 0.6f, video);
  auto wait_drawn = [&](const Square& at) {
    std::vector<std::pair<int, int>> changed;
    eventually(
        [&] {
          changed = changed_pixels(frame, shot(), video.w);
          return std::ranges::any_of(changed, [&](auto p) { return at.contains(p); });
        },
        15s);
    return changed;
  };
  auto changed = wait_drawn(first);
  EXPECT_GT(std::ranges::count_if(changed, [&](auto p) { return first.contains(p); }), 20);
  EXPECT_EQ(std::ranges::count_if(changed, [&](auto p) { return !first.contains(p); }), 0);

  // The next position: the picture moves there and leaves the old one.
  say("!testnet pointer 0.200 0.300");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: pointer at 0.200 0.300", 20s));
  const Square second = pointer_square(0.2f, 0.3f, video);
  changed = wait_drawn(second);
  EXPECT_GT(std::ranges::count_if(changed, [&](auto p) { return second.contains(p); }), 20);
  EXPECT_EQ(std::ranges::count_if(changed, [&](auto p) { return !second.contains(p); }), 0);

  // Gaming mode, then a click on the picture captures the pointer: the remote pointer shows at
  // once, however busy the operator's mouse.
  auto settings = viewer_->wait_control("원격 설정", 10s);
  ASSERT_TRUE(settings) << "the settings entry is not in the map";
  click(window_, *settings);
  auto gaming = viewer_->wait_control("gaming_switch", 10s);
  ASSERT_TRUE(gaming);
  click(window_, *gaming);
  EXPECT_TRUE(testnet_->wait_for("agent PC-0001: control SetGamingMode enabled=true", 20s))
      << testnet_->log();
  // A click beside the settings window closes it; the next one on the picture captures.
  click(window_, Rect{rest_x, rest_y, 0, 0});
  ASSERT_TRUE(viewer_->wait_control_gone("gaming_switch", 10s))
      << "the settings window stayed open";
  // For a moment after an overlay closes the picture takes no input (by design). The program
  // sends one move of its own as the pointer leaves the overlay, whenever that is; a second move
  // is one of the operator's, forwarded again: the moment is over.
  const LogCursor log = log_mark();
  while_moving(window_, rest_x, rest_y, [&] {
    EXPECT_TRUE(log.wait_for("agent PC-0001: input MouseMove ", 20s, 2))
        << "the picture never took the pointer again\n"
        << log.text();
    return std::string();
  });
  click(window_, Rect{rest_x, rest_y, 0, 0});
  // The click that captures reaches no PC, nor does its release. Captured: a click where the
  // pointer now is goes out at the remote pointer's place, not at the local one.
  run({"xdotool", "click", "1"});
  ASSERT_TRUE(testnet_->wait_for(R"(agent PC-0001: input MouseUp button=0 x=0\.200 y=0\.300)", 20s))
      << testnet_->log();
  const std::string captured = while_moving(window_, rest_x, rest_y, shot);
  changed = changed_pixels(frame, captured, video.w);
  EXPECT_GT(std::ranges::count_if(changed, [&](auto p) { return second.contains(p); }), 20);
}

// Tab from the password reaches the sign-in button, which then wears the white focus ring (none
// before, while the click put the keyboard in the password field).
TEST_F(ViewerWiring, TabFocusRingOnTheSignInButton) {
  start_viewer();
  auto password = viewer_->wait_control("비밀번호", 60s);
  auto button = viewer_->wait_control("원격접속 시작", 5s);
  ASSERT_TRUE(password && button) << viewer_->output();
  ASSERT_TRUE(focus_field("비밀번호"));
  EXPECT_EQ(focus_ring_pixels(window_, *button), 0u);
  key("Tab");
  EXPECT_TRUE(viewer_->wait_focus("원격접속 시작", 10s)) << "Tab left the keyboard elsewhere";
  EXPECT_TRUE(wait_focus_ring(window_, *button, true)) << "no ring on the focused button";
}

}  // namespace
}  // namespace quonvel::e2e
