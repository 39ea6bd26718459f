// The program's end with keys and a button held at the remote PC, over a real session pipeline
// (the in-memory session rig): the end dialog's exit and each close request release them on the
// session's stream before the program goes on to end, and the wait for them is bounded.

#include "viewer/app/releases_on_exit.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/control_msg.h"
#include "viewer/app/recording.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/window_events.h"
#include "viewer/pipeline/testing/fake_decoders.h"
#include "viewer/pipeline/testing/session_rig.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using pipeline::testing::SessionRig;
using pipeline::testing::WireMessage;
using protocol::InputEvent;
using protocol::InputEventTag;

// A message as it left the viewer, for reading a failure: "KeyUp 0x4b", "MouseUp 0",
// "SessionEnd"; other control messages and the keep-alive as "control".
std::string name_of(const WireMessage& m) {
  if (m.kind == static_cast<std::uint8_t>(protocol::AppMessageKind::Input)) {
    const auto msg = protocol::decode_input_msg(m.payload);
    const auto* e = msg ? std::get_if<InputEvent>(&*msg) : nullptr;
    if (e == nullptr) return "input";
    char vk[8];
    std::snprintf(vk, sizeof vk, "0x%02x", e->vk);
    switch (static_cast<InputEventTag>(e->tag)) {
      case InputEventTag::KeyDown:
        return std::string("KeyDown ") + vk;
      case InputEventTag::KeyUp:
        return std::string("KeyUp ") + vk;
      case InputEventTag::MouseDown:
        return "MouseDown " + std::to_string(e->button);
      case InputEventTag::MouseUp:
        return "MouseUp " + std::to_string(e->button);
      default:
        return "input";
    }
  }
  if (m.kind == static_cast<std::uint8_t>(protocol::AppMessageKind::Control)) {
    const auto c = protocol::decode_control_msg(m.payload);
    if (c && std::holds_alternative<protocol::ControlMsg::SessionEnd>(c->value)) {
      return "SessionEnd";
    }
  }
  return "control";
}

std::vector<std::string> names_of(const std::vector<WireMessage>& wire) {
  std::vector<std::string> out;
  for (const auto& m : wire) {
    if (std::string n = name_of(m); n != "control" && n != "input") out.push_back(std::move(n));
  }
  return out;
}

SDL_Event key_event(SDL_Scancode code, bool pressed) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  return e;
}

SDL_Event pointer_event(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
  }
  return e;
}

class ReleasesOnExit : public testing::HeadlessAppTest {
 protected:
  ReleasesOnExit() : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}) {
    saved_exit_ = process_exit();
    process_exit() = [this](int code) { exit_codes_.push_back(code); };
    auto view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    auto handle = pipeline::start_session_pipeline(
        pipeline::PipelineParams{"op", "운영자", 640, 360, 30, 1, false, false}, rig_.queue(),
        rig_.take_incoming(), rig_.viewer_cipher(), view, pipeline::testing::fake_media_deps());
    ConnectedSession s = new_session();
    s.handle = std::move(handle);
    s.view = view;
    app_->session = std::move(s);
    app_->screen = ScreenState::Session{};
    app_->window_focused = true;
    app_->video_rect = {0, 40, 800, 600};
  }
  ~ReleasesOnExit() override {
    app_.reset();
    rig_.end_incoming();
    process_exit() = saved_exit_;
  }

  // Left Ctrl, K and the left button held on the picture, each of them down at the remote PC.
  void hold_ctrl_k_and_the_button() {
    handle_app_event(*app_, key_event(SDL_SCANCODE_LCTRL, true), nullptr);
    handle_app_event(*app_, key_event(SDL_SCANCODE_K, true), nullptr);
    handle_app_event(*app_, pointer_event(SDL_MOUSEMOTION, 400, 300), nullptr);
    handle_app_event(*app_, pointer_event(SDL_MOUSEBUTTONDOWN, 400, 300), nullptr);
    ASSERT_EQ(wait_for({"KeyDown 0xa2", "KeyDown 0x4b", "MouseDown 0"}), "");
    wire_.clear();
  }

  // Reads what left the viewer until every one of `names` came, up to 5 s; what did not come.
  std::string wait_for(const std::vector<std::string>& names) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::string missing;
      const auto seen = names_of(wire_);
      for (const auto& n : names) {
        if (std::find(seen.begin(), seen.end(), n) == seen.end()) missing += n + "; ";
      }
      if (missing.empty() || std::chrono::steady_clock::now() >= until) return missing;
      if (auto m = rig_.next_wire(20ms)) wire_.push_back(std::move(*m));
    }
  }
  // What has left the viewer by now, without waiting.
  std::vector<std::string> left_by_now() {
    for (const auto& m : rig_.wire()) wire_.push_back(m);
    return names_of(wire_);
  }

  SessionRig rig_;
  std::vector<WireMessage> wire_;
  std::vector<int> exit_codes_;
  std::function<void(int)> saved_exit_;
};

// The end dialog's exit: Ctrl, K and the button are released on the stream ahead of the
// session's end, which is the last thing the PC takes from the session.
TEST_F(ReleasesOnExit, TheExitReleasesWhatThePcHasDownBeforeTheSessionsEnd) {
  hold_ctrl_k_and_the_button();
  if (HasFatalFailure()) return;
  exit_app(*app_);
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(wait_for({"KeyUp 0x4b", "KeyUp 0xa2", "MouseUp 0", "SessionEnd"}), "");
  const auto names = names_of(wire_);
  const auto end = std::find(names.begin(), names.end(), "SessionEnd");
  for (const char* release : {"KeyUp 0x4b", "KeyUp 0xa2", "MouseUp 0"}) {
    EXPECT_LT(std::find(names.begin(), names.end(), release), end)
        << release << " after the session's end: " << ::testing::PrintToString(names);
  }
  // Each release once, and nothing after the session's end.
  std::this_thread::sleep_for(200ms);  // room for anything wrongly sent to arrive
  const auto all = left_by_now();
  for (const char* release : {"KeyUp 0x4b", "KeyUp 0xa2", "MouseUp 0"}) {
    EXPECT_EQ(std::count(all.begin(), all.end(), release), 1)
        << release << ": " << ::testing::PrintToString(all);
  }
  EXPECT_EQ(all.back(), "SessionEnd") << ::testing::PrintToString(all);
}

// The window's close, and SIGTERM or SIGINT as the window library reports them: the releases are
// on the session's stream by the time the event is handled (the program ends right after), and
// nothing else goes out: no session's end.
TEST_F(ReleasesOnExit, ACloseRequestPutsTheReleasesOnTheStreamBeforeTheProgramEnds) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  for (const SDL_Event& request : {quit, close}) {
    SCOPED_TRACE(request.type == SDL_QUIT ? "SIGTERM, SIGINT" : "the window's close");
    hold_ctrl_k_and_the_button();
    if (HasFatalFailure()) return;
    EXPECT_EQ(handle_app_event(*app_, request, nullptr), RouteResult::Exit);
    const auto names = left_by_now();
    EXPECT_EQ(names, (std::vector<std::string>{"KeyUp 0x4b", "KeyUp 0xa2", "MouseUp 0"}));
    EXPECT_TRUE(app_->hands.remote().keys.empty());
    // The hand lets go afterwards: nothing more reaches the PC.
    handle_app_event(*app_, pointer_event(SDL_MOUSEBUTTONUP, 400, 300), nullptr);
    handle_app_event(*app_, key_event(SDL_SCANCODE_K, false), nullptr);
    handle_app_event(*app_, key_event(SDL_SCANCODE_LCTRL, false), nullptr);
    std::this_thread::sleep_for(100ms);  // room for anything wrongly sent to arrive
    wire_.clear();
    EXPECT_EQ(left_by_now(), std::vector<std::string>{});
  }
  EXPECT_TRUE(exit_codes_.empty());
}

// The wait on the stream: it ends as soon as the PC has acknowledged all of it, and at the
// limit when the PC never does. A report the driver made before it took the last message from
// the queue (the stream empty, earlier input's acknowledgements in) is no answer.
TEST(ReleasesOnExitWait, EndsWhenThePcHasAcknowledgedTheStreamOrAtTheLimit) {
  struct Case {
    const char* what;
    std::uint64_t queued;  // bytes the driver has yet to take, until 20 ms
    std::uint64_t in_stream_before, acknowledged_before;  // its report before the take
    std::uint64_t in_stream_after, acknowledged_after;    // its report 40 ms after the take
    bool delivered;
  };
  const Case cases[] = {
      {"the PC acknowledges the releases", 0, 40, 100, 0, 140, true},
      {"the stream still holds bytes", 0, 40, 100, 12, 128, false},
      {"nothing more acknowledged (an old report)", 0, 40, 100, 0, 100, false},
      {"the last message still queued; a held key's repeats acknowledged meanwhile", 20, 0, 140, 20,
       140, false},
      {"the last message taken, then acknowledged", 20, 0, 140, 0, 160, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectedSession session;
    auto queued = std::make_shared<std::atomic<std::uint64_t>>(c.queued);
    session.pace = std::make_shared<base::LinkPace>(queued);
    // 100 bytes acknowledged when the wait starts.
    session.pace->report(std::chrono::steady_clock::now(), c.in_stream_before,
                         c.acknowledged_before, 5);
    std::thread transport([&] {
      std::this_thread::sleep_for(20ms);
      queued->store(0);
      std::this_thread::sleep_for(40ms);
      session.pace->report(std::chrono::steady_clock::now(), c.in_stream_after,
                           c.acknowledged_after, 5);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool delivered = session_input_delivered(session, 100, start + 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    transport.join();
    EXPECT_EQ(delivered, c.delivered);
    if (c.delivered) {
      EXPECT_LT(took, 250ms);
    } else {
      EXPECT_GE(took, 300ms);
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::app
