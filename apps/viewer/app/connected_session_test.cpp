// A session from the real pipeline, over the in-memory session pair, handed to the App as a
// connection result.

#include <stdlib.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "protocol/input_msg.h"
#include "session_crypto/session_cipher.h"
#include "session_crypto/testing/session_pair.h"
#include "transport/udp.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/worker_results.h"
#include "viewer/pipeline/picture_pacing.h"
#include "viewer/pipeline/testing/fake_decoders.h"
#include "viewer/pipeline/testing/session_rig.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using pipeline::testing::SessionRig;

class ConnectedSessions : public ::testing::Test {
 protected:
  ConnectedSessions() {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, AppConfig{});
  }
  ~ConnectedSessions() override {
    app_.reset();  // drops the sessions' senders
    for (auto& rig : rigs_) rig->end_incoming();
    ::unsetenv("XDG_CONFIG_HOME");
  }

  ConnectedSession start(std::string label, std::string peer, std::string token) {
    rigs_.push_back(std::make_unique<SessionRig>());
    SessionRig& rig = *rigs_.back();
    auto view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    pipeline::PipelineDeps deps = pipeline::testing::fake_media_deps();
    auto handle = pipeline::start_session_pipeline(
        pipeline::PipelineParams{"op", "운영자", 2560, 1440, 30, 1, false, label == "relay"},
        rig.queue(), rig.take_incoming(), rig.viewer_cipher(), view, std::move(deps));
    return ConnectedSession{std::move(handle),
                            std::move(label),
                            std::move(peer),
                            std::move(token),
                            "gate.example.test",
                            {},
                            view,
                            std::make_shared<transport::KcpStop>(),
                            std::make_shared<transport::LastReceive>(clock_.steady_now()),
                            "KEY-" + std::to_string(rigs_.size())};
  }

  void deliver(ConnectedSession session) {
    auto ch = base::make_channel<ConnectEvent>();
    app_->connect_rx = std::move(ch.receiver);
    app_->connecting = true;
    ch.sender.send(ConnectEvent::Connected{std::move(session)});
    EXPECT_TRUE(drain_worker_results(*app_));
  }

  // Whether a key press sent through the helper's slot reaches the remote side of `rig`.
  bool helper_key_reaches(SessionRig& rig, std::uint16_t vk) {
    {
      std::lock_guard lock(app_->helper_input_tx->mutex);
      if (!app_->helper_input_tx->sender) return false;
      app_->helper_input_tx->sender->send(protocol::InputEvent::key_down(vk));
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto msg = rig.next_wire(200ms);
      if (!msg || msg->kind != static_cast<std::uint8_t>(protocol::AppMessageKind::Input)) continue;
      if (msg->payload == protocol::encode_input_event(protocol::InputEvent::key_down(vk))) {
        return true;
      }
    }
    return false;
  }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::vector<std::unique_ptr<SessionRig>> rigs_;
  std::unique_ptr<App> app_;
};

TEST_F(ConnectedSessions, TheAppTakesOverTheSession) {
  app_->device_session = false;  // a support session
  app_->ui.fm_open = true;       // replaced with the new user-interface state
  app_->reconnect_deadline = clock_.steady_now() + 90s;
  app_->support_peer_resuming->store(true);
  deliver(start("LOCAL-ONLY PUNCH", "192.0.2.7:40000", "RESUME-1"));

  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Session{}));
  EXPECT_FALSE(app_->connect_rx.has_value());
  EXPECT_FALSE(app_->connecting);
  ASSERT_TRUE(app_->session.has_value());
  EXPECT_EQ(app_->session->key, "KEY-1");
  EXPECT_EQ(app_->session_key, "KEY-1");
  EXPECT_EQ(app_->connected_at, clock_.steady_now());
  EXPECT_EQ(app_->control_started_at, clock_.wall_now());
  EXPECT_EQ(app_->ui.route_kind, "LOCAL-ONLY PUNCH");
  EXPECT_EQ(app_->ui.session_text, "192.0.2.7:40000");
  EXPECT_FALSE(app_->ui.fm_open);
  EXPECT_FALSE(app_->ui.chat_hidden);
  EXPECT_EQ(app_->reconnect_params, (ReconnectParams{"gate.example.test", "KEY-1", "RESUME-1"}));
  EXPECT_FALSE(app_->reconnect_deadline.has_value());
  EXPECT_FALSE(app_->support_peer_resuming->load());
  EXPECT_TRUE(app_->helper_started);
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_TRUE(helper_key_reaches(*rigs_[0], 0x41));

  // A second session: the helper's keys follow it, the helper is not started again, and a
  // registered PC's session keeps no resume information.
  app_->device_session = true;
  deliver(start("relay", "127.0.0.1:50000", "RESUME-2"));
  EXPECT_EQ(app_->session->key, "KEY-2");
  EXPECT_EQ(app_->ui.route_kind, "relay");
  EXPECT_TRUE(app_->ui.chat_hidden);
  EXPECT_FALSE(app_->reconnect_params.has_value());
  EXPECT_TRUE(app_->helper_started);
  EXPECT_TRUE(helper_key_reaches(*rigs_[1], 0x42));

  // A support session without a token keeps none either.
  app_->device_session = false;
  deliver(start("PUNCH", "198.51.100.1:1000", ""));
  EXPECT_FALSE(app_->reconnect_params.has_value());
}

TEST_F(ConnectedSessions, APhoneReconnectedInTimeGetsItsToast) {
  app_->mobile_reconnect_deadline = clock_.steady_now() + 60s;
  app_->mobile_reconnect_retry_at = clock_.steady_now() + 2s;
  deliver(start("relay", "203.0.113.5:7000", "RESUME"));
  EXPECT_FALSE(app_->mobile_reconnect_deadline.has_value());
  EXPECT_FALSE(app_->mobile_reconnect_retry_at.has_value());
  EXPECT_EQ(app_->ui.toast.text, "휴대폰과 다시 연결되었습니다.");
  EXPECT_EQ(app_->reconnect_params, (ReconnectParams{"gate.example.test", "KEY-1", "RESUME"}));

  // Recording enabled in its settings starts with the session.
  const std::string folder = (config_.path() / "rec").string();
  ASSERT_TRUE(base::write_private_file(config_.path() / "quonvel" / "recording.cfg",
                                       "enabled=1\ndir=" + folder + "\nkeep=1\nkeep_count=5\n"));
  deliver(start("relay", "203.0.113.5:7001", "RESUME"));
  EXPECT_TRUE(app_->recorder.has_value());
  EXPECT_EQ(app_->ui.recording_status, gui::RecordingUiStatus{gui::RecordingUiStatus::Waiting{}});
  EXPECT_TRUE(app_->ui.rec_enabled);
  EXPECT_EQ(app_->ui.rec_keep_text, "5");
}

// The session screen is drawn only when something changed: a new picture (or cursor, monitor...)
// is drawn whatever has the keyboard or lies over the picture, and nothing else asks for a frame.
TEST_F(ConnectedSessions, AViewStateChangeRedrawsWhateverHasTheKeyboard) {
  auto window = std::make_shared<testing::FakeAppWindow>();
  app_->window = window;
  app_->first_redraw_done = true;
  deliver(start("PUNCH", "198.51.100.1:1000", ""));
  struct Case {
    const char* what;
    std::function<void(App&)> set;
  };
  const Case cases[] = {
      {"nothing", [](App&) {}},
      {"a text field has the keyboard", [](App& a) { a.gui_wants_keyboard = true; }},
      {"the pointer is over the interface",
       [](App& a) {
         a.gui_wants_pointer = true;
         a.pointer_inside = true;
       }},
      {"the file manager is open", [](App& a) { a.ui.fm_open = true; }},
      {"the settings window is open", [](App& a) { a.ui.settings_open = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->gui_wants_keyboard = app_->gui_wants_pointer = false;
    app_->ui.fm_open = app_->ui.settings_open = false;
    c.set(*app_);
    run_idle_step(*app_);  // settles what the state itself asks for (an overlay's first frame)
    app_->ui_block_countdown = 0;  // the frames a closed overlay asks for
    const std::uint64_t seen = app_->view_change_seen;
    const int redraws = window->redraw_requests;
    // With nothing new the turn asks for no frame.
    app_->next_repaint_at = app_->now() + 1s;
    run_idle_step(*app_);
    EXPECT_EQ(window->redraw_requests, redraws);
    app_->session->view->with([](pipeline::SessionViewState& v) { ++v.change_counter; });
    run_idle_step(*app_);
    EXPECT_EQ(app_->view_change_seen, seen + 1);
    EXPECT_EQ(window->redraw_requests, redraws + 1);
  }
}

// While the receive thread works through a backlog (a picture with more messages behind it),
// a changed view waits for the newer picture: it is drawn once the thread caught up, or at the
// latest kShortestWaitWhileBehind after the last drawn change when drawing is quick. Drawing each
// picture would take the cores the decoder needs to keep up.
TEST_F(ConnectedSessions, AChangeWithANewerPictureBehindItWaitsForIt) {
  auto window = std::make_shared<testing::FakeAppWindow>();
  app_->window = window;
  app_->first_redraw_done = true;
  deliver(start("PUNCH", "198.51.100.1:1000", ""));
  run_idle_step(*app_);
  app_->ui_block_countdown = 0;
  struct Step {
    const char* what;
    std::chrono::milliseconds after;  // since the step before
    bool catching_up;
    int redraws;
  };
  const Step steps[] = {
      {"a picture, nothing behind it", 0ms, false, 1},
      {"a picture with more behind it, just after a drawn one", 10ms, true, 0},
      {"another, still behind", 40ms, true, 0},
      {"the thread caught up", 10ms, false, 1},
      {"behind again", 10ms, true, 0},
      {"still behind, the shortest wait after the last drawn change", 90ms, true, 1},
      {"still behind, the wait starts again", 10ms, true, 0},
  };
  static_assert(pipeline::kShortestWaitWhileBehind == 100ms, "the steps' times assume it");
  app_->redraw_took = 1ms;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clock_.advance(s.after);
    app_->next_repaint_at = app_->now() + 1s;  // the tick stays out of it
    app_->session->view->with([&](pipeline::SessionViewState& v) {
      ++v.change_counter;
      v.catching_up = s.catching_up;
    });
    const int before = window->redraw_requests;
    run_idle_step(*app_);
    EXPECT_EQ(window->redraw_requests - before, s.redraws);
  }
}

// The same over two KCP drivers on loopback sockets: the record's stop flag and last-receive
// stamp are the driver's.
TEST_F(ConnectedSessions, OverALoopbackSocketPair) {
  auto ciphers = session_crypto::testing::make_session_pair();
  auto loopback = *transport::parse_endpoint("127.0.0.1:0");
  auto a = transport::UdpSocket::bind(loopback);
  auto b = transport::UdpSocket::bind(loopback);
  ASSERT_TRUE(a && b);
  auto a_addr = *a->local_endpoint();
  auto b_addr = *b->local_endpoint();
  auto connection = [](transport::UdpSocket socket, transport::Endpoint peer,
                       std::shared_ptr<session_crypto::SessionCipher> cipher) {
    transport::KcpConnection c;
    c.socket = std::move(socket);
    c.peer_addr = peer;
    c.key = "LOOPKEY";
    c.path_label = "PUNCH";
    c.cipher = std::move(cipher);
    return c;
  };
  auto viewer = transport::start_kcp_driver(connection(std::move(*a), b_addr, ciphers.initiator));
  auto peer = transport::start_kcp_driver(connection(std::move(*b), a_addr, ciphers.responder));
  ASSERT_TRUE(viewer && peer);

  auto view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
  pipeline::PipelineDeps deps = pipeline::testing::fake_media_deps();
  auto handle = pipeline::start_session_pipeline(
      pipeline::PipelineParams{"op", "운영자", 2560, 1440, 30, 1, false, false}, viewer->outbound,
      std::move(viewer->incoming), viewer->cipher, view, std::move(deps));
  auto started_at = viewer->last_receive->get();
  deliver(ConnectedSession{std::move(handle), viewer->path_label,
                           transport::format_endpoint(viewer->peer_addr), viewer->resume_token,
                           "gate.example.test", viewer->addrs, view, viewer->stop,
                           viewer->last_receive, viewer->key});
  EXPECT_EQ(app_->ui.route_kind, "PUNCH");
  EXPECT_EQ(app_->ui.session_text, transport::format_endpoint(b_addr));
  EXPECT_EQ(app_->session_key, "LOOPKEY");

  // A key through the helper's slot arrives at the peer, sealed, as an input message.
  {
    std::lock_guard lock(app_->helper_input_tx->mutex);
    ASSERT_TRUE(app_->helper_input_tx->sender);
    app_->helper_input_tx->sender->send(protocol::InputEvent::key_down(0x43));
  }
  const auto wanted = protocol::encode_input_event(protocol::InputEvent::key_down(0x43));
  bool arrived = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    auto frame = peer->incoming.recv_timeout(200ms);
    if (!frame) continue;
    auto opened = session_crypto::open_batch(*ciphers.responder, *frame.value);
    ASSERT_TRUE(opened);
    arrived = !opened->empty() &&
              (*opened)[0] == static_cast<std::uint8_t>(protocol::AppMessageKind::Input) &&
              protocol::Bytes(opened->begin() + 1, opened->end()) == wanted;
  }
  EXPECT_TRUE(arrived);
  // The peer's acknowledgements refresh the stamp the silence watch reads.
  bool refreshed = false;
  for (int i = 0; i < 500 && !refreshed; ++i) {
    refreshed = app_->session->last_receive->get() > started_at;
    if (!refreshed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refreshed);

  // Raising the record's stop flag ends the driver: its queue reports it gone.
  app_->session->stop->store(true);
  transport::OutboundQueue queue = viewer->outbound;
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = transport::queue_datagram(queue, {1, 2, 3}) == transport::QueueStatus::DriverGone;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  peer->stop->store(true);
}

}  // namespace
}  // namespace quonvel::viewer::app
