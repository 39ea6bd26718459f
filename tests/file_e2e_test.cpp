// The file client over a real session with quonvel-testnet's agent, punched and through the
// relay: drives, a listing, 20 MiB down and up byte-equal, a folder quick-sent into the remote
// Downloads folder, and on the relay the session's transfer cap on both sides.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/testing/file_bytes.h"
#include "e2e_support.h"
#include "file_client/file_client.h"
#include "file_client/testing/view_wait.h"
#include "protocol/app_message.h"
#include "protocol/control_msg.h"
#include "session_crypto/session_cipher.h"
#include "testnet_login.h"
#include "transport/kcp_driver.h"
#include "transport/session_sink.h"

namespace quonvel::e2e {
namespace {

namespace fs = std::filesystem;
namespace cc = client_core;
using namespace std::chrono_literals;
using filexfer::FileClientInput;
using filexfer::FileCmd;
using filexfer::FileTransferView;
using protocol::AppMessageKind;

// These are the credentials and device name the test signs in with; the same device name appears
// in the agent log line checked near the end of the test.
constexpr const char* kLogin = "demo@quonvel.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kDevice = "PC-0001";
// 1 << 20 is 1,048,576 bytes; 20 * kMiB and 201 * kMiB size the test files.
constexpr std::size_t kMiB = 1 << 20;

bool same_bytes(const fs::path& a, const fs::path& b) {
  const std::string sa = base::testing::read_whole_file(a);
  // An empty first file counts as a mismatch, so two empty reads never pass as a transfer that
  // copied nothing.
  return !sa.empty() && sa == base::testing::read_whole_file(b);
}

// The bool parameter is true to force the relay path (--force-relay) and false to take a punched
// path; each run gets its own temporary root.
class FileE2e : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    root_ = make_temp_root("quonvel_file_e2e");
    ASSERT_FALSE(root_.empty());
    agent_ = root_ / "agent";
    local_ = root_ / "local";
    // agent_ plays the remote PC's disk: the path C:\\Users\\tester\\Documents in commands
    // corresponds to agent_/Users/tester/Documents, which the listing and byte checks rely on.
    fs::create_directories(agent_ / "Users/tester/Documents");
    fs::create_directories(local_);
    // Seeds 1 and 2 give the download and upload files different contents, so a swapped or
    // misrouted file fails same_bytes.
    write_random(agent_ / "Users/tester/Documents/down20.bin", 20 * kMiB, 1);
    // Sparse: the cap is checked before a byte is read.
    { std::ofstream(agent_ / "Users/tester/Documents/big201.bin"); }
    fs::resize_file(agent_ / "Users/tester/Documents/big201.bin", 201 * kMiB);
    write_random(local_ / "up20.bin", 20 * kMiB, 2);
    { std::ofstream(local_ / "up201.bin"); }
    // 201 MiB is more than the relay budget left after the two 20 MiB transfers, so these two
    // files test a refusal in each direction.
    fs::resize_file(local_ / "up201.bin", 201 * kMiB);
    // This nested folder is for QuickSend; the test later expects both a.txt and sub/b.txt on the
    // remote side.
    fs::create_directories(local_ / "drop" / "sub");
    std::ofstream(local_ / "drop" / "a.txt") << "a";
    std::ofstream(local_ / "drop" / "sub" / "b.txt") << "b";
  }
  void TearDown() override {
    // The service process is reset before root_ is removed, because it runs under root_/service.
    process_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
    ::unsetenv(cc::kCaFileEnv);
  }

  // Starts the service serving `agent_`, signs in with the e-mail code and connects.
  std::optional<cc::DeviceConnection> connect(bool relay) {
    std::vector<std::string> args = {"--agent-files", agent_.string()};
    if (relay) args.push_back("--force-relay");
    process_ = std::make_unique<TestnetProcess>(root_ / "service", args);
    auto at = wait_until_ready(*process_);
    if (!at) return std::nullopt;
    auto conn = connect_to_testnet_device(*process_, *at, kLogin, kPassword, kDevice);
    if (!conn) return std::nullopt;
    // The path actually taken must match the parameter; a mismatch is recorded, but the connection
    // is still returned.
    EXPECT_EQ(conn->relayed, relay);
    return std::move(*conn);
  }

  fs::path root_, agent_, local_;
  std::unique_ptr<TestnetProcess> process_;
};

// The session's threads that the file manager needs: the file client, and a receive loop that
// opens every batch and routes kind 5 to it.
class FileSession {
 public:
  explicit FileSession(cc::DeviceConnection conn)
      : relay_stop_(conn.relay_stop), state_(std::make_shared<filexfer::FileTransferState>()) {
    quota_ = std::make_shared<protocol::RelayQuota>(conn.relayed);
    auto kcp = transport::start_kcp_driver(std::move(conn).into_kcp_connection());
    EXPECT_TRUE(kcp.has_value());
    kcp_ = std::make_unique<transport::KcpSession>(std::move(*kcp));
    // sink_ seals outgoing app messages with the session cipher onto the KCP outbound queue; both
    // the client thread and the destructor send through it.
    sink_ = std::make_shared<transport::SealingSink>(kcp_->outbound, kcp_->cipher);
    auto ch = base::make_channel<FileClientInput>();
    commands_ = ch.sender;
    // The client thread owns the receiving end of the command channel; it publishes views into
    // state_ and counts bytes in quota_.
    client_ =
        std::thread(file_client::run_file_client, std::move(ch.receiver),
                    filexfer::FileSendContext{sink_, kcp_->outbound.queued, kcp_->outbound.drained},
                    state_, quota_, std::cref(base::system_clock()));
    // The receive loop holds its own sender, so the client's channel stays open while this thread
    // lives. The 50 ms timeout lets it notice stop_; frames that fail to open, parse or decode are
    // dropped silently.
    receive_ = std::thread([this, to_client = std::move(ch.sender)] {
      while (!stop_) {
        auto frame = kcp_->incoming.recv_timeout(50ms);
        if (frame.status == base::RecvStatus::Disconnected) break;
        if (!frame) continue;
        auto opened = session_crypto::open_batch(*kcp_->cipher, *frame.value);
        if (!opened) continue;
        auto msg = protocol::parse_app_message(*opened);
        if (!msg || msg->kind != AppMessageKind::File) continue;
        if (auto file = protocol::decode_file_msg(msg->payload)) {
          to_client.send(FileClientInput{FileClientInput::Incoming{std::move(*file)}});
        }
      }
    });
  }
  ~FileSession() {
    // Teardown order: send SessionEnd and allow 100 ms for it to go out, then stop and join the
    // receiver, which releases its sender. Next drop commands_ so that no sender is left before
    // client_ is joined, and only then stop the KCP driver and the relay.
    sink_->send(AppMessageKind::Control,
                protocol::encode_control_msg(protocol::ControlMsg::SessionEnd{}));
    std::this_thread::sleep_for(100ms);
    stop_ = true;
    receive_.join();
    commands_.reset();
    client_.join();
    kcp_->stop->store(true);
    if (relay_stop_) relay_stop_->store(true);
  }

  void cmd(FileCmd::Body body) { commands_.send(FileClientInput{FileCmd{std::move(body)}}); }

  template <typename Pred>
  FileTransferView wait(Pred done, std::chrono::seconds limit = 180s) {
    // This returns the first view that done accepts, or the last one seen when the limit passes;
    // the 180 s default covers 20 MiB over the relay.
    return file_client::testing::wait_for_view(*state_, done, limit, 5ms);
  }
  // Sends a command and waits until its transfer has ended with a status starting so.
  FileTransferView run(FileCmd::Body body, const std::string& status_prefix) {
    // The change counter is read before the command is sent, so a transfer that ended earlier
    // cannot satisfy this wait.
    auto before = state_->snapshot().change_counter;
    cmd(std::move(body));
    return wait(file_client::testing::transfer_ended_with(before, status_prefix));
  }
  FileTransferView take_notice() {
    // The copy and the reset happen under one lock, so each notice is read once, and one that
    // arrives in between is not lost.
    std::lock_guard lock(state_->mutex);
    FileTransferView v = *state_;
    state_->notice.reset();
    return v;
  }
  const protocol::RelayQuota& quota() const { return *quota_; }

 private:
  transport::StopFlag relay_stop_;
  std::shared_ptr<filexfer::FileTransferState> state_;
  std::shared_ptr<protocol::RelayQuota> quota_;
  std::unique_ptr<transport::KcpSession> kcp_;
  std::shared_ptr<transport::SealingSink> sink_;
  base::Sender<FileClientInput> commands_;
  std::atomic<bool> stop_{false};
  std::thread client_;
  std::thread receive_;
};

TEST_P(FileE2e, BrowseTransferAndQuickSend) {
  const bool relay = GetParam();
  auto conn = connect(relay);
  ASSERT_TRUE(conn);
  FileSession s(std::move(*conn));

  s.cmd(FileCmd::ShowDrives{});
  auto v = s.wait([](const FileTransferView& v) { return !v.drives.empty(); });
  // The agent reports a single drive, C:\\.
  EXPECT_EQ(v.drives, std::vector<std::string>{"C:\\"});
  s.cmd(FileCmd::ListDir{"C:\\Users\\tester\\Documents"});
  // Documents holds exactly big201.bin and down20.bin; big201.bin comes first, and entry 1 is the
  // 20 MiB file.
  v = s.wait([](const FileTransferView& v) { return v.listing.size() == 2; });
  EXPECT_EQ(v.listing[0].name, "big201.bin");
  EXPECT_EQ(v.listing[1].size, 20 * kMiB);
  s.cmd(FileCmd::ShowDrives{});  // the drive view: a Done re-lists nothing
  s.wait([](const FileTransferView& v) { return v.listing.empty(); });

  auto started = std::chrono::steady_clock::now();
  v = s.run(FileCmd::Download{"C:\\Users\\tester\\Documents\\down20.bin",
                              (local_ / "down20.bin").string()},
            "다운로드 완료: ");
  EXPECT_TRUE(same_bytes(local_ / "down20.bin", agent_ / "Users/tester/Documents/down20.bin"));
  // QueueUpload takes pairs of a local file and a remote folder; this file lands as
  // Documents/up20.bin.
  s.run(FileCmd::QueueUpload{{(local_ / "up20.bin").string(), "C:\\Users\\tester\\Documents"}},
        "완료");
  EXPECT_TRUE(same_bytes(local_ / "up20.bin", agent_ / "Users/tester/Documents/up20.bin"));
  std::printf("[file e2e] %s: 20 MiB down and up in %.1f s\n", relay ? "relay" : "punched",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  // QuickSend sends the whole drop folder. The agent places it under the remote Downloads folder
  // and opens that folder, which both the status and the service log report.
  s.cmd(FileCmd::QuickSend{(local_ / "drop").string()});
  v = s.wait([](const FileTransferView& v) { return v.status.starts_with("전송 완료"); });
  EXPECT_EQ(v.status,
            "전송 완료 — 고객 PC에서 폴더를 열었습니다: C:\\Users\\tester\\Downloads\\Quonvel");
  EXPECT_FALSE(v.busy);
  fs::path landed = agent_ / "Users/tester/Downloads/Quonvel/drop";
  EXPECT_TRUE(fs::exists(landed / "a.txt"));
  EXPECT_TRUE(fs::exists(landed / "sub/b.txt"));
  // This waits up to 10 s for the agent's open-folder log line; the backslashes are escaped, $
  // anchors the match at the end of the line, and the log is printed on failure.
  EXPECT_TRUE(process_->wait_for(
      R"(agent PC-0001: open folder (C:\\Users\\tester\\Downloads\\Quonvel)$)", 10s))
      << process_->log();

  if (relay) {
    // 40 MiB have crossed the relay: 160 MB are left, and 201 MiB fit on neither side.
    EXPECT_EQ(s.quota().used.load(), 40 * kMiB + 2);
    // The upload must be refused before any bytes go: the agent's Documents must not gain
    // up201.bin.
    s.cmd(FileCmd::QueueUpload{{(local_ / "up201.bin").string(), "C:\\Users\\tester\\Documents"}});
    v = s.wait([](const FileTransferView& v) { return v.status.starts_with("보내지 않음"); });
    EXPECT_EQ(v.status, "보내지 않음: up201.bin — 릴레이 전송 상한");
    // Clearing the notice here makes sure the download's notice checked below is a new one.
    v = s.take_notice();
    ASSERT_TRUE(v.notice);
    EXPECT_NE(v.notice->find("남은 양 160MB"), std::string::npos) << *v.notice;
    EXPECT_FALSE(fs::exists(agent_ / "Users/tester/Documents/up201.bin"));

    // The 201 MiB download ends with the relay-cap status; neither the file nor its .part file may
    // remain locally.
    v = s.run(FileCmd::Download{"C:\\Users\\tester\\Documents\\big201.bin",
                                (local_ / "big201.bin").string()},
              "릴레이 전송 상한으로");
    ASSERT_TRUE(v.notice);
    EXPECT_NE(v.notice->find("서버 경유(릴레이) 연결에서는"), std::string::npos) << *v.notice;
    EXPECT_FALSE(fs::exists(local_ / "big201.bin"));
    EXPECT_FALSE(fs::exists(local_ / "big201.bin.part"));
  }
}

// Each test runs twice, named Punched and Relay after the bool parameter.
INSTANTIATE_TEST_SUITE_P(Paths, FileE2e, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Relay" : "Punched"; });

}  // namespace
}  // namespace quonvel::e2e
