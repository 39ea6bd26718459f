// The picture stays live while the operator goes through the remote settings: opening a tab
// (the recording tab's folder and free space, its texts) does not hold the window's loop. The
// picture's part beside the settings window is read from the X server every few milliseconds and
// the longest time it stood still is taken over the click on the tab, beside the same time
// before the click.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer_driver.h"
// Xlib after the test headers: its macros (None, Bool, Status) would stand in their way.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quonvel::e2e {
namespace {

using Ms = std::chrono::duration<double, std::milli>;

// Samples a part of a window on a thread of its own and keeps the moments it changed.
class PictureWatch {
 public:
  PictureWatch(const std::string& window, Rect part)
      : window_(std::strtoul(window.c_str(), nullptr, 10)), part_(part) {
    thread_ = std::thread([this] { run(); });
  }
  ~PictureWatch() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }

  // The longest the part stood still between `from` and `to` (a stretch cut by either end
  // counts up to it).
  Ms longest_still(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    Clock::time_point last = from;
    Ms longest{0};
    for (Clock::time_point t : changes_) {
      if (t <= from) continue;
      if (t > to) break;
      longest = std::max(longest, Ms(t - last));
      last = t;
    }
    return std::max(longest, Ms(to - last));
  }

 private:
  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    std::vector<char> previous;
    while (!stop_) {
      XImage* image = XGetImage(display, window_, part_.x, part_.y, static_cast<unsigned>(part_.w),
                                static_cast<unsigned>(part_.h), AllPlanes, ZPixmap);
      const auto now = Clock::now();
      if (image != nullptr) {
        ok_ = true;
        std::vector<char> bytes(image->data,
                                image->data + static_cast<std::size_t>(image->bytes_per_line) *
                                                  static_cast<std::size_t>(image->height));
        XDestroyImage(image);
        if (bytes != previous) {
          std::lock_guard lock(mutex_);
          changes_.push_back(now);
        }
        previous = std::move(bytes);
      }
      std::this_thread::sleep_for(3ms);
    }
    XCloseDisplay(display);
  }

  const unsigned long window_;
  const Rect part_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ok_{false};
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> changes_;
  std::thread thread_;
};

class PictureGap : public ViewerE2e {
 protected:
  // A session's picture watched over the click on the recording tab, the settings open on their
  // first tab; `recording`: the viewer records the session (its settings file says so).
  void click_recording_tab(bool recording) {
    if (recording) {
      const fs::path config = root_ / "viewer" / "config" / "quonvel";
      fs::create_directories(config);
      std::ofstream(config / "recording.cfg", std::ios::binary)
          << "enabled=1\ndir=" << (root_ / "recordings").string() << "\nkeep=1\nkeep_count=5\n";
    }
    start_viewer();
    sign_in(1);
    if (HasFatalFailure()) return;
    const Rect video = connect_first_pc(1);
    ASSERT_GT(video.w, 0);
    ASSERT_TRUE(eventually([&] { return picture_moves(window_, video); }, 20s));
    ASSERT_TRUE(click_then_wait("원격 설정", "녹화 [원격 설정]"));
    // The picture's left edge, beside the settings window (which sits in the middle).
    PictureWatch watch(window_, Rect{video.x + 4, video.y + video.h / 4, 48, video.h / 2});
    std::this_thread::sleep_for(1500ms);
    const auto clicked = Clock::now();
    ASSERT_TRUE(click_then_wait("녹화 [원격 설정]", "녹화 사용"));
    std::this_thread::sleep_for(1500ms);
    const auto end = Clock::now();
    ASSERT_TRUE(watch.ok());
    const Ms before = watch.longest_still(clicked - 1400ms, clicked);
    const Ms over_click = watch.longest_still(clicked, end);
    std::printf(
        "[picture] longest still: %.0f ms in the 1.4 s before the click, %.0f ms in the 1.5 s "
        "after it\n",
        before.count(), over_click.count());
    // The agent sends 30 pictures a second, each moving the pattern. On a loaded machine a
    // picture may come late, so the bound is wide; a loop held for 200 ms and more is not (the
    // Release viewer showed 44-123 ms over the click on two loaded cores). Under the sanitizer
    // every pass is a few times slower: there the bound only catches a far longer stall.
#if defined(__SANITIZE_ADDRESS__)
    const double floor_ms = 400, factor = 3;
#else
    const double floor_ms = 180, factor = 2;
#endif
    EXPECT_LT(over_click.count(), std::max(floor_ms, before.count() * factor)) << before.count();
  }
};

TEST_F(PictureGap, OpeningTheRecordingTabDoesNotStopThePicture) { click_recording_tab(false); }

TEST_F(PictureGap, OpeningTheRecordingTabWhileRecordingDoesNotStopThePicture) {
  click_recording_tab(true);
}

}  // namespace
}  // namespace quonvel::e2e
