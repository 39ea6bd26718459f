#pragma once
// Writing a file without stalling the thread that receives it. The owner appends bytes; each
// full buffer goes to a thread of the writer's own, which writes it at the file's current offset
// and starts its writeback, while the owner goes on (a receiver that acknowledges what it got
// keeps acknowledging while the disk takes the previous buffer). Buffers are written in the order
// they were filled. At most `depth` full buffers wait: an owner that outruns the disk waits for
// it, so memory stays bounded on a slow disk. With `sync_every`, the data is also made durable
// (fdatasync) each time that many more bytes were written: a file system that leaves a large
// file's data for the closing sync keeps the owner's fsync waiting for all of it (tens of
// milliseconds for 64 MiB on ext4), while the syncs along the way cost the owner nothing. They
// run on a third thread, so that the writing goes on during each: on ext4 a sync also waits for
// other files' data that the same journal commit carries, hundreds of milliseconds on a disk
// that other programs keep busy, which would otherwise fill every buffer and hold the owner.
// A sync still running when the next one is due covers it too. Their failures are reported as
// write failures are.
//
// Used by one owner thread; the disk thread starts with the first full buffer (a file smaller
// than one buffer never starts it), the sync thread with the first sync, and both end when the
// writer is destroyed. The descriptor stays the caller's: it must stay open until drain()
// returns or the writer is gone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quonvel::base {

struct BackgroundWriterSettings {
  std::size_t buffer_bytes = 262'144;
  std::size_t depth = 4;         // full buffers that may wait for the disk thread
  std::uint64_t sync_every = 0;  // bytes between syncs along the way; 0: none
  // Makes `fd` durable for a sync along the way: 0 or the system's error number. None:
  // fdatasync. Tests stand in a slow disk with it.
  std::function<int(int fd)> sync;
};

class BackgroundWriter {
 public:
  BackgroundWriter(int fd, BackgroundWriterSettings settings);
  ~BackgroundWriter();  // writes out what it holds (errors ignored) and ends the disk thread
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Appends `bytes`. Fails with the system's error number of the first write that failed so
  // far, which may be that of an earlier buffer; after a failure nothing more is written.
  std::expected<void, int> append(std::span<const std::uint8_t> bytes);
  // Writes out everything appended and waits until it is in the file (not yet on the disk: the
  // caller syncs) and no sync along the way runs any more. Fails with the first write error, as
  // append does.
  std::expected<void, int> drain();
  // Drops what was appended and not yet written, for a file that is about to be removed: the
  // buffers waiting and the one filling. A buffer the disk thread is writing finishes; nothing
  // is written after it, and later appends and drain fail with ECANCELED.
  void discard();
  // Bytes appended so far.
  std::uint64_t appended() const { return appended_; }

 private:
  std::expected<void, int> hand_over();
  void disk_loop();
  void sync_loop();

  const int fd_;
  const std::size_t buffer_bytes_;
  const std::size_t depth_;
  const std::uint64_t sync_every_;
  const std::function<int(int)> sync_;
  std::uint64_t synced_ = 0;  // offset up to which the disk thread asked for a sync
  std::vector<std::uint8_t> filling_;
  std::uint64_t appended_ = 0;
  std::uint64_t offset_ = 0;  // of the next buffer written (the disk thread's once it runs)

  std::mutex mutex_;
  std::condition_variable work_;  // a buffer waits, or the writer closes
  std::condition_variable room_;  // a buffer was written
  std::deque<std::vector<std::uint8_t>> waiting_;
  std::vector<std::vector<std::uint8_t>> spare_;  // written buffers, kept for reuse
  std::condition_variable sync_wanted_;           // a sync is due, or the writer closes
  bool writing_ = false;
  bool sync_due_ = false;
  bool syncing_ = false;
  bool closing_ = false;
  int error_ = 0;
  std::thread disk_;
  std::thread syncer_;  // started by the disk thread, joined by the destructor
};

}  // namespace quonvel::base
