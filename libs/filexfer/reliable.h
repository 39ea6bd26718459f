#pragma once
// Chunked, acknowledged transfer on top of the session's byte stream: the sender numbers
// chunks pulled from a source and keeps at most a window of them unacknowledged, resending
// those whose acknowledgement is overdue; the receiver puts chunks back in order.
//
// Free of any message format: the file client and the clipboard thread wrap chunks in their own
// messages and decide when to pump. Each sender and buffer is owned by one thread; nothing here
// locks. Ticks are pump passes of the caller, not time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quonvel::filexfer {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t CHUNK_SIZE = 16'384;
inline constexpr std::uint64_t SEND_WINDOW = 16;
inline constexpr std::uint64_t RESEND_AFTER_TICKS = 5;
// How far ahead of the next expected chunk a receiver holds chunks; anything further is dropped
// so that a peer cannot make the buffer grow without bound.
inline constexpr std::uint32_t REORDER_AHEAD_LIMIT = 1'024;

// ceil(size / CHUNK_SIZE); 0 for an empty transfer.
std::uint32_t chunk_count(std::uint64_t size, std::uint64_t chunk_size = CHUNK_SIZE);

// One chunk pulled from a source: a block (an empty block ends production for this pass),
// no block (exhausted), or the reason the source failed.
using ChunkResult = std::expected<std::optional<Bytes>, std::string>;

// A file opened for reading, with its size at the time it was opened.
struct OpenedFile {
  int fd = -1;  // the caller closes it
  std::uint64_t size = 0;
};

// Why open_regular_file refused a path.
struct OpenFailure {
  int error_number = 0;  // the system's error; 0 when the path is not a regular file
  std::string text;      // "<path>: <reason>"
};

// Opens `path` for reading when it is a regular file. A named pipe or a device is refused at
// once: the open does not wait for a writer, and reads afterwards block as usual.
std::expected<OpenedFile, OpenFailure> open_regular_file(const std::filesystem::path& path);

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual ChunkResult next() = 0;
};

// The chunks of one file, read from its start, up to the size it had when the upload began.
// A read error or a file that has become shorter fails the source: zeros are never sent in
// place of data that could not be read.
class FileChunkSource final : public ChunkSource {
 public:
  // Opens `path` for reading and measures its size.
  static std::expected<std::unique_ptr<FileChunkSource>, std::string> open(
      const std::filesystem::path& path);
  // Takes ownership of an open descriptor; `size` is the number of bytes to send.
  FileChunkSource(int fd, std::uint64_t size);
  ~FileChunkSource() override;
  FileChunkSource(const FileChunkSource&) = delete;
  FileChunkSource& operator=(const FileChunkSource&) = delete;

  ChunkResult next() override;

  std::uint64_t size() const { return size_; }
  std::uint64_t remaining() const { return remaining_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t remaining_;
  std::uint64_t chunk_size_ = CHUNK_SIZE;
};

struct InFlightChunk {
  Bytes bytes;
  std::uint64_t sent_tick = 0;
};

using Chunk = std::pair<std::uint32_t, Bytes>;

struct ReliableSender {
  std::unordered_map<std::uint32_t, InFlightChunk> in_flight;
  std::unique_ptr<ChunkSource> source;
  // Used only without a source: taken from the back, so store the lowest number last.
  std::vector<Chunk> preloaded;
  std::uint64_t window = SEND_WINDOW;
  std::uint64_t resend_after = RESEND_AFTER_TICKS;
  std::uint32_t transfer_id = 0;
  std::uint32_t next_seq = 0;
  std::uint32_t total_chunks = 0;
  std::uint32_t acked = 0;
  // Set when the source failed; the transfer cannot complete.
  std::optional<std::string> failure;

  bool complete() const { return acked >= total_chunks; }
};

ReliableSender new_reliable_sender(std::uint32_t transfer_id, std::unique_ptr<ChunkSource> source,
                                   std::uint32_t total_chunks);

// Chunks to send now, up to the window and at most `max_chunks`. When the source fails, its
// reason is stored in `failure` and the chunks produced before it are still returned.
std::vector<Chunk> fill_send_window(ReliableSender& sender, std::uint64_t tick,
                                    std::size_t max_chunks = SIZE_MAX);

// Chunks whose last send is at least `resend_after` ticks old, stamped with `tick`.
std::vector<Chunk> collect_retransmits(ReliableSender& sender, std::uint64_t tick);

// Records an acknowledgement; unknown or repeated numbers change nothing.
void ack_chunk(ReliableSender& sender, std::uint32_t seq);

enum class InsertOutcome { Stored, Late, Duplicate, OutOfRange, TooLong };

struct ReorderBuffer {
  std::optional<std::uint32_t> expected_total;
  std::unordered_map<std::uint32_t, Bytes> held;
  std::uint32_t next_seq = 0;
  std::uint32_t delivered = 0;
  // Bounds on what a peer may make us hold.
  std::uint64_t max_chunk_bytes = CHUNK_SIZE;
  std::uint32_t max_ahead = REORDER_AHEAD_LIMIT;

  bool complete() const { return expected_total && delivered >= *expected_total; }
};

InsertOutcome insert_chunk(ReorderBuffer& buffer, std::uint32_t seq, Bytes bytes);

// Hands out the held chunks that now follow in order.
std::vector<Bytes> drain_in_order(ReorderBuffer& buffer);

}  // namespace quonvel::filexfer
