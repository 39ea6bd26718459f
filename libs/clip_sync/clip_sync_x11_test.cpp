// The clipboard thread on the real X11 clipboard of a private X server, with xclip as the
// operator's other program: a copy made right after a received text has landed is offered to
// the remote side, never taken for the thread's own write.
#include <chrono>
#include <fstream>
#include <thread>

#include "base/testing/thread_names.h"
#include "base/testing/tool_needed.h"
#include "clip_sync/clip_sync_fixture.h"
#include "platform/testing/xclip.h"
#include "platform/testing/xvfb.h"
#include "platform/x11_clipboard.h"

namespace quonvel::clip_sync {
namespace {

class ClipSyncX11Test : public ClipSyncTest {
 protected:
  void SetUp() override {
    if (!base::testing::tool_needed("xclip")) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    x11_ = platform::X11Clipboard::open();
    ASSERT_TRUE(x11_);
  }
  void TearDown() override { stop(); }

  // xclip copies `text`; returns once the copy is counted on our side.
  void xclip_copy(const std::string& text) {
    const auto file = dir_.path() / ("copy-" + std::to_string(copies_++));
    std::ofstream(file, std::ios::binary) << text;
    const std::uint64_t before = x11_->sequence_number();
    ASSERT_TRUE(platform::testing::xclip_copy_file("UTF8_STRING", file));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (x11_->sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(x11_->sequence_number(), before) << "xclip's copy was not noticed";
  }

  // Waits (up to 10 s) until the thread has sent `text`; the messages it sent meanwhile.
  std::vector<ClipMsg> wait_for_text(const std::string& text) {
    std::vector<ClipMsg> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& m : sink_.take_all()) seen.push_back(std::move(m));
      for (const auto& m : seen) {
        if (m == text_msg(text)) return seen;
      }
      std::this_thread::sleep_for(2ms);
    }
    return seen;
  }

  platform::testing::Xvfb xvfb_;
  base::testing::TempDir dir_;
  std::unique_ptr<platform::X11Clipboard> x11_;
  int copies_ = 0;
};

bool offered(const std::vector<ClipMsg>& msgs, const std::string& text) {
  return std::find(msgs.begin(), msgs.end(), text_msg(text)) != msgs.end();
}

// The X11 clipboard on which another program copies while the clipboard thread starts: after
// the thread has read the clipboard's number and before it asks to be told of changes, so the
// X server's notice of that copy reaches nobody.
class CopiedBeforeTheWatch final : public ForwardingClipboard {
 public:
  CopiedBeforeTheWatch(platform::ClipboardBackend& inner, std::function<void()> copy)
      : ForwardingClipboard(inner, true), copy_(std::move(copy)) {}
  std::uint64_t watch_changes(std::function<void()> notice) override {
    copy_();
    return ForwardingClipboard::watch_changes(std::move(notice));
  }

 private:
  std::function<void()> copy_;
};

// A copy made while the thread starts is a change after its start, and nothing else may come to
// wake the thread: its first look at the clipboard comes before its first sleep.
TEST_F(ClipSyncX11Test, ACopyMadeWhileTheThreadStartsIsOffered) {
  CopiedBeforeTheWatch backend(*x11_, [&] { xclip_copy("copied while starting"); });
  backend_ = &backend;
  start();
  EXPECT_TRUE(offered(wait_for_text("copied while starting"), "copied while starting"));
  stop();  // before `backend` goes
}

// The copy lands before the thread's round that wrote the received text has ended: only the
// thread's own ownership change is absorbed.
TEST_F(ClipSyncX11Test, AnXclipCopyInTheSameRoundAsOurWriteIsOffered) {
  int copies = 0;
  CopiedRightAfterWrites backend(*x11_, [&] { xclip_copy("local " + std::to_string(++copies)); });
  backend_ = &backend;
  start();
  for (int i = 1; i <= 3; ++i) {
    peer(text_msg("remote " + std::to_string(i)));
    auto seen = wait_for_text("local " + std::to_string(i));
    EXPECT_TRUE(offered(seen, "local " + std::to_string(i))) << i;
    EXPECT_FALSE(offered(seen, "remote " + std::to_string(i))) << "our own write echoed";
  }
}

// As the operator does it: the remote text lands, 10 ms later xclip copies.
TEST_F(ClipSyncX11Test, AnXclipCopyTenMillisecondsAfterARemoteTextLandsIsOffered) {
  backend_ = x11_.get();
  start();
  for (int i = 1; i <= 3; ++i) {
    const std::string remote = "remote " + std::to_string(i);
    peer(text_msg(remote));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (platform::testing::xclip_paste("UTF8_STRING") != remote &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(platform::testing::xclip_paste("UTF8_STRING"), remote);
    std::this_thread::sleep_for(10ms);
    xclip_copy("local " + std::to_string(i));
    auto seen = wait_for_text("local " + std::to_string(i));
    EXPECT_TRUE(offered(seen, "local " + std::to_string(i))) << i;
    EXPECT_FALSE(offered(seen, remote)) << "our own write echoed";
  }
}

// The X server tells of every new owner of the clipboard, so the thread does not look on a
// period of its own: idle, it sleeps (it once woke every 400 ms to read the number), and a copy
// made meanwhile wakes it and is offered.
TEST_F(ClipSyncX11Test, AnIdleThreadSleepsUntilACopyWakesIt) {
  backend_ = x11_.get();
  std::thread watched([this] {
    pthread_setname_np(pthread_self(), "clip-idle-test");
    start();
  });
  watched.join();
  xclip_copy("first");
  EXPECT_TRUE(offered(wait_for_text("first"), "first"));
  const std::uint64_t before = base::testing::settled_wakeups("clip-idle-test");
  // The span the thread is watched for: three of its old idle waits.
  std::this_thread::sleep_for(1200ms);
  EXPECT_LE(base::testing::thread_wakeups("clip-idle-test") - before, 1u) << "woke while idle";
  xclip_copy("second");
  EXPECT_TRUE(offered(wait_for_text("second"), "second"));
}

}  // namespace
}  // namespace quonvel::clip_sync
