// One session's worker threads against quonvel-testnet as a separate process: the viewer's
// pipeline on a punched path shows the agent's live pictures, announces itself, carries a
// bitrate request and chat both ways, and ends the agent's session on request.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/thread_names.h"
#include "codec/nv12.h"
#include "e2e_support.h"
#include "testnet_login.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"
#include "viewer/pipeline/testing/session_threads.h"

namespace quonvel::e2e {
namespace {

namespace fs = std::filesystem;
namespace pl = viewer::pipeline;
using namespace std::chrono_literals;

constexpr const char* kLogin = "demo@quonvel.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kDevice = "PC-0001";

class PipelineE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_root("quonvel_e2e");
    ASSERT_FALSE(root_.empty());
    process_ = std::make_unique<TestnetProcess>(root_, std::vector<std::string>{});
    ASSERT_TRUE(process_->started());
    auto at = wait_until_ready(*process_);
    ASSERT_TRUE(at);
    at_ = *at;
  }
  void TearDown() override {
    if (process_) EXPECT_EQ(process_->terminate(30s), std::optional<int>(0));
    process_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    ::unsetenv(client_core::kCaFileEnv);
  }

  // Signs in with the e-mail code from the service's log and connects to the registered PC.
  std::optional<client_core::DeviceConnection> connect() {
    return connect_to_testnet_device(*process_, at_, kLogin, kPassword, kDevice);
  }

  fs::path root_;
  std::unique_ptr<TestnetProcess> process_;
  TestnetAddresses at_;
};

TEST_F(PipelineE2e, LivePicturesRequestsChatAndTheEndOfTheSession) {
  auto conn = connect();
  ASSERT_TRUE(conn) << process_->log();
  const std::string key4 = conn->key.substr(0, 4);
  auto kcp = transport::start_kcp_driver(std::move(*conn).into_kcp_connection());
  ASSERT_TRUE(kcp.has_value());

  auto view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  std::optional<pl::SessionHandle> handle =
      pl::start_session_pipeline(pl::PipelineParams{.hello_name = "e2e operator",
                                                    .hello_detail = "pipeline test",
                                                    .width = 640,
                                                    .height = 360,
                                                    .fps = 30},
                                 kcp->outbound, std::move(kcp->incoming), kcp->cipher, view);
  pl::SessionHandle& h = *handle;

  // Pictures arrive at the agent's size and rate, starting from a key frame. The first window
  // may also count what queued up while the decoder was being made, so the rate is read once
  // the stream has settled.
  std::uint32_t rate = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        auto v = view->copy();
        rate = v.frames_last_second;
        return v.frame && v.keyframe_count >= 1 && rate >= 25 && rate <= 35;
      },
      20s))
      << "frames in the last second: " << rate << "\n"
      << process_->log();
  auto v = view->copy();
  EXPECT_EQ(v.width, 640u);
  EXPECT_EQ(v.height, 360u);
  ASSERT_TRUE(v.frame);
  EXPECT_EQ(codec::packed_nv12(*v.frame).size(), 640u * 360u * 3 / 2);
  EXPECT_GE(v.frames_last_second, 25u);
  EXPECT_LE(v.frames_last_second, 35u);
  EXPECT_TRUE(v.decoder_error.empty()) << v.decoder_error;
  EXPECT_GE(v.change_counter, 30u);
  EXPECT_EQ(v.monitors.size(), 1u);

  EXPECT_TRUE(process_->wait_for(R"(viewer says hello \((e2e operator)\))", 5s));

  h.bitrate_request->store(1'200'000);
  h.input_tx.send(protocol::InputEvent::wake());
  EXPECT_TRUE(process_->wait_for("bitrate 1200000 bps", 5s)) << process_->log();

  h.chat_tx.send("안녕하세요");
  EXPECT_TRUE(wait_until([&] { return !h.chat_inbox->copy().empty(); }, 5s));
  auto inbox = h.chat_inbox->take();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("안녕하세요"), std::string::npos) << inbox[0];

  h.end_request->store(true);
  h.input_tx.send(protocol::InputEvent::wake());
  EXPECT_TRUE(process_->wait_for("agent PC-0001: session " + key4 + "… ended", 5s))
      << process_->log();

  handle.reset();
  kcp->stop->store(true);
  // The driver's end ends the receive thread and with it the rest of the pipeline.
  std::vector<std::string> left;
  const bool all_ended = wait_until(
      [&] {
        left.clear();
        for (const auto& name : pl::testing::kSessionThreads) {
          if (base::testing::threads_named(name) != 0) left.push_back(name);
        }
        if (base::testing::threads_named("kcp-driver") != 0) left.push_back("kcp-driver");
        return left.empty();
      },
      20s);
  std::string still;
  for (const auto& name : left) still += " " + name;
  EXPECT_TRUE(all_ended) << "still running:" << still;
}

}  // namespace
}  // namespace quonvel::e2e
