#pragma once
// Test equipment: the clipboard thread on a MemoryClipboard against a scripted peer. The test
// plays the remote agent, message by message, and watches what the thread sends.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "clip_sync/clip_files.h"
#include "clip_sync/clip_sync.h"
#include "clipfiles/work_folder.h"
#include "filexfer/clip_bundle_stream.h"
#include "protocol/relay_quota.h"

namespace quonvel::clip_sync {

using namespace std::chrono_literals;
using protocol::ClipMsg;

// Decodes what the thread sends, as the agent would receive it. With `queue` set, every message
// also adds its length to it, as the session's queue does; the test takes bytes out.
class PeerSink final : public protocol::AppMessageSink {
 public:
  void send(protocol::AppMessageKind kind, protocol::ByteView payload) override {
    if (queue) queue->fetch_add(payload.size());
    ASSERT_EQ(kind, protocol::AppMessageKind::Clip);
    auto msg = protocol::decode_clip_msg(payload);
    ASSERT_TRUE(msg);
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(*msg));
    cv_.notify_all();
  }
  std::vector<ClipMsg> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<ClipMsg> out(messages_.begin(), messages_.end());
    messages_.clear();
    return out;
  }

  std::atomic<std::uint64_t>* queue = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ClipMsg> messages_;
};

inline platform::ClipImage image_of(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 1) {
  platform::ClipImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < img.rgba.size(); ++i) {
    img.rgba[i] = static_cast<std::uint8_t>(i * 31 + seed);
  }
  return img;
}

inline protocol::Bytes bytes_of(std::string_view s) { return protocol::Bytes(s.begin(), s.end()); }

inline ClipMsg text_msg(std::string_view s) { return {ClipMsg::Text{bytes_of(s)}}; }

template <typename... Body>
std::vector<ClipMsg> sent(Body... body) {
  return {ClipMsg{std::move(body)}...};
}

constexpr std::uint32_t kGen1 = protocol::CLIP_GEN_BASE + 1;

// A clipboard that passes every call to another one; the wrappers below change one call each.
// Change notices are passed on only when `pass_watch` is set; otherwise the wrapper offers none,
// and the clipboard thread looks at the clipboard on its period.
class ForwardingClipboard : public platform::ClipboardBackend {
 public:
  ForwardingClipboard(platform::ClipboardBackend& inner, bool pass_watch)
      : inner_(inner), pass_watch_(pass_watch) {}
  std::uint64_t sequence_number() override { return inner_.sequence_number(); }
  std::uint64_t own_write_sequence() override { return inner_.own_write_sequence(); }
  platform::TextResult get_text() override { return inner_.get_text(); }
  bool set_text(std::string_view text) override { return inner_.set_text(text); }
  std::optional<platform::ClipImage> get_image() override { return inner_.get_image(); }
  bool set_image(const platform::ClipImage& image) override { return inner_.set_image(image); }
  bool has_file_list() override { return inner_.has_file_list(); }
  std::optional<platform::PathList> get_file_list() override { return inner_.get_file_list(); }
  bool set_file_list(const platform::PathList& paths) override {
    return inner_.set_file_list(paths);
  }
  std::uint64_t watch_changes(std::function<void()> notice) override {
    return pass_watch_ ? inner_.watch_changes(std::move(notice)) : 0;
  }
  void unwatch_changes(std::uint64_t id) override {
    if (pass_watch_) inner_.unwatch_changes(id);
  }

 private:
  platform::ClipboardBackend& inner_;
  bool pass_watch_;
};

// A clipboard on which another program copies right after each text the clipboard thread
// writes, before the thread's round ends: `copy` runs on a thread of its own, once the
// thread's write has returned.
class CopiedRightAfterWrites final : public ForwardingClipboard {
 public:
  CopiedRightAfterWrites(platform::ClipboardBackend& inner, std::function<void()> copy)
      : ForwardingClipboard(inner, false), copy_(std::move(copy)) {}
  bool set_text(std::string_view text) override {
    const bool ok = ForwardingClipboard::set_text(text);
    std::thread(copy_).join();
    return ok;
  }

 private:
  std::function<void()> copy_;
};

class ClipSyncTest : public ::testing::Test {
 protected:
  ~ClipSyncTest() override { stop(); }

  void start() {
    // The thread's start clears this cell; until it has, a paste request could be lost.
    cells_.local_paste_count = 12345;
    auto channel = base::make_channel<ClipMsg>();
    to_thread_ = std::move(channel.sender);
    thread_ = std::thread([this, rx = std::move(channel.receiver)]() mutable {
      LinkHeard link_heard;
      if (link_signal_) {
        link_heard = [this] {
          std::lock_guard lock(heard_mutex_);
          return link_down_since_.value_or(clock_.steady_now());
        };
      }
      run_clipboard_sync(rx, sink_, sharing_, cells_, relayed_ ? relay_quota_ : quota_,
                         backend_ ? *backend_ : clipboard_, clock_, queued_, pace_,
                         std::move(link_heard));
    });
    while (cells_.local_paste_count != 0) std::this_thread::sleep_for(1ms);
  }

  void stop() {
    to_thread_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void peer(ClipMsg msg) { ASSERT_TRUE(to_thread_.send(std::move(msg))); }

  // The session's path stops bringing anything from now on, or brings something all the time
  // again (with link_signal_ set).
  void link_down() {
    std::lock_guard lock(heard_mutex_);
    link_down_since_ = clock_.steady_now();
  }
  void link_up() {
    std::lock_guard lock(heard_mutex_);
    link_down_since_.reset();
  }

  // Waits until the thread has done everything the test's earlier steps call for, polling
  // included, and returns what it sent meanwhile. The thread takes a cancel request once per
  // round, so each request taken proves the round before the one that took it has ended:
  // - the round that takes the first one may have started before this call;
  // - the next round starts after it, so it handles every message sent before this call;
  // - when that round wrote the clipboard, its poll is left to the round after (our own write
  //   is absorbed first), and the fourth request proves that one ended too.
  // Generation 1 belongs to no transfer; the ImageAck (of no transfer either) wakes the thread
  // so no round waits for its idle time-out.
  std::vector<ClipMsg> settle() {
    for (int i = 0; i < 4; ++i) {
      cells_.cancel_gen = 1;
      peer({ClipMsg::ImageAck{0, 0}});
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (cells_.cancel_gen.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the clipboard thread did not answer";
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
    return sink_.take_all();
  }

  platform::MemoryClipboard clipboard_;
  // The thread's clipboard when set (before start); else clipboard_.
  platform::ClipboardBackend* backend_ = nullptr;
  clipfiles::ClipShared cells_;
  std::atomic<bool> sharing_{true};
  protocol::RelayQuota quota_{false};
  bool relayed_ = false;  // run on relay_quota_ instead (set before start)
  protocol::RelayQuota relay_quota_{true};
  base::testing::FakeClock clock_;
  // The session's queued bytes as the thread reads them; the tests set it (0: an empty queue).
  std::shared_ptr<std::atomic<std::uint64_t>> queued_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The session's pace over queued_ (set before start); none: the thread paces on queued_ alone.
  std::shared_ptr<base::LinkPace> pace_;
  // The thread is told when the session's path last brought anything (set before start): the
  // current time while the path is up, else when it went down. Without it the path counts as
  // always heard.
  bool link_signal_ = false;
  std::mutex heard_mutex_;
  std::optional<std::chrono::steady_clock::time_point> link_down_since_;
  PeerSink sink_;
  base::Sender<ClipMsg> to_thread_;
  std::thread thread_;
};

}  // namespace quonvel::clip_sync
