// The real quonvel-viewer driven as the operator's hands drive it, judged by what the customer's
// PC gets: the agents' input events read from the service's log, what each PC has down as those
// events come, and a fixture with a session whose PC's events a test reads. For the real-program
// tests of held keys and buttons; include it after the driver's other headers (Xlib's macros).
#pragma once

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_events.h"
#include "e2e_support.h"
#include "platform/testing/xclip.h"
#include "viewer_driver.h"
#include "viewer_hands_log.h"

// After the driver: Xlib's macros (None, Status, True) would clash with names in its headers.
#include "x_spare_key.h"

namespace quonvel::e2e {

// The PC a row needs: a customer's (its session has the chat box) or the account's registered
// one (a drop of it is followed by a reconnection).
enum class Pc { Customer, Registered };

// A support session with a customer's PC (the session with the chat box) and, for the rows that
// need a registered PC's drop and reconnection, a session with the account's first PC.
class HandsDriver : public ViewerE2e {
 protected:
  HandsDriver() { testnet_args_ = {"--support-agent", "pc", "--support-delay-ms", "500"}; }

  // A point of the picture at the fractions (u, v) of its width and height, in window pixels.
  std::pair<int, int> on_picture(double u, double v) const {
    return {video_.x + static_cast<int>(video_.w * u), video_.y + static_cast<int>(video_.h * v)};
  }
  std::vector<std::string> at(double u, double v) const {
    const auto [x, y] = on_picture(u, v);
    return {"mousemove", "--window", window_, std::to_string(x), std::to_string(y)};
  }
  // xdotool with `steps` in one command: its events reach the program in one batch.
  static void xdotool(std::vector<std::vector<std::string>> steps) {
    std::vector<std::string> args{"xdotool"};
    for (auto& s : steps) args.insert(args.end(), s.begin(), s.end());
    run(args);
  }

  // Presses or lets go of the key of `keysym` alone. xdotool presses Alt_L with Alt_R (it sets
  // the modifier its own way), which would hide what right Alt does.
  static void raw_key(const char* keysym, bool down) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
    EXPECT_NE(code, 0) << keysym;
    XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
  }

  // This agent's events after `log`'s mark, and the wait for one of them (agent_events.h).
  std::vector<std::string> events_since(const LogCursor& log) const {
    return agent_events_since(log, agent_);
  }
  std::vector<std::string> wait_event(const LogCursor& log, const std::string& event, int n = 1,
                                      std::chrono::milliseconds limit = 30s) const {
    return wait_agent_event(log, agent_, event, n, limit);
  }

  // Switches control off or on with the toolbar's toggle and waits for the toggle to say so;
  // the pointer rests on the picture again afterwards.
  void set_control(bool on) {
    const std::string off_label = "조회만 — 클릭하면 제어 시작";
    const std::string on_label = "제어 중 — 클릭하면 조회만";
    ASSERT_TRUE(click_control(on ? off_label : on_label));
    ASSERT_TRUE(viewer_->wait_control(on ? on_label : off_label, 20s))
        << "control did not go " << (on ? "on" : "off");
    hover(window_, video_);
  }

  // A file copied in this desktop's file manager (text/uri-list), offered to the PC; false when
  // the PC never saw the offer. `size` bytes of a fixed random sequence, or `text`.
  bool copy_local_file(const std::string& name, std::size_t size, const std::string& text = {}) {
    const fs::path outbox = root_ / ("outbox" + std::to_string(++copies_));
    fs::create_directories(outbox);
    if (text.empty()) {
      write_random(outbox / name, size, static_cast<std::uint32_t>(copies_));
    } else {
      std::ofstream(outbox / name, std::ios::binary) << text;
    }
    const fs::path list = root_ / "uri_list";
    std::ofstream(list, std::ios::binary | std::ios::trunc) << file_uri(outbox / name) << "\r\n";
    const LogCursor log = log_mark();
    if (!platform::testing::xclip_copy_file("text/uri-list", list)) return false;
    return log.wait_for("agent " + agent_ + R"(: clip files offered gen=\d+ count=1 )", 30s)
        .has_value();
  }
  bool copy_local_file(const std::string& name, const std::string& text) {
    return copy_local_file(name, text.size(), text);
  }

  // The customer at the PC does `text` there ("!clip slow-ack 150").
  void customer(const std::string& text) {
    ASSERT_TRUE(testnet_->send_line("say " + agent_ + " " + text));
  }

  // The registered PC drops out without a word; 15 s of silence end the session and the
  // reconnection reaches a new agent of the PC, whose picture the pointer rests on.
  void drop_and_reconnect(const LogCursor& log) {
    customer("!testnet drop 600000");
    ASSERT_TRUE(log.wait_for("agent PC-0001: dropping out", 20s)) << testnet_->log();
    ASSERT_TRUE(log.wait_for(R"(agent PC-0001: session \S+ ready)", 90s)) << testnet_->log();
    const auto video = viewer_->wait_control("video_rect", 60s);
    ASSERT_TRUE(video);
    video_ = *video;
  }

  // The point of the screen `margin` pixels right of the window (or below it when the screen
  // has no room there).
  std::pair<int, int> outside_window(int margin = 40) const {
    const auto [x, y, w, h] = window_rect(window_);
    if (x + w + margin < 1600) return {x + w + margin, y + 100};
    return {x + 100, y + h + margin};
  }

  // Opens a session with the PC the rows need, the pointer resting on its picture and the
  // window holding the keyboard.
  void open_session_with(Pc pc) {
    start_viewer();
    if (HasFatalFailure()) return;
    sign_in(1);
    if (HasFatalFailure()) return;
    if (pc == Pc::Customer) {
      const LogCursor log = log_mark();
      video_ = connect_support(1);
      agent_ = log.wait_for(R"(agent (pc-\S+): session \S+ ready)", 5s).value_or("");
    } else {
      video_ = connect_pc("사무실 PC", kPc, 1);
      agent_ = kPc;
    }
    ASSERT_GT(video_.w, 0) << "no picture";
    ASSERT_FALSE(agent_.empty());
    hover(window_, video_);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // The chat box's place, its window opened from the toolbar unless a customer's message opened
  // it already.
  std::optional<Rect> chat_box() {
    if (auto box = viewer_->wait_control("채팅 입력", 1s)) return box;
    return open_chat();
  }

  // Sessions: the picture's place and the agent that plays the PC.
  Rect video_;
  std::string agent_;
  int copies_ = 0;  // each copy in a folder of its own: a new set every time
};

}  // namespace quonvel::e2e
