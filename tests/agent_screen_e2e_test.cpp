// The remote agent's screen side through a session's real worker threads: a PC with three
// monitors lists them, switches picture size on request and answers thumbnails; sound stops and
// resumes; the customer's pause (no pictures meanwhile) and slow-capture states and the pointer
// reach the view state; curtain, gaming mode, Ctrl+Alt+Del, phone keys and typed text reach the
// agent's log.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codec/testing/fake_audio_output.h"
#include "e2e_support.h"
#include "platform/clip_formats.h"
#include "protocol/app_message.h"
#include "protocol/control_msg.h"
#include "protocol/input_msg.h"
#include "testnet_login.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::e2e {
namespace {

namespace fs = std::filesystem;
namespace pl = viewer::pipeline;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kAccounts = R"({"accounts": [{
  "login_id": "screen@quonvel.test", "password": "screen-password", "user_id": 2001,
  "otp": true,
  "devices": [{"device_id": "PC-0201", "alias": "세 모니터 PC", "online": true,
               "monitors": [[640, 360], [1280, 720], [800, 600]]}]
}]})";

class AgentScreenE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_root("quonvel_e2e");
    ASSERT_FALSE(root_.empty());
    const fs::path accounts = root_ / "accounts.json";
    std::ofstream(accounts) << kAccounts;
    process_ = std::make_unique<TestnetProcess>(
        root_ / "service", std::vector<std::string>{"--accounts", accounts.string()});
    ASSERT_TRUE(process_->started());
    auto at = wait_until_ready(*process_);
    ASSERT_TRUE(at);
    auto conn = connect_to_testnet_device(*process_, *at, "screen@quonvel.test", "screen-password",
                                          "PC-0201");
    ASSERT_TRUE(conn);
    auto kcp = transport::start_kcp_driver(std::move(*conn).into_kcp_connection());
    ASSERT_TRUE(kcp.has_value());
    kcp_stop_ = kcp->stop;

    // The sound device "plays" everything it is given at once, so the audio thread keeps
    // writing for as long as sound arrives.
    player_ = std::thread([this] {
      while (!player_stop_) {
        {
          std::lock_guard lock(audio_->mutex);
          audio_->padding = 0;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    pl::PipelineDeps deps;
    deps.open_audio = codec::testing::fake_audio_opener(audio_);
    handle_ = pl::start_session_pipeline(
        pl::PipelineParams{.hello_name = "e2e operator", .width = 640, .height = 360, .fps = 30},
        kcp->outbound, std::move(kcp->incoming), kcp->cipher, view_, deps);
  }

  void TearDown() override {
    if (handle_) {
      handle_->end_request->store(true);
      handle_->input_tx.send(protocol::InputEvent::wake());
      if (process_) {
        EXPECT_TRUE(process_->wait_for("agent PC-0201: session \\S+ ended", 5s));
      }
    }
    handle_.reset();
    if (kcp_stop_) kcp_stop_->store(true);
    player_stop_ = true;
    if (player_.joinable()) player_.join();
    if (process_) {
      EXPECT_EQ(process_->terminate(30s), std::optional<int>(0));
    }
    process_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    ::unsetenv(client_core::kCaFileEnv);
  }

  pl::SessionHandle& h() { return *handle_; }
  void wake() { h().input_tx.send(protocol::InputEvent::wake()); }
  void chat(const std::string& text) { h().chat_tx.send(text); }
  bool logged(const std::string& pattern, std::chrono::milliseconds limit = 10s) {
    return process_->wait_for(pattern, limit).has_value();
  }
  template <typename Pred>
  bool view_shows(Pred pred, std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return pred(view_->copy()); }, limit);
  }
  std::size_t played() {
    std::lock_guard lock(audio_->mutex);
    return audio_->played.size();
  }
  bool sound_flows() {
    const std::size_t before = played();
    return wait_until([&] { return played() > before + 4800; }, 5s);
  }

  fs::path root_;
  std::unique_ptr<TestnetProcess> process_;
  std::shared_ptr<transport::KcpStop> kcp_stop_;
  std::shared_ptr<pl::SharedViewState> view_ =
      std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  std::optional<pl::SessionHandle> handle_;
  std::shared_ptr<codec::testing::FakeAudioDevice> audio_ =
      std::make_shared<codec::testing::FakeAudioDevice>();
  std::thread player_;
  std::atomic<bool> player_stop_{false};
};

TEST_F(AgentScreenE2e, MonitorListSwitchAndThumbnails) {
  ASSERT_TRUE(view_shows([](const pl::SessionViewState& v) {
    return v.monitors.size() == 3 && v.frame && v.width == 640 && v.height == 360;
  })) << process_->log();
  const auto first = view_->copy();
  EXPECT_EQ(first.current_monitor, 0);
  EXPECT_EQ(first.monitors[1], (protocol::MonitorInfo{1, 1280, 720, false}));
  EXPECT_EQ(first.monitors[2], (protocol::MonitorInfo{2, 800, 600, false}));
  EXPECT_TRUE(first.monitors[0].primary);

  // Monitor 2 (index 1): the agent says so, the list comes again with it as current, and the
  // pictures change size from a new key frame on.
  h().monitor_request->store(1);
  wake();
  EXPECT_TRUE(logged(R"(agent PC-0201: monitor index 1 selected, 1280x720)")) << process_->log();
  EXPECT_TRUE(view_shows([&](const pl::SessionViewState& v) {
    return v.current_monitor == 1 && v.width == 1280 && v.height == 720 && v.frame &&
           v.frame->width == 1280 && v.keyframe_count > first.keyframe_count;
  })) << process_->log();

  // A monitor the PC does not have changes nothing.
  h().monitor_request->store(7);
  wake();
  EXPECT_TRUE(logged(R"(monitor index 7 refused \(3 monitors\))"));
  EXPECT_EQ(view_->copy().current_monitor, 1);

  h().thumbnail_request->store(280);
  wake();
  ASSERT_TRUE(view_shows([](const pl::SessionViewState& v) {
    return v.monitor_thumbnails.size() == 3;
  })) << process_->log();
  const int heights[] = {158, 158, 210};  // 280 wide at 16:9, 16:9 and 4:3
  for (const auto& [index, thumb] : view_->copy().monitor_thumbnails) {
    auto image = platform::decode_png(thumb.image);
    ASSERT_TRUE(image) << "monitor " << int(index);
    EXPECT_EQ(image->width, 280u);
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(heights[index]));
  }
}

TEST_F(AgentScreenE2e, SoundStopsAndResumes) {
  ASSERT_TRUE(sound_flows()) << process_->log();
  h().audio_request->store(0);
  wake();
  ASSERT_TRUE(logged("agent PC-0201: sound off")) << process_->log();
  // What was under way when the request arrived plays out; then nothing more comes.
  const auto limit = SteadyClock::now() + 10s;
  for (std::size_t before = played();; before = played()) {
    std::this_thread::sleep_for(500ms);
    if (played() == before) break;
    ASSERT_LT(SteadyClock::now(), limit) << "the sound goes on";
  }
  const std::size_t quiet = played();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(played(), quiet);

  h().audio_request->store(1);
  wake();
  EXPECT_TRUE(logged("agent PC-0201: sound on"));
  EXPECT_TRUE(sound_flows());
}

TEST_F(AgentScreenE2e, CustomerStatesAndThePointer) {
  ASSERT_TRUE(view_shows([](const pl::SessionViewState& v) { return v.frame != nullptr; }));

  // A paused customer sends no pictures: the one shown when the pause arrives is still shown
  // when a later message arrives (the stream is in order), and pictures come again on resume.
  chat("!testnet pause");
  ASSERT_TRUE(view_shows([](const pl::SessionViewState& v) { return v.share_paused; }));
  const auto paused_picture = view_->copy().frame;
  chat("!testnet slow 3");
  EXPECT_TRUE(view_shows([](const pl::SessionViewState& v) {
    return v.capture_slow && v.capture_slow_bytes == std::array<std::uint8_t, 2>{3, 60};
  }));
  EXPECT_EQ(view_->copy().frame, paused_picture);
  chat("!testnet resume");
  EXPECT_TRUE(view_shows([](const pl::SessionViewState& v) { return !v.share_paused; }));
  EXPECT_TRUE(view_shows([&](const pl::SessionViewState& v) { return v.frame != paused_picture; }));
  chat("!testnet slow normal");
  EXPECT_TRUE(view_shows([](const pl::SessionViewState& v) { return !v.capture_slow; }));

  // The pointer follows the pattern's square across the picture, at its vertical middle.
  chat("!testnet cursor 2");
  ASSERT_TRUE(view_shows([](const pl::SessionViewState& v) {
    return v.cursor_visible && v.cursor_shape == 2;
  })) << process_->log();
  const float x0 = view_->copy().cursor_x;
  EXPECT_TRUE(view_shows([&](const pl::SessionViewState& v) { return v.cursor_x != x0; }));
  EXPECT_NEAR(view_->copy().cursor_y, 0.5f, 0.01f);

  // None of the commands came back as chat.
  EXPECT_TRUE(h().chat_inbox->copy().empty());
}

TEST_F(AgentScreenE2e, RequestsOnlyARealPcActsOnAreLogged) {
  ASSERT_TRUE(view_shows([](const pl::SessionViewState& v) { return v.frame != nullptr; }));

  h().curtain_request->set(pl::CurtainRequest{1, "고객님의 화면을 가리고 작업 중입니다."});
  h().gaming_request->store(1);
  h().sas_request->store(true);
  wake();
  EXPECT_TRUE(logged("agent PC-0201: curtain on: 고객님의 화면을 가리고 작업 중입니다\\."))
      << process_->log();
  EXPECT_TRUE(logged("agent PC-0201: gaming mode on"));
  EXPECT_TRUE(logged("agent PC-0201: Ctrl\\+Alt\\+Del"));

  auto send = [&](protocol::AppMessageKind kind, protocol::Bytes payload) {
    h().message_tx.send(pl::AppMessage{static_cast<std::uint8_t>(kind), std::move(payload)});
  };
  send(protocol::AppMessageKind::Control,
       protocol::encode_control_msg(protocol::ControlMsg::MobileNavKey{1}));
  send(protocol::AppMessageKind::Input, protocol::encode_text_input("a  b"));
  send(protocol::AppMessageKind::Input,
       protocol::encode_input_event(protocol::InputEvent::key_down(13)));
  send(protocol::AppMessageKind::Input,
       protocol::encode_input_event(protocol::InputEvent::key_up(13)));
  EXPECT_TRUE(logged("agent PC-0201: phone key home"));
  EXPECT_TRUE(logged(R"(agent PC-0201: text input "a  b")"));
  EXPECT_TRUE(logged("agent PC-0201: key Enter"));
  EXPECT_FALSE(process_->wait_for("key Enter", 300ms, 2));  // the key's release is not Enter again
}

}  // namespace
}  // namespace quonvel::e2e
