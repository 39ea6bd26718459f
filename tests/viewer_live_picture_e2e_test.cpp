// A large stream at 60 pictures a second into the real quonvel-viewer: the picture on the screen
// stays within a few pictures of the newest the PC sent, and keys typed meanwhile reach the PC
// at once. The service sends a loop of numbered pictures made at its start (--prepared-video), so
// the PC side keeps its pace on a loaded machine; each picture's number is drawn as blocks and
// read back from the viewer's window, and the service logs when it sent each picture and when
// each key came, on the steady clock this test shares.
//
// The picture's size and the run's length: QUONVEL_E2E_LIVE_PICTURE="WxH:SECONDS" (the Release
// viewer is tried with "3840x2160:60"); the default is what the sanitizer build holds on two
// loaded cores.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "viewer_driver.h"
// Xlib after the test headers: its macros (None, Bool, Status) would stand in their way.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quonvel::e2e {
namespace {

using Ms = std::chrono::duration<double, std::milli>;

// A moment on the steady clock, which the service on the same machine logs its moments in.
std::int64_t steady_us(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Where the picture's number is drawn (as the service draws it): bit b of 10 in cell 3 + b of 16
// across, in the row from 1/16 to 3/16 of the height; the row from 4/16 to 6/16 holds it inverted.
constexpr int kBits = 10;
constexpr double kRowY = 2.0 / 16, kInvertedRowY = 5.0 / 16;
constexpr double cell_x(int bit) { return (3.5 + bit) / 16; }

struct Sample {
  std::int64_t at_us;  // steady clock
  int number;          // the number read; -1 when the picture could not be read
};

// Reads the picture's number from the window on a thread of its own, every `period`.
class NumberReader {
 public:
  NumberReader(const std::string& window, Rect picture, std::chrono::milliseconds period)
      : window_(std::strtoul(window.c_str(), nullptr, 10)), picture_(picture), period_(period) {
    thread_ = std::thread([this] { run(); });
  }
  ~NumberReader() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Sample> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const int y0 = picture_.y + static_cast<int>(kRowY * picture_.h);
    const int y1 = picture_.y + static_cast<int>(kInvertedRowY * picture_.h);
    const int x0 = picture_.x + static_cast<int>(cell_x(0) * picture_.w) - 2;
    const int x1 = picture_.x + static_cast<int>(cell_x(kBits - 1) * picture_.w) + 3;
    while (!stop_) {
      const auto next = Clock::now() + period_;
      // Both rows in one image: a picture drawn between two reads would mix two numbers.
      XImage* image = XGetImage(display, window_, x0, y0, static_cast<unsigned>(x1 - x0),
                                static_cast<unsigned>(y1 - y0 + 1), AllPlanes, ZPixmap);
      const std::int64_t at = steady_us(Clock::now());
      if (image != nullptr) {
        int number = 0;
        for (int bit = 0; bit < kBits && number >= 0; ++bit) {
          const int x = picture_.x + static_cast<int>(cell_x(bit) * picture_.w) - x0;
          const bool set = bright(image, x, 0);
          if (set == bright(image, x, y1 - y0)) number = -1;  // not inverted: torn or blurred
          if (set && number >= 0) number |= 1 << bit;
        }
        XDestroyImage(image);
        std::lock_guard lock(mutex_);
        samples_.push_back({at, number});
      }
      std::this_thread::sleep_until(next);
    }
    XCloseDisplay(display);
  }
  // Whether the pixels around (x, y) of the image are light, five of a row averaged.
  static bool bright(XImage* image, int x, int y) {
    long sum = 0;
    for (int dx = -2; dx <= 2; ++dx) {
      const unsigned long p = XGetPixel(image, x + dx, y);
      sum += static_cast<long>((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff));
    }
    return sum > 5 * 3 * 128;
  }

  const unsigned long window_;
  const Rect picture_;
  const std::chrono::milliseconds period_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::thread thread_;
};

// The moments the service sent each prepared picture, in order.
struct Sent {
  std::int64_t at_us;
  int number;
};
std::vector<Sent> sent_pictures(const std::string& log) {
  static const std::regex line(R"(prepared picture (\d+) sent at (\d+) us)");
  std::vector<Sent> out;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    out.push_back({std::stoll((*it)[2]), std::stoi((*it)[1])});
  }
  return out;
}

// How far the picture read at `s` is behind the newest picture sent by then: the time between
// sending the newest and sending the one shown (its latest sending before). Empty when the
// number was not read or was not sent within the loop before. The loop is four seconds long at
// 60 pictures a second: a screen further behind reads as less behind by a loop's length, but a
// screen falling behind passes through the lags below it first, reads 100 ms apart.
std::optional<Ms> lag_of(const Sample& s, const std::vector<Sent>& sent) {
  if (s.number < 0) return std::nullopt;
  auto newest = std::upper_bound(sent.begin(), sent.end(), s.at_us,
                                 [](std::int64_t t, const Sent& x) { return t < x.at_us; });
  if (newest == sent.begin()) return std::nullopt;
  const std::int64_t newest_at = std::prev(newest)->at_us;
  for (auto it = newest; it != sent.begin();) {
    --it;
    if (it->number == s.number) return Ms((newest_at - it->at_us) / 1000.0);
  }
  return std::nullopt;
}

Ms percentile(std::vector<Ms> v, double p) {
  if (v.empty()) return Ms(0);
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// What the run must hold, in ms. The Release viewer is held to what the operator is promised: the
// screen within 250 ms of the newest picture sent at the end and at 95 of 100 reads along the
// way (a read between two drawings sees the older one for up to a drawing's time), and every key
// at the PC within 100 ms of its press. The sanitizer's viewer decodes and draws several times
// slower: on two loaded cores it was 50-200 ms behind at the median with reads now and then up
// to 1.2 s behind, and keys took 40-310 ms at the 95th of 100 and up to 1 s at worst, at every
// picture size from 640x360 to 1280x720. It is held to what still tells the faults apart: a
// screen that falls seconds behind and stays there, keys that wait seconds behind the pictures,
// keys lost.
struct Bounds {
  double lag_p50_ms, lag_p95_ms, lag_max_ms, lag_last_ms, key_p95_ms, key_max_ms;
};
#if defined(__SANITIZE_ADDRESS__)
constexpr Bounds kBounds{500, 1500, 3000, 1500, 500, 2000};
#else
constexpr Bounds kBounds{250, 250, 1e9, 250, 100, 100};
#endif

struct Stream {
  int width, height, seconds;
};

// The sanitizer's viewer decodes and draws several times slower: there the stream is what it
// holds on two loaded cores.
#if defined(__SANITIZE_ADDRESS__)
constexpr Stream kDefaultStream{1280, 720, 20};
#else
constexpr Stream kDefaultStream{1920, 1080, 30};
#endif

Stream stream_asked() {
  Stream s = kDefaultStream;
  if (const char* v = std::getenv("QUONVEL_E2E_LIVE_PICTURE")) {
    if (std::sscanf(v, "%dx%d:%d", &s.width, &s.height, &s.seconds) != 3) s = kDefaultStream;
  }
  return s;
}

class LivePicture : public ViewerE2e {
 protected:
  void SetUp() override {
    stream_ = stream_asked();
    accounts_dir_ = make_temp_root("quonvel_live_accounts");
    ASSERT_FALSE(accounts_dir_.empty());
    const fs::path accounts = accounts_dir_ / "accounts.json";
    std::ofstream(accounts) << R"({"accounts": [{
      "login_id": "demo@quonvel.test", "password": "demo-password", "email": "demo@quonvel.test",
      "user_id": 1001, "display_name": "데모 사용자", "seat_count": 3, "otp": true,
      "devices": [{"device_id": "PC-0001", "alias": "사무실 PC", "online": true, "busy": false,
        "monitors": [[)" << stream_.width
                            << ", " << stream_.height << R"(]]}]}]})";
    testnet_args_ = {"--accounts", accounts.string(), "--prepared-video",
                     std::to_string(stream_.width) + "x" + std::to_string(stream_.height)};
    ViewerE2e::SetUp();
  }
  void TearDown() override {
    ViewerE2e::TearDown();
    if (!accounts_dir_.empty()) fs::remove_all(accounts_dir_);
  }

  // Presses and releases `a` through the X server's test extension (no helper program between:
  // the moment is the press's own); the moment it was pressed.
  static std::int64_t press_a(Display* display) {
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    const std::int64_t at = steady_us(Clock::now());
    XTestFakeKeyEvent(display, code, 1, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(60ms);
    XTestFakeKeyEvent(display, code, 0, CurrentTime);
    XFlush(display);
    return at;
  }

  Stream stream_;
  fs::path accounts_dir_;
};

TEST_F(LivePicture, TheScreenStaysWithinAFewPicturesOfThePcAndKeysGoThrough) {
  // Making the loop takes seconds at the largest sizes on a loaded machine.
  ASSERT_TRUE(testnet_->wait_for(R"(prepared video \S+: .* made in (\d+) ms)", 300s))
      << testnet_->log();
  const Rect video = open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(log_mark().wait_for("agent PC-0001: prepared picture", 60s)) << testnet_->log();
  // The first key picture decoded and on the screen.
  std::this_thread::sleep_for(2s);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  NumberReader reader(window_, video, 100ms);
  struct Key {
    std::int64_t pressed_us;
    std::optional<std::int64_t> came_us;
  };
  std::vector<Key> keys;
  const auto end = Clock::now() + std::chrono::seconds(stream_.seconds);
  while (Clock::now() < end) {
    // A person's pace: a key every 0.7 s.
    const LogCursor log = log_mark();
    const std::int64_t pressed = press_a(display);
    auto came = log.wait_for(R"(agent PC-0001: input KeyDown vk=0x41 came at (\d+) us)", 5s);
    keys.push_back({pressed, came ? std::optional(std::stoll(*came)) : std::nullopt});
    std::this_thread::sleep_for(640ms);
  }
  reader.stop();
  XCloseDisplay(display);

  const std::vector<Sent> sent = sent_pictures(testnet_->log());
  const std::vector<Sample> samples = reader.samples();
  std::vector<Ms> lags;
  int unread = 0;
  for (const Sample& s : samples) {
    if (auto lag = lag_of(s, sent)) {
      lags.push_back(*lag);
    } else {
      ++unread;
    }
  }
  std::vector<Ms> key_times;
  for (const Key& k : keys) {
    if (k.came_us) key_times.push_back(Ms((*k.came_us - k.pressed_us) / 1000.0));
  }
  const double sent_per_second =
      sent.size() < 2 ? 0
                      : static_cast<double>(sent.size() - 1) * 1e6 /
                            static_cast<double>(sent.back().at_us - sent.front().at_us);
  std::printf(
      "[live] %dx%d for %d s: %zu pictures sent (%.1f a second); %zu reads of the screen, %d "
      "unread; behind the newest sent: p50 %.0f ms, p95 %.0f ms, max %.0f ms, last %.0f ms; "
      "%zu keys, %zu came: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
      stream_.width, stream_.height, stream_.seconds, sent.size(), sent_per_second, samples.size(),
      unread, percentile(lags, 0.5).count(), percentile(lags, 0.95).count(),
      percentile(lags, 1.0).count(), lags.empty() ? -1.0 : lags.back().count(), keys.size(),
      key_times.size(), percentile(key_times, 0.5).count(), percentile(key_times, 0.95).count(),
      percentile(key_times, 1.0).count());

  // The PC kept its pace (else the viewer was never asked to keep up).
  EXPECT_GT(sent_per_second, 55);
  // Most reads found a number: the blocks are where this test looks.
  EXPECT_GT(lags.size(), samples.size() * 3 / 4) << unread << " of " << samples.size();
  ASSERT_FALSE(lags.empty());
  EXPECT_EQ(key_times.size(), keys.size()) << "keys that never reached the PC";
  const Bounds b = kBounds;
  EXPECT_LE(percentile(lags, 0.5).count(), b.lag_p50_ms);
  EXPECT_LE(percentile(lags, 0.95).count(), b.lag_p95_ms);
  EXPECT_LE(percentile(lags, 1.0).count(), b.lag_max_ms);
  EXPECT_LE(lags.back().count(), b.lag_last_ms);
  EXPECT_LE(percentile(key_times, 0.95).count(), b.key_p95_ms);
  EXPECT_LE(percentile(key_times, 1.0).count(), b.key_max_ms);
}

}  // namespace
}  // namespace quonvel::e2e
