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

#include "client_core/device_connection.h"
#include "client_core/gateway_ops.h"
#include "client_core/testing/run_task.h"
#include "testnet_process.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::e2e {
namespace {

namespace fs = std::filesystem;
namespace cc = client_core;
namespace pl = viewer::pipeline;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kLogin = "demo@quonvel.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kDevice = "PC-0001";

template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  while (!done()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class PipelineE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quonvel_e2e_XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    ASSERT_NE(made, nullptr);
    root_ = made;
    process_ = std::make_unique<TestnetProcess>(root_, std::vector<std::string>{});
    ASSERT_TRUE(process_->started());
    auto port = process_->wait_for(R"(gateway wss://127\.0\.0\.1:(\d+))", 20s);
    auto stun = process_->wait_for(R"(stun (\S+))", 5s);
    auto relay = process_->wait_for(R"(relay (\S+))", 5s);
    auto ca = process_->wait_for(R"(ca file (\S+))", 5s);
    ASSERT_TRUE(process_->wait_for("ready", 5s)) << process_->log();
    ASSERT_TRUE(port && stun && relay && ca);
    ::setenv(cc::kCaFileEnv, ca->c_str(), 1);
    gateway_port_ = static_cast<std::uint16_t>(std::stoi(*port));
    stun_addr_ = *stun;
    relay_addr_ = *relay;
  }
  void TearDown() override {
    if (process_) EXPECT_EQ(process_->terminate(30s), std::optional<int>(0));
    process_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    ::unsetenv(cc::kCaFileEnv);
  }

  // Signs in with the e-mail code from the service's log and connects to the registered PC.
  std::optional<cc::DeviceConnection> connect() {
    std::vector<std::string> gates{"127.0.0.1"};
    auto first = cc::testing::run_task(
        [&] { return cc::login_op(gates, gateway_port_, kLogin, kPassword, ""); });
    if (!first) return std::nullopt;
    auto code = process_->wait_for(R"(e-mail code for demo@quonvel\.test: (\d{6}))", 5s);
    if (!code) return std::nullopt;
    auto verified = cc::testing::run_task([&] {
      return cc::verify_otp_op(gates, gateway_port_, kLogin, kPassword, *code, "e2e", "e2e-device",
                               true);
    });
    if (!verified) return std::nullopt;
    auto* in = std::get_if<cc::LoginResult::LoggedIn>(&verified->value.value);
    if (in == nullptr || !in->device_token) return std::nullopt;

    cc::ConnectParams params;
    params.slot_request = cc::SlotRequest{in->user_id, 1};
    params.gateway_url = fmt::format("wss://127.0.0.1:{}", gateway_port_);
    params.stun_addr = stun_addr_;
    params.relay_addr = relay_addr_;
    params.login = cc::LoginCredentials{kLogin, kPassword, *in->device_token};
    params.device_id = kDevice;
    params.role = cc::SessionRole::Host;
    auto conn = cc::testing::run_task([&] { return cc::connect_to_device(params); });
    if (!conn) {
      ADD_FAILURE() << conn.error().display() << "\n" << process_->log();
      return std::nullopt;
    }
    return std::move(*conn);
  }

  fs::path root_;
  std::unique_ptr<TestnetProcess> process_;
  std::uint16_t gateway_port_ = 0;
  std::string stun_addr_;
  std::string relay_addr_;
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
  EXPECT_EQ(v.frame->bytes.size(), 640u * 360u * 3 / 2);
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
  std::this_thread::sleep_for(500ms);
}

}  // namespace
}  // namespace quonvel::e2e
