/*
 * Carries each full buffer from the owner to a disk thread and, when asked, on to a sync thread.
 * append fills `filling_`, and hand_over moves every full buffer into `waiting_` under `mutex_`.
 * disk_loop writes the buffers in order, starts their writeback and, every `sync_every_` bytes,
 * flags sync_loop. Written buffers go back to `spare_` for reuse. `room_` wakes the owner whenever
 * a buffer is taken, a write ends or a sync ends. The first error sticks in `error_`, and buffers
 * handed over after it are dropped unwritten.
 */
#include "base/background_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/writeback.h"

namespace quonvel::base {

namespace {

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A short write only advances the span and loops; EINTR retries the same bytes.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// A zero buffer size or depth becomes 1, so append always has room and hand_over's wait can be
// met.
BackgroundWriter::BackgroundWriter(int fd, BackgroundWriterSettings settings)
    : fd_(fd),
      buffer_bytes_(settings.buffer_bytes == 0 ? 1 : settings.buffer_bytes),
      depth_(settings.depth == 0 ? 1 : settings.depth),
      sync_every_(settings.sync_every),
      sync_(settings.sync ? std::move(settings.sync)
                          : [](int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }) {
  filling_.reserve(buffer_bytes_);
}

BackgroundWriter::~BackgroundWriter() {
  (void)drain();
  // drain already handed over and waited; `closing_` then lets disk_loop return once `waiting_` is
  // empty.
  if (!disk_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_one();
  disk_.join();
  // Started only by the disk thread, which has ended.
  if (syncer_.joinable()) {
    sync_wanted_.notify_one();
    syncer_.join();
  }
}

std::expected<void, int> BackgroundWriter::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Never zero on entry, since a full buffer is handed over at once. Example: buffer 8, 3
    // filled, 9 appended: 5 fill it, hand over, 4 start the next.
    const std::size_t room = buffer_bytes_ - filling_.size();
    const std::size_t n = std::min(room, bytes.size());
    filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    appended_ += n;
    bytes = bytes.subspan(n);
    if (filling_.size() == buffer_bytes_) {
      // The bytes not yet copied are dropped, though `appended_` already counts those copied.
      if (auto r = hand_over(); !r) return r;
    }
  }
  std::lock_guard lock(mutex_);
  if (error_ != 0) return std::unexpected(error_);
  return {};
}

std::expected<void, int> BackgroundWriter::hand_over() {
  if (!disk_.joinable()) {
    // Every buffer that can ever wait is made now, so the disk thread never allocates.
    spare_.reserve(depth_ + 2);
    disk_ = std::thread([this] { disk_loop(); });
  }
  std::unique_lock lock(mutex_);
  // An error ends the wait as well, so the owner is not held by a disk that failed.
  room_.wait(lock, [this] { return waiting_.size() < depth_ || error_ != 0; });
  if (error_ != 0) {
    filling_.clear();
    return std::unexpected(error_);
  }
  waiting_.push_back(std::move(filling_));
  // Only allocates while the disk thread has returned fewer buffers than were handed over.
  if (spare_.empty()) {
    filling_ = {};
    filling_.reserve(buffer_bytes_);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  work_.notify_one();
  return {};
}

std::expected<void, int> BackgroundWriter::drain() {
  if (!disk_.joinable()) {
    // Smaller than one buffer so far: written here, without a thread.
    if (error_ == 0 && !filling_.empty()) {
      if (auto r = write_all(fd_, filling_); !r) {
        error_ = r.error();
      } else {
        start_writeback(fd_, offset_, filling_.size());
        offset_ += filling_.size();
      }
    }
    filling_.clear();
    if (error_ != 0) return std::unexpected(error_);
    return {};
  }
  if (!filling_.empty()) (void)hand_over();
  std::unique_lock lock(mutex_);
  // Once this holds, no thread uses `fd_` any more, so the caller may close it.
  room_.wait(lock, [this] { return waiting_.empty() && !writing_ && !sync_due_ && !syncing_; });
  if (error_ != 0) return std::unexpected(error_);
  return {};
}

void BackgroundWriter::discard() {
  filling_.clear();
  std::lock_guard lock(mutex_);
  for (std::vector<std::uint8_t>& buffer : waiting_) {
    buffer.clear();
    spare_.push_back(std::move(buffer));
  }
  waiting_.clear();
  // An earlier write error is kept; the disk thread then drops any later buffer unwritten.
  if (error_ == 0) error_ = ECANCELED;
  room_.notify_all();
}

void BackgroundWriter::disk_loop() {
  ::pthread_setname_np(::pthread_self(), "disk-writer");
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !waiting_.empty() || closing_; });
    // Closing still writes every buffer waiting before the loop returns.
    if (waiting_.empty()) return;
    std::vector<std::uint8_t> buffer = std::move(waiting_.front());
    waiting_.pop_front();
    writing_ = true;
    const bool failed_before = error_ != 0;
    lock.unlock();
    // The buffer taken makes room: an owner waiting for it goes on now, not after the write.
    room_.notify_all();
    int error = 0;
    if (!failed_before) {
      if (auto r = write_all(fd_, buffer); !r) {
        error = r.error();
      } else {
        start_writeback(fd_, offset_, buffer.size());
        offset_ += buffer.size();
      }
    }
    // Example: `sync_every_` 24, buffers of 8: after the third write `offset_` is 24 and `synced_`
    // 0, so a sync is due and `synced_` becomes 24.
    const bool sync_now =
        error == 0 && !failed_before && sync_every_ != 0 && offset_ - synced_ >= sync_every_;
    bool sync_later = false;
    if (sync_now) {
      synced_ = offset_;
      try {
        if (!syncer_.joinable()) syncer_ = std::thread([this] { sync_loop(); });
        sync_later = true;
      } catch (const std::system_error&) {
        // No thread to be had: this one syncs, as the writing can wait better than a crash.
        error = sync_(fd_);
      }
    }
    buffer.clear();
    lock.lock();
    writing_ = false;
    if (sync_later) {
      // A single flag: syncs due while one runs are made once, after it.
      sync_due_ = true;
      sync_wanted_.notify_one();
    }
    if (error != 0 && error_ == 0) error_ = error;
    spare_.push_back(std::move(buffer));
    room_.notify_all();
  }
}

void BackgroundWriter::sync_loop() {
  ::pthread_setname_np(::pthread_self(), "disk-sync");
  std::unique_lock lock(mutex_);
  for (;;) {
    sync_wanted_.wait(lock, [this] { return sync_due_ || closing_; });
    // A sync due at closing still runs before the thread ends.
    if (!sync_due_) return;
    sync_due_ = false;
    syncing_ = true;
    lock.unlock();
    const int error = sync_(fd_);
    lock.lock();
    syncing_ = false;
    if (error != 0 && error_ == 0) error_ = error;
    room_.notify_all();
  }
}

}  // namespace quonvel::base
