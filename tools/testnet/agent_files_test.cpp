#include "testnet/agent_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/testing/file_bytes.h"
#include "base/testing/temp_dir.h"
#include "file_client/file_client.h"
#include "file_client/testing/view_wait.h"
#include "file_client/upload_walk.h"

namespace quonvel::testnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using filexfer::FileClientInput;
using filexfer::FileCmd;
using protocol::FileMsg;

using base::testing::pseudo_random_bytes;
using base::testing::read_whole_file;

// Carries decoded file messages into a channel, as the session's receive side would.
template <typename Item>
class ChannelSink final : public protocol::AppMessageSink {
 public:
  explicit ChannelSink(base::Sender<Item> to) : to_(std::move(to)) {}
  void send(protocol::AppMessageKind kind, protocol::ByteView payload) override {
    if (kind != protocol::AppMessageKind::File) return;
    auto msg = protocol::decode_file_msg(payload);
    ASSERT_TRUE(msg.has_value());
    if constexpr (std::is_same_v<Item, FileClientInput>) {
      to_.send(FileClientInput{FileClientInput::Incoming{std::move(*msg)}});
    } else {
      to_.send(std::move(*msg));
    }
  }

 private:
  base::Sender<Item> to_;
};

// The real file client thread and an AgentFileService on a thread of its own, linked by
// channels that carry the encoded messages both ways.
class Linked {
 public:
  Linked(AgentPathStyle style, const fs::path& root)
      : state_(std::make_shared<filexfer::FileTransferState>()) {
    auto to_client = base::make_channel<FileClientInput>();
    auto to_agent = base::make_channel<FileMsg>();
    commands_ = to_client.sender;
    auto viewer_sink = std::make_shared<ChannelSink<FileMsg>>(to_agent.sender);
    to_agent.sender.reset();
    client_ = std::thread(
        file_client::run_file_client, std::move(to_client.receiver),
        filexfer::FileSendContext{viewer_sink, std::make_shared<std::atomic<std::uint64_t>>()},
        state_, std::make_shared<protocol::RelayQuota>(false), std::cref(base::system_clock()));
    agent_ = std::thread([this, style, root, rx = std::move(to_agent.receiver),
                          tx = std::move(to_client.sender)]() mutable {
      ChannelSink<FileClientInput> sink(std::move(tx));
      AgentFileService service({root, style}, sink, std::make_shared<protocol::RelayQuota>(false),
                               "test");
      while (!stop_) {
        auto got = rx.recv_timeout(5ms);
        if (got.status == base::RecvStatus::Disconnected) break;
        const std::int64_t cut = short_chunk_.load();
        service.cut_short_chunk(cut < 0 ? std::nullopt
                                        : std::optional(static_cast<std::uint32_t>(cut)));
        if (got) service.handle(*got.value);
        service.pump();
      }
    });
  }
  ~Linked() {
    stop_ = true;
    agent_.join();
    commands_.reset();
    client_.join();
  }

  void cmd(FileCmd::Body body) { commands_.send(FileClientInput{FileCmd{std::move(body)}}); }
  // Downloads asked for from now on cut chunk `index` short (-1: as the protocol cuts them).
  void cut_short_chunk(std::int64_t index) { short_chunk_ = index; }

  // Waits until `done` holds for a state published after this call.
  template <typename Pred>
  filexfer::FileTransferView wait(Pred done, std::chrono::seconds limit = 120s) {
    return file_client::testing::wait_for_view(*state_, done, limit, 2ms);
  }
  // Sends a command and waits for the status it leads to. The status left by the command
  // before is cleared first: the file client publishes a queued upload before it starts it, and
  // an earlier failure with the same prefix would otherwise pass for this command's end.
  filexfer::FileTransferView run(FileCmd::Body body, const std::string& status_prefix) {
    std::uint64_t before = 0;
    {
      std::lock_guard lock(state_->mutex);
      state_->status.clear();
      before = state_->change_counter;
    }
    cmd(std::move(body));
    return wait(file_client::testing::transfer_ended_with(before, status_prefix));
  }

 private:
  std::shared_ptr<filexfer::FileTransferState> state_;
  base::Sender<FileClientInput> commands_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> short_chunk_{-1};
  std::thread client_;
  std::thread agent_;
};

class AgentFiles : public ::testing::TestWithParam<AgentPathStyle> {
 protected:
  void SetUp() override {
    root = tmp.path() / "agent";
    local = tmp.path() / "local";
    fs::create_directories(local);
    prepare_agent_files(root);
  }
  // A remote path beneath the served folder, in the style under test.
  std::string remote(const std::string& relative) const {
    if (GetParam() == AgentPathStyle::Posix) return "/" + relative;
    std::string r = relative;
    std::replace(r.begin(), r.end(), '/', '\\');
    return "C:\\" + r;
  }
  base::testing::TempDir tmp;
  fs::path root;
  fs::path local;
};

TEST_P(AgentFiles, TransfersAreByteEqualBothWays) {
  Linked link(GetParam(), root);
  for (std::size_t size :
       {std::size_t{1}, std::size_t{16'384}, std::size_t{16'385}, std::size_t{5} << 20}) {
    std::string name = fmt::format("f{}.bin", size);
    std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size));
    std::ofstream(local / name, std::ios::binary) << data;
    link.run(FileCmd::QueueUpload{{(local / name).string(), remote("Users/tester/Documents")}},
             "완료");
    EXPECT_EQ(read_whole_file(root / "Users/tester/Documents" / name), data) << size;

    fs::path back = local / ("back_" + name);
    auto v = link.run(FileCmd::Download{remote("Users/tester/Documents/" + name), back.string()},
                      "다운로드 완료: ");
    EXPECT_EQ(v.status, "다운로드 완료: " + back.string());
    EXPECT_EQ(read_whole_file(back), data) << size;
  }
  // An upload into folders that do not exist yet makes them.
  std::ofstream(local / "deep.txt") << "deep";
  link.run(FileCmd::QueueUpload{{(local / "deep.txt").string(), remote("new/a/b")}}, "완료");
  EXPECT_EQ(read_whole_file(root / "new/a/b/deep.txt"), "deep");
  // No temporary upload files stay behind.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(e.path().string().find(".upload"), std::string::npos) << e.path();
  }
}

TEST_P(AgentFiles, OperationsAnsweredDoneAndListedAgain) {
  Linked link(GetParam(), root);
  std::string docs = remote("Users/tester/Documents");
  std::ofstream(root / "Users/tester/Documents/a.txt") << "a";
  auto names = [](const filexfer::FileTransferView& v) {
    std::vector<std::string> out;
    for (const auto& e : v.listing) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
  };
  auto listed = [&](std::vector<std::string> expected) {
    return [&, expected](const filexfer::FileTransferView& v) { return names(v) == expected; };
  };

  link.cmd(FileCmd::ShowDrives{});
  auto v = link.wait([](const auto& v) { return !v.drives.empty(); });
  EXPECT_EQ(v.drives, std::vector<std::string>{remote("")});
  link.cmd(FileCmd::ListDir{remote("Users/tester")});
  link.wait(listed({"Desktop/", "Documents/", "Downloads/", "Music/", "Pictures/", "Videos/"}));

  link.cmd(FileCmd::ListDir{docs});
  link.wait(listed({"a.txt"}));
  link.cmd(FileCmd::NewFolder{docs + (GetParam() == AgentPathStyle::Posix ? "/" : "\\") + "sub"});
  link.wait(listed({"sub/", "a.txt"}));
  auto in_docs = [&](const std::string& name) { return file_client::join_remote_path(docs, name); };
  link.cmd(FileCmd::Rename{in_docs("a.txt"), "b.txt"});
  link.wait(listed({"sub/", "b.txt"}));
  link.cmd(FileCmd::Copy{in_docs("b.txt"), in_docs("sub\\b.txt")});
  link.cmd(FileCmd::Copy{in_docs("sub"), in_docs("sub2")});
  link.wait(listed({"sub/", "sub2/", "b.txt"}));
  EXPECT_EQ(read_whole_file(root / "Users/tester/Documents/sub2/b.txt"), "a");
  link.cmd(FileCmd::Move{in_docs("b.txt"), in_docs("sub\\moved.txt")});
  link.wait(listed({"sub/", "sub2/"}));
  EXPECT_EQ(read_whole_file(root / "Users/tester/Documents/sub/moved.txt"), "a");
  link.cmd(FileCmd::Delete{in_docs("sub2")});
  v = link.wait(listed({"sub/"}));
  EXPECT_FALSE(fs::exists(root / "Users/tester/Documents/sub2"));
  // The re-listing after Done leaves the status line alone: it tells the operation's end.
  EXPECT_EQ(v.status, "완료");

  link.cmd(FileCmd::OpenKnownFolder{protocol::KnownFolderKind::Downloads});
  v = link.wait([&](const auto& v) { return v.remote_path == remote("Users/tester/Downloads"); });
}

// An agent that cuts a chunk short in the middle of a file: the download fails at that chunk with
// its reason and leaves no part file, and the same file client then downloads the file
// byte-equal from an agent that cuts as the protocol does.
TEST_P(AgentFiles, AShortChunkFailsTheDownloadAndTheNextOneIsWhole) {
  Linked link(GetParam(), root);
  const std::string data = pseudo_random_bytes(5 * 16'384 + 123, 7);
  std::ofstream(root / "Users/tester/Documents/cut.bin", std::ios::binary) << data;
  const fs::path target = local / "cut.bin";
  link.cut_short_chunk(2);
  auto v = link.run(FileCmd::Download{remote("Users/tester/Documents/cut.bin"), target.string()},
                    "저장 실패: ");
  EXPECT_EQ(v.status, fmt::format("저장 실패: 받은 조각이 알린 크기와 맞지 않습니다 (조각 2: "
                                  "8192바이트, 파일 {}바이트)",
                                  data.size()));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(local / "cut.bin.part"));

  link.cut_short_chunk(-1);
  v = link.run(FileCmd::Download{remote("Users/tester/Documents/cut.bin"), target.string()},
               "다운로드 완료: ");
  EXPECT_EQ(read_whole_file(target), data);
  EXPECT_FALSE(fs::exists(local / "cut.bin.part"));
}

// Every way out of the served folder names a folder that exists out there ("outside", beside
// the served folder, reached by ".." or through a link), so an agent without the guard would
// list, send, overwrite or delete it: each is answered with Error and "outside" stays as it was.
TEST_P(AgentFiles, PathsLeavingTheFolderAreRefused) {
  fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "secret";
  fs::create_directory_symlink(outside, root / "Users/tester/out");
  Linked link(GetParam(), root);
  const std::string up = remote("Users/../../outside");
  const std::string linked = remote("Users/tester/out");
  for (const std::string& folder : {up, linked}) {
    SCOPED_TRACE(folder);
    auto inside = [&](const std::string& name) {
      return file_client::join_remote_path(folder, name);
    };
    link.run(FileCmd::ListDir{folder}, "폴더를 열 수 없습니다: ");
    link.run(FileCmd::Download{inside("secret"), (local / "s").string()}, "오류: ");
    EXPECT_FALSE(fs::exists(local / "s"));
    std::ofstream(local / "x") << "x";
    std::ofstream(local / "secret") << "overwritten";
    link.run(FileCmd::QueueUpload{{(local / "x").string(), folder}}, "오류: ");
    link.run(FileCmd::QueueUpload{{(local / "secret").string(), folder}}, "오류: ");
    link.run(FileCmd::NewFolder{inside("made")}, "오류: ");
    link.run(FileCmd::Copy{remote("Users/tester/Documents"), inside("copied")}, "오류: ");
    link.run(FileCmd::Rename{inside("secret"), "renamed"}, "오류: ");
    link.run(FileCmd::Delete{inside("secret")}, "오류: ");
  }
  link.run(FileCmd::Rename{remote("Users/tester/Documents"), "../../../outside/docs"}, "오류: ");
  // Untouched: the same one file with the same content.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"secret"});
  EXPECT_EQ(read_whole_file(outside / "secret"), "secret");
  EXPECT_TRUE(fs::is_directory(root / "Users/tester/Documents"));
}

INSTANTIATE_TEST_SUITE_P(Styles, AgentFiles,
                         ::testing::Values(AgentPathStyle::Windows, AgentPathStyle::Posix),
                         [](const auto& info) {
                           return info.param == AgentPathStyle::Posix ? "Posix" : "Windows";
                         });

}  // namespace
}  // namespace quonvel::testnet
