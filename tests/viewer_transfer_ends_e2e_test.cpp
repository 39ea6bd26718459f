// How a file-manager download that cannot finish ends, seen from outside the real
// quonvel-viewer: cut off when the remote PC drops out, and refused by the local folder. The
// customer's side is the service's agent; the operator's side is the UI map and xdotool on the
// private X server.

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <linux/capability.h>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

class TransferEnds : public ViewerE2e {
 protected:
  fs::path served() const { return testnet_->state_dir() / "agent-files"; }
  fs::path home() const { return root_ / "viewer"; }

  ::testing::AssertionResult open_file_manager() {
    auto listed = click_then_wait("파일 전송", "C: [고객 PC]");
    if (!listed) listed << "\n" << testnet_->log();
    return listed;
  }

  // Asks for the download of `name` from the remote drive into the folder the local pane shows.
  ::testing::AssertionResult download(const std::string& name) {
    if (auto r = click_control("C: [고객 PC]"); !r) return r;
    if (auto r = click_control(name + " [고객 PC]"); !r) return r;
    return click_control("받기 [파일 전송]");
  }

  // A file of `size` bytes in the agent's served folder.
  void serve(const std::string& name, std::size_t size) {
    fs::create_directories(served());
    std::ofstream out(served() / name, std::ios::binary | std::ios::trunc);
    const std::string block(1 << 20, 'q');
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

  // A control whose name holds `part`, waited for; its whole name.
  std::optional<std::string> wait_text_holding(const std::string& part,
                                               std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    eventually(
        [&] {
          for (const auto& [name, r] : viewer_->ui_map()) {
            if (name.find(part) != std::string::npos && r.w > 0) found = name;
          }
          return found.has_value();
        },
        limit);
    return found;
  }
};

// The registered PC drops out while a 64 MiB download runs. Once the viewer has reached the PC
// again, a toast names the file and says it did not finish; its part file stays where it was
// being written and no finished file pretends otherwise.
TEST_F(TransferEnds, ADownloadCutOffByTheSessionsEndIsToldAfterTheReconnection) {
  constexpr std::uintmax_t kSize = 64u << 20;
  serve("big.bin", kSize);
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(download("big.bin"));
  // The download is under way: part of the file has reached the disk.
  const fs::path part = home() / "big.bin.part";
  std::error_code ec;
  ASSERT_TRUE(eventually([&] { return fs::file_size(part, ec) >= (1u << 20) && !ec; }, 60s))
      << testnet_->log();
  const LogCursor log = log_mark();
  say("!testnet drop 600000");
  ASSERT_TRUE(log.wait_for("agent PC-0001: dropping out", 20s)) << testnet_->log();
  ASSERT_LT(fs::file_size(part, ec), kSize) << "the download ended before the PC dropped out";

  // 15 s of silence end the session; the reconnection reaches a new agent of the PC.
  ASSERT_TRUE(log.wait_for(R"(agent PC-0001: session \S+ ready)", 90s)) << testnet_->log();
  const auto told = wait_text_holding("'big.bin'", 60s);
  ASSERT_TRUE(told) << "no word of the download the session's end cut off";
  EXPECT_EQ(*told, "연결이 끊겨 'big.bin'을(를) 다 받지 못했습니다.");
  EXPECT_TRUE(viewer_->ui_map().contains("qv_end")) << "told before the session is back";
  look("cut_off_told.png");
  EXPECT_TRUE(fs::exists(part));
  EXPECT_FALSE(fs::exists(home() / "big.bin"));
}

// A download into a folder the operator may not write to: the status line gives the system's
// reason, and the chunks that arrive afterwards do not replace it with a symptom of their own.
// The viewer runs without the power to override file permissions, as an operator's viewer
// does (these tests may run as root, who would be let in).
TEST_F(TransferEnds, ADownloadIntoAReadOnlyFolderNamesTheReason) {
  serve("report.bin", 300'000);
  const fs::path locked = home() / "locked";
  fs::create_directories(locked);
  std::ofstream(locked / "keep.txt") << "keep";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // The thread's own bounding set: the children it starts lack the capability, the test's
  // other threads (and the clean-up of its folders) keep it.
  std::thread([&] {
    ASSERT_TRUE(::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 || errno == EPERM)
        << std::strerror(errno);
    start_viewer();
  }).join();
  if (HasFatalFailure()) return;
  sign_in(1);
  if (HasFatalFailure()) return;
  ASSERT_GT(connect_first_pc(1).w, 0);
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(click_control("locked [내 PC]"));
  key("Return");
  ASSERT_TRUE(viewer_->wait_control("keep.txt [내 PC]", 30s));

  MapWatch watch(*viewer_);
  ASSERT_TRUE(download("report.bin"));
  const auto status = wait_text_holding("저장 파일을 만들 수 없습니다: ", 30s);
  ASSERT_TRUE(status) << "the reason never showed";
  EXPECT_EQ(*status, std::string("저장 파일을 만들 수 없습니다: ") + std::strerror(EACCES) + ": " +
                         (locked / "report.bin.part").string() + " [파일 전송]");
  // The agent sends the file's chunks at once; none of them changes the status line.
  EXPECT_FALSE(watch.seen("저장 실패: 저장 파일이 열려 있지 않습니다 [파일 전송]", 3000ms));
  EXPECT_TRUE(viewer_->ui_map().contains(*status));
  look("read_only.png");
  EXPECT_FALSE(fs::exists(locked / "report.bin"));
  EXPECT_FALSE(fs::exists(locked / "report.bin.part"));
}

}  // namespace
}  // namespace quonvel::e2e
