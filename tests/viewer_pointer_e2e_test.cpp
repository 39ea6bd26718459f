// The pointer on the remote picture in the real quonvel-viewer: a button pressed there is let go
// there wherever the pointer goes, each click goes out at its own place whatever the pointer did
// just before, control switched off lets go of what the customer's PC has down, and a click made
// while a paste waits for its files follows the keys typed before it. What the PC received is
// read from the service's log.

#include <cmath>
#include <regex>

#include "platform/testing/xclip.h"
#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// One input event as the customer's PC logged it.
struct Logged {
  std::string kind;  // "MouseDown", "KeyUp", ...
  std::string detail;
  float x = -1, y = -1;  // the pointer's place, for button events
};

std::vector<Logged> inputs_in(const std::string& log_part) {
  static const std::regex kLine(R"(agent \S+: input (\w+) ?(.*))");
  static const std::regex kPlace(R"(x=([\d.]+) y=([\d.]+))");
  std::vector<Logged> out;
  std::istringstream in(log_part);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kLine)) continue;
    Logged e{m[1].str(), m[2].str()};
    std::smatch place;
    if (std::regex_search(e.detail, place, kPlace)) {
      e.x = std::stof(place[1].str());
      e.y = std::stof(place[2].str());
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string describe(const std::vector<Logged>& events) {
  std::string out;
  for (const auto& e : events) out += e.kind + " " + e.detail + "\n";
  return out;
}

// The button presses and releases of `events`, in order.
std::vector<Logged> buttons_of(const std::vector<Logged>& events) {
  std::vector<Logged> out;
  for (const auto& e : events) {
    if (e.kind == "MouseDown" || e.kind == "MouseUp") out.push_back(e);
  }
  return out;
}

class ViewerPointer : public ViewerE2e {
 protected:
  // A point of the picture at the fractions (u, v) of its width and height, in window pixels.
  static std::pair<int, int> on_picture(const Rect& video, double u, double v) {
    return {video.x + static_cast<int>(video.w * u), video.y + static_cast<int>(video.h * v)};
  }
  // Whether the PC's event is at the picture's point (px, py), within 1 % of the picture.
  static bool at_point(const Logged& e, const Rect& video, std::pair<int, int> p) {
    const double u = double(p.first - video.x) / video.w, v = double(p.second - video.y) / video.h;
    return std::abs(e.x - u) <= 0.01 && std::abs(e.y - v) <= 0.01;
  }
  // Waits until the PC has logged `n` button releases after `log`'s mark; its input events then.
  std::vector<Logged> after_releases(const LogCursor& log, int n) {
    std::vector<Logged> events;
    eventually(
        [&] {
          events = inputs_in(log.text());
          return std::count_if(events.begin(), events.end(),
                               [](const Logged& e) { return e.kind == "MouseUp"; }) >= n;
        },
        30s);
    return events;
  }
  // A spot of the toolbar no control covers: the middle of the widest gap between its controls.
  std::optional<std::pair<int, int>> toolbar_gap() {
    const auto end = viewer_->wait_control("qv_end", 10s);
    if (!end) return std::nullopt;
    const int y = end->cy();
    std::vector<std::pair<int, int>> spans;
    for (const auto& [name, r] : viewer_->ui_map()) {
      if (name.starts_with("focus: ") || name == "video_rect" || r.w <= 0) continue;
      if (r.y <= y && y < r.y + r.h) spans.emplace_back(r.x, r.x + r.w);
    }
    std::sort(spans.begin(), spans.end());
    int from = 0, best = 0, best_at = 0;
    for (const auto& [x0, x1] : spans) {
      if (x0 - from > best) {
        best = x0 - from;
        best_at = (from + x0) / 2;
      }
      from = std::max(from, x1);
    }
    if (best < 24) return std::nullopt;
    return std::pair{best_at, y};
  }
};

// A session with a customer's PC, which has the chat (a registered PC's has none), the pointer
// resting on the picture and the window holding the keyboard focus.
class ViewerPointerSupport : public ViewerPointer {
 protected:
  ViewerPointerSupport() { testnet_args_ = {"--support-agent", "pc"}; }
  Rect open_support_session() {
    start_viewer();
    if (HasFatalFailure()) return {};
    sign_in(1);
    if (HasFatalFailure()) return {};
    const Rect video = connect_support(1);
    [&] { ASSERT_GT(video.w, 0) << "no picture"; }();
    if (HasFatalFailure()) return {};
    hover(window_, video);
    run({"xdotool", "windowfocus", "--sync", window_});
    return video;
  }
};

// A drag from the picture let go over the toolbar's empty part, over a toolbar button and over
// the chat window: the PC gets the press and then its release (the place clamped into the
// picture), and a click afterwards comes as a press and a release at its own place.
TEST_F(ViewerPointerSupport, ADragFromThePictureIsLetGoThereWhereverItEnds) {
  const Rect video = open_support_session();
  if (HasFatalFailure()) return;
  const auto box = open_chat();
  ASSERT_TRUE(box);
  const auto chat_button = viewer_->wait_control("채팅", 10s);
  const auto gap = toolbar_gap();
  ASSERT_TRUE(chat_button && gap) << read_file(viewer_->ui_map_file());
  struct Case {
    const char* name;
    std::pair<int, int> release;
  };
  const Case cases[] = {
      {"the toolbar's empty part", *gap},
      {"a toolbar button", {chat_button->cx(), chat_button->cy()}},
      {"the chat window", {box->cx(), box->cy()}},
  };
  const auto press = on_picture(video, 0.2, 0.4), then = on_picture(video, 0.3, 0.6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCursor log = log_mark();
    run({"xdotool", "mousemove", "--window", window_, std::to_string(press.first),
         std::to_string(press.second), "mousedown", "1", "mousemove", "--window", window_,
         std::to_string(c.release.first), std::to_string(c.release.second), "mouseup", "1"});
    run({"xdotool", "mousemove", "--window", window_, std::to_string(then.first),
         std::to_string(then.second), "click", "1"});
    const std::vector<Logged> buttons = buttons_of(after_releases(log, 2));
    ASSERT_EQ(buttons.size(), 4u) << describe(inputs_in(log.text()));
    EXPECT_EQ(buttons[0].kind, "MouseDown");
    EXPECT_TRUE(at_point(buttons[0], video, press)) << describe(buttons);
    EXPECT_EQ(buttons[1].kind, "MouseUp");
    EXPECT_EQ(buttons[2].kind, "MouseDown");
    EXPECT_EQ(buttons[3].kind, "MouseUp");
    EXPECT_TRUE(at_point(buttons[2], video, then) && at_point(buttons[3], video, then))
        << describe(buttons);
  }
}

// With the chat box holding the keyboard and the pointer on it, the pointer goes onto the picture
// in one motion and clicks at once, and again 300 ms after the move: the PC gets the press and
// the release both at the clicked point.
TEST_F(ViewerPointerSupport, AClickRightAfterLeavingTheChatBoxLandsWhereItIsMade) {
  const Rect video = open_support_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_chat());
  const auto chat = viewer_->wait_control("닫기 [고객 채팅]", 10s);
  ASSERT_TRUE(chat);
  const auto point = on_picture(video, 0.2, 0.3);
  for (const char* pause : {"0", "0.3"}) {
    SCOPED_TRACE(std::string("clicked ") + pause + " s after the move");
    // The pointer rests on the box, which has the keyboard (a pass drew it there).
    ASSERT_TRUE(focus_field("채팅 입력"));
    const LogCursor log = log_mark();
    run({"xdotool", "mousemove", "--window", window_, std::to_string(point.first),
         std::to_string(point.second), "sleep", pause, "click", "1"});
    const std::vector<Logged> buttons = buttons_of(after_releases(log, 1));
    ASSERT_EQ(buttons.size(), 2u) << describe(inputs_in(log.text()));
    EXPECT_EQ(buttons[0].kind, "MouseDown");
    EXPECT_EQ(buttons[1].kind, "MouseUp");
    EXPECT_TRUE(at_point(buttons[0], video, point) && at_point(buttons[1], video, point))
        << describe(buttons);
  }
}

// Ctrl held on the remote screen, control switched off with the toolbar's toggle: the PC gets
// Ctrl's release, then nothing while control is off (keys, a click, Ctrl's own release); with
// control on again the next key is the first thing it gets.
TEST_F(ViewerPointer, ControlSwitchedOffLetsGoOfAHeldCtrl) {
  const Rect video = open_session();
  if (HasFatalFailure()) return;
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "Control_L"});
  ASSERT_TRUE(log.wait_for("agent PC-0001: input KeyDown vk=0xa2", 20s)) << log.text();
  ASSERT_TRUE(click_control("제어 중 — 클릭하면 조회만"));
  ASSERT_TRUE(viewer_->wait_control("조회만 — 클릭하면 제어 시작", 20s)) << "control is still on";
  ASSERT_TRUE(log.wait_for("agent PC-0001: input KeyUp vk=0xa2", 20s))
      << "Ctrl stayed down at the PC\n"
      << log.text();
  const auto point = on_picture(video, 0.4, 0.4);
  run({"xdotool", "key", "a", "mousemove", "--window", window_, std::to_string(point.first),
       std::to_string(point.second), "click", "1", "keyup", "Control_L"});
  ASSERT_TRUE(click_control("조회만 — 클릭하면 제어 시작"));
  ASSERT_TRUE(viewer_->wait_control("제어 중 — 클릭하면 조회만", 20s)) << "control stayed off";
  key("b");
  ASSERT_TRUE(log.wait_for("agent PC-0001: input KeyUp vk=0x42", 20s)) << log.text();
  const std::vector<Logged> events = inputs_in(log.text());
  std::vector<std::string> keys;
  for (const auto& e : events) keys.push_back(e.kind + " " + e.detail);
  // From Ctrl's press on (the pointer's move onto the picture may still come before it).
  keys.erase(keys.begin(), std::find(keys.begin(), keys.end(), "KeyDown vk=0xa2"));
  const std::vector<std::string> want{"KeyDown vk=0xa2", "KeyUp vk=0xa2", "KeyDown vk=0x42",
                                      "KeyUp vk=0x42"};
  EXPECT_EQ(keys, want) << describe(events);
}

// A Ctrl+V waits for the files copied here while the PC leaves their push unanswered, and the
// transfer panel shows: A typed and a click made on the picture beside the panel wait behind the
// paste. "전송 취소" ends the hold: the PC gets A, then the click at its place; the click on the
// panel's button is the panel's alone.
TEST_F(ViewerPointer, AClickMadeWhileAPasteWaitsFollowsTheKeysTypedBeforeIt) {
  const Rect video = open_session();
  if (HasFatalFailure()) return;
  say("!clip ignore-push on");
  ASSERT_TRUE(testnet_->wait_for("agent PC-0001: clip ignore-push on", 20s)) << testnet_->log();
  const fs::path outbox = root_ / "outbox";
  fs::create_directories(outbox);
  std::ofstream(outbox / "held.txt", std::ios::binary) << "held paste\n";
  const fs::path list = root_ / "uri_list";
  std::ofstream(list, std::ios::binary | std::ios::trunc)
      << "file://" << (outbox / "held.txt").string() << "\r\n";
  ASSERT_TRUE(platform::testing::xclip_copy_file("text/uri-list", list));
  const auto gen =
      testnet_->wait_for(R"(agent PC-0001: clip files offered gen=(\d+) count=1 )", 30s);
  ASSERT_TRUE(gen) << testnet_->log();
  const LogCursor log = log_mark();
  run({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
  const auto point = on_picture(video, 0.15, 0.8);
  run({"xdotool", "key", "a", "mousemove", "--window", window_, std::to_string(point.first),
       std::to_string(point.second), "click", "1"});
  ASSERT_TRUE(click_control("전송 취소"));
  const std::vector<Logged> events = after_releases(log, 1);
  std::vector<std::string> order;
  for (const auto& e : events) {
    if (e.detail == "vk=0x41" || e.kind == "MouseDown" || e.kind == "MouseUp") {
      order.push_back(e.kind + (e.kind.starts_with("Key") ? " A" : ""));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"KeyDown A", "KeyUp A", "MouseDown", "MouseUp"}))
      << describe(events);
  for (const auto& e : buttons_of(events))
    EXPECT_TRUE(at_point(e, video, point)) << describe(events);
  EXPECT_EQ(count_lines(log.text(), "input KeyDown vk=0x56"), 0) << log.text();
}

}  // namespace
}  // namespace quonvel::e2e
