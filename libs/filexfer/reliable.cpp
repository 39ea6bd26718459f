/*
 * Reads local files in fixed-size blocks and runs both ends of a chunked, acknowledged transfer.
 * open_regular_file opens only regular files, without waiting on a named pipe, and FileChunkSource
 * reads blocks from it. A ReliableSender takes chunks from its source (or from `preloaded`) into
 * `in_flight`, up to `window`, through fill_send_window. collect_retransmits resends chunks older
 * than `resend_after`, and ack_chunk removes them. On the receiving side, insert_chunk checks and
 * stores a chunk, and drain_in_order releases the unbroken run that starts at `next_seq`.
 */
#include "filexfer/reliable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quonvel::filexfer {

// Rounds up: a size of 50,000 with 20,000-byte chunks gives 3, and a size of 0 gives 0.
std::uint32_t chunk_count(std::uint64_t size, std::uint64_t chunk_size) {
  return static_cast<std::uint32_t>((size + chunk_size - 1) / chunk_size);
}

std::expected<OpenedFile, OpenFailure> open_regular_file(const std::filesystem::path& path) {
  auto system_error = [&](int err) {
    return std::unexpected(
        OpenFailure{err, fmt::format("{}: {}", path.string(), std::strerror(err))});
  };
  // Without O_NONBLOCK, opening a named pipe waits until someone opens it for writing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return system_error(err);
  }
  // Directories, pipes and devices are refused here; an error code of 0 marks a refusal that is
  // not a system error.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(OpenFailure{0, fmt::format("{}: not a readable file", path.string())});
  }
  // Clears O_NONBLOCK again, so later reads of the regular file wait normally.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return system_error(err);
  }
  // The size is taken once, at open; next() compares the data against it to notice a file that
  // shrank.
  return OpenedFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::unique_ptr<FileChunkSource>, std::string> FileChunkSource::open(
    const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error().text);
  return std::make_unique<FileChunkSource>(file->fd, file->size);
}

FileChunkSource::FileChunkSource(int fd, std::uint64_t size)
    : fd_(fd), size_(size), remaining_(size) {}

FileChunkSource::~FileChunkSource() {
  if (fd_ >= 0) ::close(fd_);
}

ChunkResult FileChunkSource::next() {
  // An empty optional means the data has ended, which is different from an error.
  if (remaining_ == 0) return std::optional<Bytes>();
  std::size_t n = static_cast<std::size_t>(std::min(chunk_size_, remaining_));
  Bytes block(n);
  std::size_t filled = 0;
  // read may return fewer bytes than asked, so the loop runs until the block is full; a read
  // interrupted by a signal (EINTR) is retried.
  while (filled < n) {
    ssize_t got = ::read(fd_, block.data() + filled, n - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("read error: {}", std::strerror(errno)));
    }
    // End of file came before the size recorded at open; the message reports the bytes read so far
    // against that size.
    if (got == 0) {
      return std::unexpected(fmt::format("file became shorter while it was sent ({} of {} bytes)",
                                         size_ - remaining_ + filled, size_));
    }
    filled += static_cast<std::size_t>(got);
  }
  remaining_ -= n;
  return std::optional<Bytes>(std::move(block));
}

ReliableSender new_reliable_sender(std::uint32_t transfer_id, std::unique_ptr<ChunkSource> source,
                                   std::uint32_t total_chunks) {
  ReliableSender sender;
  sender.source = std::move(source);
  sender.transfer_id = transfer_id;
  sender.total_chunks = total_chunks;
  return sender;
}

std::vector<Chunk> fill_send_window(ReliableSender& sender, std::uint64_t tick,
                                    std::size_t max_chunks) {
  std::vector<Chunk> out;
  // A failed sender produces nothing more, and its failure stays set.
  if (sender.failure) return out;
  while (sender.in_flight.size() < sender.window && out.size() < max_chunks) {
    Chunk chunk;
    if (sender.source) {
      ChunkResult next = sender.source->next();
      // The error is recorded as the failure, but chunks already gathered in this call are still
      // returned.
      if (!next) {
        sender.failure = next.error();
        break;
      }
      // The end of the data, or an empty block, ends the fill without a failure.
      if (!next->has_value() || (*next)->empty()) break;
      chunk = {sender.next_seq++, std::move(**next)};
    } else {
      if (sender.preloaded.empty()) break;
      // `preloaded` is used from the back, so callers fill it in reverse order.
      chunk = std::move(sender.preloaded.back());
      sender.preloaded.pop_back();
    }
    sender.in_flight[chunk.first] = InFlightChunk{chunk.second, tick};
    out.push_back(std::move(chunk));
  }
  return out;
}

std::vector<Chunk> collect_retransmits(ReliableSender& sender, std::uint64_t tick) {
  std::vector<Chunk> out;
  for (auto& [seq, chunk] : sender.in_flight) {
    // A sent_tick later than `tick` counts as age 0 instead of wrapping around.
    std::uint64_t age = tick > chunk.sent_tick ? tick - chunk.sent_tick : 0;
    if (age >= sender.resend_after) {
      // Restarts the clock, so the chunk is resent again only after another full interval.
      chunk.sent_tick = tick;
      out.emplace_back(seq, chunk.bytes);
    }
  }
  return out;
}

void ack_chunk(ReliableSender& sender, std::uint32_t seq) {
  // `acked` counts only the first acknowledgement of a chunk; repeated or unknown numbers change
  // nothing.
  if (sender.in_flight.erase(seq) != 0) ++sender.acked;
}

InsertOutcome insert_chunk(ReorderBuffer& buffer, std::uint32_t seq, Bytes bytes) {
  // The Late check comes first so that the subtraction below cannot wrap. For example, with
  // next_seq 10 and max_ahead 64, seq 74 is kept and seq 75 is out of range.
  if (seq < buffer.next_seq) return InsertOutcome::Late;
  if (buffer.expected_total && seq >= *buffer.expected_total) return InsertOutcome::OutOfRange;
  if (seq - buffer.next_seq > buffer.max_ahead) return InsertOutcome::OutOfRange;
  if (bytes.size() > buffer.max_chunk_bytes) return InsertOutcome::TooLong;
  // A duplicate leaves the first copy in place.
  if (buffer.held.contains(seq)) return InsertOutcome::Duplicate;
  buffer.held.emplace(seq, std::move(bytes));
  return InsertOutcome::Stored;
}

std::vector<Bytes> drain_in_order(ReorderBuffer& buffer) {
  std::vector<Bytes> out;
  // Each step looks up the new next_seq, so draining stops at the first gap.
  for (auto it = buffer.held.find(buffer.next_seq); it != buffer.held.end();
       it = buffer.held.find(buffer.next_seq)) {
    out.push_back(std::move(it->second));
    buffer.held.erase(it);
    ++buffer.next_seq;
    ++buffer.delivered;
  }
  return out;
}

}  // namespace quonvel::filexfer
