#pragma once
// A test fixture with a headless App: its settings in a folder of the test's own (XDG_CONFIG_HOME
// while the test runs), a fake clock, a fake window and, when asked for, a session whose input
// channel the test reads. Header only: GoogleTest is linked by the
// test programs, not by the test equipment library.

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/app.h"
#include "viewer/app/testing/fake_app_window.h"

namespace quonvel::viewer::app::testing {

class HeadlessAppTest : public ::testing::Test {
 protected:
  explicit HeadlessAppTest(AppConfig config) {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, std::move(config));
    app_->window = window_;
  }
  ~HeadlessAppTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Gives the App a session that has just started (nothing received yet) whose input channel
  // the test reads through sent().
  void attach_session() { app_->session = new_session(); }
  // A session that has just started, its input channel read through sent() from now on.
  ConnectedSession new_session() {
    auto input = base::make_channel<protocol::InputEvent>();
    input_rx_ = std::move(input.receiver);
    ConnectedSession s;
    s.handle.input_tx = std::move(input.sender);
    s.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
    s.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
    s.handle.fps_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    s.handle.bitrate_request = std::make_shared<std::atomic<std::uint32_t>>(0);
    s.handle.file_state = std::make_shared<filexfer::FileTransferState>();
    s.handle.frame_received_at =
        std::make_shared<pipeline::Locked<pipeline::SteadyTime>>(clock_.steady_now());
    s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    s.stop = std::make_shared<transport::KcpStop>();
    s.last_receive = std::make_shared<transport::LastReceive>(clock_.steady_now());
    return s;
  }
  // What the session's input channel received since the last call.
  std::vector<protocol::InputEvent> sent() {
    std::vector<protocol::InputEvent> out;
    while (auto r = input_rx_.try_recv().value) out.push_back(*r);
    return out;
  }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::shared_ptr<FakeAppWindow> window_ = std::make_shared<FakeAppWindow>();
  std::unique_ptr<App> app_;
  base::Receiver<protocol::InputEvent> input_rx_;
};

}  // namespace quonvel::viewer::app::testing
