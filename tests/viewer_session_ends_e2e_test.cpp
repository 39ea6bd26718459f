// What the operator holds or has open when a session ends, in the real quonvel-viewer at a
// person's pace, judged by what the PCs' agents and the gateway log: keys held through a drop
// and the reconnection reach the new session's PC as the chord they are, a window open when the
// session dropped lets go of nothing at the next one's PC, and the end from the dialog reaches
// the PC before the viewer's connection to the gateway closes, directly and through the relay.
// With QUONVEL_E2E_WINDOW_MANAGER set, all of it under a window manager too.

#include <functional>

#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

constexpr const char* kTestName = "viewer session ends";

class ViewerSessionEnds : public HandsDriver {
 protected:
  // The events `agent_` got in its last session after `log`'s mark (the session started after
  // the mark, or the mark's own when none did).
  std::vector<std::string> last_session_events(const LogCursor& log) const {
    std::vector<std::string> out;
    for (const Input& i : inputs_in(log.text())) {
      if (i.agent != agent_) continue;
      if (i.event == "ready") {
        out.clear();
      } else {
        out.push_back(i.event);
      }
    }
    return out;
  }
  std::vector<std::string> wait_last_session_event(const LogCursor& log, const std::string& event,
                                                   std::chrono::milliseconds limit) const {
    std::vector<std::string> events;
    eventually(
        [&] {
          events = last_session_events(log);
          return std::find(events.begin(), events.end(), event) != events.end();
        },
        limit);
    return events;
  }
};

// Ctrl and K held on the picture (K repeating) while the registered PC drops out and the
// session comes back: the new session's PC gets Ctrl before any K, so what repeats there is
// Ctrl+K, and both are let go there once the operator lets go.
TEST_F(ViewerSessionEnds, CtrlAndAKeyHeldThroughAReconnectionReachTheNewPcAsTheChord) {
  open_session_with(Pc::Registered);
  ASSERT_FALSE(HasFatalFailure());
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "Control_L"});
  pace(300ms);
  run({"xdotool", "keydown", "k"});
  ASSERT_FALSE(wait_event(log, "KeyDown 0x4b").empty()) << log.text();
  pace();
  drop_and_reconnect(log);
  ASSERT_FALSE(HasFatalFailure());
  // K still repeats: its repeats reach the new session's PC.
  const auto held = wait_last_session_event(log, "KeyDown 0x4b", 20s);
  pace(1500ms);
  run({"xdotool", "keyup", "k"});
  pace(300ms);
  run({"xdotool", "keyup", "Control_L"});
  const auto events = wait_last_session_event(log, "KeyUp 0xa2", 20s);
  const auto keys = keys_of(events);
  print_events(kTestName, "Ctrl and K held through a reconnection, the new session's PC got",
               events);
  ASSERT_FALSE(keys.empty()) << "nothing reached the new session's PC\n" << log.text();
  const auto first_k = std::find(keys.begin(), keys.end(), "KeyDown 0x4b");
  ASSERT_NE(first_k, keys.end()) << "K's repeats never reached the new PC\n" << describe(keys);
  EXPECT_NE(std::find(keys.begin(), first_k, "KeyDown 0xa2"), first_k)
      << "plain K at the new PC, its Ctrl not pressed before it\n"
      << describe(keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "KeyUp 0x4b"), 1) << describe(keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "KeyUp 0xa2"), 1) << describe(keys);
  EXPECT_EQ(keys.back(), "KeyUp 0xa2") << describe(keys);
  EXPECT_TRUE(releases_without_press(inputs_in(testnet_->log())).empty()) << log.text();
  (void)held;
}

// A window of the session open when the registered PC drops out (the file manager, the
// settings), closed once the session is back, then a key on the picture: the new session's PC
// gets that key alone, no releases for the window of the session before.
TEST_F(ViewerSessionEnds, AWindowOpenWhenTheSessionDroppedLetsGoOfNothingAtTheNextOne) {
  open_session_with(Pc::Registered);
  ASSERT_FALSE(HasFatalFailure());
  struct Window {
    const char* name;
    const char* open;   // the toolbar's control
    const char* shows;  // what shows once it is open
    const char* close;  // its close button
  };
  const Window windows[] = {
      {"the file manager", "파일 전송", "C: [고객 PC]", "닫기 [파일 전송]"},
      {"the settings", "원격 설정", "gaming_switch", "닫기 [원격 설정]"},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(click_then_wait(w.open, w.shows)) << read_file(viewer_->ui_map_file());
    pace();
    const LogCursor log = log_mark();
    drop_and_reconnect(log);
    ASSERT_FALSE(HasFatalFailure());
    pace();
    // The window, if it outlived the session, closed with its own button.
    if (viewer_->ui_map().contains(w.close)) {
      ASSERT_TRUE(click_control(w.close));
      EXPECT_TRUE(viewer_->wait_control_gone(w.close, 10s)) << w.name << " did not close";
    }
    pace();
    hover(window_, video_);
    pace();
    run({"xdotool", "click", "1"});
    pace();
    key("a");
    const auto events = wait_last_session_event(log, "KeyUp 0x41", 20s);
    print_events(kTestName, std::string(w.name) + " open through a drop, the new session's PC got",
                 events);
    EXPECT_EQ(keys_of(events), (std::vector<std::string>{"KeyDown 0x41", "KeyUp 0x41"}))
        << describe(events);
    EXPECT_EQ(buttons_of(events), (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}));
  }
  EXPECT_TRUE(releases_without_press(inputs_in(testnet_->log())).empty());
}

// The session's end from the dialog, directly and through the relay, with nothing held and
// with K held on the picture: the PC logs the viewer's SessionEnd before the gateway sees the
// viewer's connection of that session close, and the program ends with 0.
class ViewerSessionEndOrder : public ViewerSessionEnds,
                              public ::testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  ViewerSessionEndOrder() {
    if (relayed()) testnet_args_.push_back("--force-relay");
  }
  void SetUp() override {
    ViewerSessionEnds::SetUp();
    if (HasFatalFailure() || !relayed()) return;
    // The viewer reaches the service's relay on its own port.
    const auto relay = testnet_->wait_for(R"(relay \S+:(\d+))", 5s);
    ASSERT_TRUE(relay) << testnet_->log();
    viewer_args_ = {"--relay-port", *relay};
  }
  static bool relayed() { return std::get<0>(GetParam()); }
  static bool key_held() { return std::get<1>(GetParam()); }
};

TEST_P(ViewerSessionEndOrder, TheEndFromTheDialogReachesThePcBeforeTheGatewayConnectionCloses) {
  const LogCursor log = log_mark();
  open_session_with(Pc::Customer);
  ASSERT_FALSE(HasFatalFailure());
  if (relayed()) {
    EXPECT_TRUE(
        log.wait_for("agent " + agent_ + R"(: session \S+ ready on path (relay|RELAY))", 5s))
        << log.text();
  }
  const LogCursor end_log = log_mark();
  if (key_held()) {
    run({"xdotool", "click", "1"});
    pace();
    run({"xdotool", "keydown", "k"});
    ASSERT_FALSE(wait_event(end_log, "KeyDown 0x4b").empty()) << end_log.text();
  }
  pace();
  ASSERT_TRUE(click_then_wait("qv_end", "##qv_end_ok"));
  pace();
  ASSERT_TRUE(click_control("##qv_end_ok"));
  EXPECT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();
  if (key_held()) run({"xdotool", "keyup", "k"});
  // The connection the session's end closes: the one that kept the session alive (the one that
  // issued it may close as the session starts, under load after the mark above).
  const std::string closed = "gateway: the viewer's keepalive connection of session";
  ASSERT_TRUE(end_log.wait_for(closed, 20s)) << end_log.text();
  pace();
  const std::string text = end_log.text();
  const auto end = text.find("agent " + agent_ + ": session end (viewer SessionEnd)");
  ASSERT_NE(end, std::string::npos) << "the PC never got the session's end\n" << text;
  EXPECT_LT(end, text.find(closed)) << "the gateway connection closed before the PC got the end\n"
                                    << text;
  if (key_held()) {
    const auto up = text.find("agent " + agent_ + ": input KeyUp vk=0x4b");
    EXPECT_LT(up, end) << text;
  }
  std::printf(
      "[viewer session ends] the PC's end at byte %zu of the log after the mark, the "
      "viewer's gateway connection closed at byte %zu\n",
      end, text.find(closed));
  print_events(kTestName,
               std::string(relayed() ? "relayed, " : "direct, ") +
                   (key_held() ? "K held" : "nothing held") + ", the end from the dialog",
               events_since(end_log));
}

INSTANTIATE_TEST_SUITE_P(Paths, ViewerSessionEndOrder,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(false, true)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Relayed" : "Direct") +
                                  (std::get<1>(info.param) ? "KeyHeld" : "NothingHeld");
                         });

}  // namespace
}  // namespace quonvel::e2e
