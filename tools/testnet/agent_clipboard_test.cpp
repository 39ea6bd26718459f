// The viewer's clipboard thread on the real X11 clipboard (Xvfb) against the agent's clipboard,
// in one process: each side's messages are decoded and handed to the other, as the session
// would after sealing and KCP. xclip plays the operator's other programs.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "base/testing/tool_needed.h"
#include "clip_sync/clip_sync.h"
#include "platform/clip_formats.h"
#include "platform/testing/xclip.h"
#include "platform/testing/xvfb.h"
#include "platform/x11_clipboard.h"
#include "protocol/clip_bundle.h"
#include "testnet/agent_clipboard.h"

namespace quonvel::testnet {
namespace {

using namespace std::chrono_literals;
using protocol::ClipMsg;
using AgentTask = std::function<void(AgentClipboard&)>;

// Hands every clipboard message to a function, decoded.
class ForwardingSink final : public protocol::AppMessageSink {
 public:
  explicit ForwardingSink(std::function<void(ClipMsg)> to) : to_(std::move(to)) {}
  void send(protocol::AppMessageKind kind, protocol::ByteView payload) override {
    if (kind != protocol::AppMessageKind::Clip) return;
    if (auto msg = protocol::decode_clip_msg(payload)) to_(std::move(*msg));
  }

 private:
  std::function<void(ClipMsg)> to_;
};

class ViewerAgentClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::testing::tool_needed("xclip")) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    x11_ = platform::X11Clipboard::open();
    ASSERT_TRUE(x11_);
    auto to_viewer = base::make_channel<ClipMsg>();
    auto to_agent = base::make_channel<AgentTask>();
    viewer_in_ = std::move(to_viewer.sender);
    agent_in_ = std::move(to_agent.sender);
    // Each thread sends through its own copy of the other's sender.
    agent_thread_ =
        std::thread([this, to_viewer = viewer_in_, rx = std::move(to_agent.receiver)]() mutable {
          ForwardingSink sink([&to_viewer](ClipMsg m) { to_viewer.send(std::move(m)); });
          AgentClipboard agent(sink, "dev1", [this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            agent_log_.emplace_back(line);
          });
          while (!stop_agent_) {
            auto got = rx.recv_timeout(2ms);
            if (got.status == base::RecvStatus::Disconnected) break;
            if (got) (*got.value)(agent);
            agent.pump();
          }
        });
    viewer_thread_ =
        std::thread([this, to_agent = agent_in_, rx = std::move(to_viewer.receiver)]() mutable {
          ForwardingSink sink([&to_agent](ClipMsg m) {
            to_agent.send([m = std::move(m)](AgentClipboard& a) { a.handle(m); });
          });
          clip_sync::run_clipboard_sync(rx, sink, sharing_, cells_, quota_, *x11_,
                                        base::system_clock());
        });
    // What is on the clipboard when the thread starts is not offered, so the tests copy only
    // once it runs its rounds: each round takes a pending cancel generation back to zero.
    // Like the App, the test wakes the thread after storing the request: a thread that sleeps
    // until told might otherwise have had its first round before the store.
    cells_.cancel_gen = 1;
    cells_.wake_thread();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cells_.cancel_gen.load() != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clipboard thread did not start";
      std::this_thread::sleep_for(1ms);
    }
  }

  void TearDown() override {
    // The agent's thread holds a sender of the viewer's channel: end it first, then the
    // viewer's channel disconnects.
    stop_agent_ = true;
    if (agent_thread_.joinable()) agent_thread_.join();
    viewer_in_.reset();
    if (viewer_thread_.joinable()) viewer_thread_.join();
  }

  bool agent_logged(const std::string& line, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(log_mutex_);
        for (const auto& l : agent_log_) {
          if (l == line) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(log_mutex_);
    for (const auto& l : agent_log_) ADD_FAILURE() << "agent log: " << l;
    return false;
  }

  platform::testing::Xvfb xvfb_;
  base::testing::TempDir dir_;
  std::unique_ptr<platform::X11Clipboard> x11_;
  clipfiles::ClipShared cells_;
  std::atomic<bool> sharing_{true};
  protocol::RelayQuota quota_{false};
  base::Sender<ClipMsg> viewer_in_;
  base::Sender<AgentTask> agent_in_;
  std::atomic<bool> stop_agent_{false};
  std::thread agent_thread_, viewer_thread_;
  std::mutex log_mutex_;
  std::vector<std::string> agent_log_;
};

TEST_F(ViewerAgentClipboard, KoreanTextCopiedWithXclipReachesTheAgent) {
  const std::string text = "원격 지원 클립보드: 한국어 텍스트 ✓";
  const auto file = dir_.path() / "text";
  std::ofstream(file) << text;
  ASSERT_TRUE(platform::testing::xclip_copy_file("UTF8_STRING", file));
  const std::uint64_t hash = protocol::fnv1a_update(
      protocol::FNV1A_OFFSET_BASIS,
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(agent_logged(
      fmt::format("agent dev1: clip text received len={} hash={:016x}", text.size(), hash), 20s));
}

TEST_F(ViewerAgentClipboard, AgentImageLandsOnTheXClipboardAndXclipReadsIt) {
  agent_in_.send([](AgentClipboard& a) { a.command("!clip image 640x480"); });
  const platform::ClipImage expected = agent_clip_pattern(640, 480);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::optional<platform::ClipImage> got;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto png = platform::testing::xclip_paste("image/png")) {
      got = platform::decode_png(
          std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
      if (got) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(got) << "no image on the X clipboard";
  EXPECT_TRUE(*got == expected);
  EXPECT_TRUE(cells_.remote_owns_clipboard);
  EXPECT_TRUE(agent_logged("agent dev1: clip image sent gen=1", 5s));
}

}  // namespace
}  // namespace quonvel::testnet
