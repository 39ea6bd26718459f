#pragma once
// Messages over the KCP byte stream: each is a u32 big-endian length and that many bytes.
// PendingStream holds what the driver has framed but KCP has not yet taken; FrameReader cuts
// the received stream back into messages. Both belong to the KCP driver thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "transport/kcp.h"

namespace quonvel::transport {

// The largest message the stream carries; 0 is never a valid length.
inline constexpr std::size_t KCP_MESSAGE_MAX = 2 * 1024 * 1024;
// At most this much goes to one KCP send: 100 segments of 1326 bytes, well inside the
// fragment limit, so the windows rather than the call size pace the stream.
inline constexpr std::size_t KCP_SEND_SLICE = 132'600;
inline constexpr std::size_t KCP_FRAME_HEADER = 4;

// Framed bytes waiting to enter KCP.
class PendingStream {
 public:
  bool empty() const { return head_ == bytes_.size(); }
  std::size_t size() const { return bytes_.size() - head_; }
  // Appends `message` behind its length header.
  void append_frame(std::span<const std::uint8_t> message);
  std::span<const std::uint8_t> front(std::size_t max) const;
  void consume(std::size_t n);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
};

// Moves queued messages into KCP while fewer segments wait than both the send window and the
// peer's window (at least 1) allow, in slices of at most KCP_SEND_SLICE bytes. `queued` drops by
// a message's length when the message is taken from the channel. True when anything was sent.
bool feed_kcp(Kcp& kcp, base::Receiver<std::vector<std::uint8_t>>& outgoing,
              std::atomic<std::uint64_t>& queued, PendingStream& pending);

// The operator's text for a stream broken by a frame of `length` bytes (above KCP_MESSAGE_MAX):
// the session ended on the viewer's side, and why.
std::string broken_stream_cause(std::uint32_t length);

// Cuts messages out of the received stream. A frame of length 0 is skipped (its header alone).
// A length above KCP_MESSAGE_MAX, which no sender produces, means the stream is broken: the
// reader drops what it holds, delivers nothing more and reports it (broken), so the session can
// end rather than skip up to 4 GiB while datagrams keep it looking alive.
class FrameReader {
 public:
  void append(std::span<const std::uint8_t> bytes);
  // The next complete message, if one is buffered.
  std::optional<std::vector<std::uint8_t>> next();
  std::uint64_t rejected_frames() const { return rejected_; }
  std::size_t buffered() const { return buf_.size() - head_; }
  // The length field above KCP_MESSAGE_MAX that broke the stream, once one has arrived.
  std::optional<std::uint32_t> broken_length() const { return broken_length_; }
  bool broken() const { return broken_length_.has_value(); }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::uint64_t rejected_ = 0;
  std::optional<std::uint32_t> broken_length_;
};

}  // namespace quonvel::transport
