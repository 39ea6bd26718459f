// The clipboard thread on the real X11 clipboard of a private X server, with xclip as the
// operator's other program: a copy made right after a received text has landed is offered to
// the remote side, never taken for the thread's own write.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// The X11 clipboard that notes when each text the clipboard thread writes has landed: its write
// returns once the X server has made it the owner and the change is counted.
class LandingsNoted final : public ForwardingClipboard {
 public:
  explicit LandingsNoted(platform::ClipboardBackend& inner) : ForwardingClipboard(inner, true) {}
  bool set_text(std::string_view text) override {
    const bool ok = ForwardingClipboard::set_text(text);
    std::lock_guard lock(mutex_);
    if (ok) landings_.push_back(std::chrono::steady_clock::now());
    landed_.notify_all();
    return ok;
  }
  // The moment of the `n`-th landing (from 1), waiting up to 10 s.
  std::optional<std::chrono::steady_clock::time_point> landing(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!landed_.wait_for(lock, 10s, [&] { return landings_.size() >= n; })) return std::nullopt;
    return landings_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable landed_;
  std::vector<std::chrono::steady_clock::time_point> landings_;
};

// As the operator does it: the remote text lands, and 10 ms after it has, xclip copies. xclip is
// started beforehand and only handed its text then, so the copy follows the landing by 10 ms and
// what it takes xclip to read it, not by its start-up.
TEST_F(ClipSyncX11Test, AnXclipCopyTenMillisecondsAfterARemoteTextLandsIsOffered) {
  LandingsNoted backend(*x11_);
  backend_ = &backend;
  // The moment of each change of the clipboard's owner.
  std::mutex changes_mutex;
  std::vector<std::chrono::steady_clock::time_point> changes;
  const std::uint64_t watch = x11_->watch_changes([&] {
    std::lock_guard lock(changes_mutex);
    changes.push_back(std::chrono::steady_clock::now());
  });
  start();
  for (std::size_t i = 1; i <= 3; ++i) {
    const std::string remote = "remote " + std::to_string(i);
    const std::string local = "local " + std::to_string(i);
    platform::testing::XclipCopyReady xclip("UTF8_STRING");
    ASSERT_TRUE(xclip.wait_ready(10s)) << "xclip did not come up";
    peer(text_msg(remote));
    const auto landed = backend.landing(i);
    ASSERT_TRUE(landed) << "the remote text did not land";
    std::this_thread::sleep_until(*landed + 10ms);
    ASSERT_TRUE(xclip.copy(local));
    auto seen = wait_for_text(local);
    EXPECT_TRUE(offered(seen, local)) << i;
    EXPECT_FALSE(offered(seen, remote)) << "our own write echoed";
    // The first change after the landing is xclip's.
    std::optional<std::chrono::steady_clock::duration> gap;
    {
      std::lock_guard lock(changes_mutex);
      for (auto at : changes) {
        if (at > *landed) {
          gap = at - *landed;
          break;
        }
      }
    }
    ASSERT_TRUE(gap) << "xclip's copy was not seen";
    std::printf("[clip x11] xclip's copy %.1f ms after the landing\n",
                std::chrono::duration<double, std::milli>(*gap).count());
    // Right after the landing, as the test means it: a copy that came hundreds of milliseconds
    // later would be any other copy (AnIdleThreadSleepsUntilACopyWakesIt).
    EXPECT_GE(*gap, 10ms);
    EXPECT_LT(*gap, 200ms);
  }
  stop();  // before `backend` goes
  x11_->unwatch_changes(watch);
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
