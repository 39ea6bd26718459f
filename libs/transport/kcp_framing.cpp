/*
 * Frames outgoing messages into a byte stream for KCP and cuts the received stream back into
 * messages. PendingStream keeps framed bytes behind a head offset, and feed_kcp pulls messages
 * from the channel into it, then hands KCP slices of it while the windows allow. FrameReader
 * buffers received bytes and returns whole messages, or stops for good once a length above
 * KCP_MESSAGE_MAX arrives.
 */
#include "transport/kcp_framing.h"

#include <algorithm>

#include <fmt/format.h>

#include "transport/kcp_trace.h"

namespace quonvel::transport {

namespace {

// Consumed space at the front is reclaimed once it is this large and at least half the buffer.
constexpr std::size_t kCompactAt = 64 * 1024;

}  // namespace

void PendingStream::append_frame(std::span<const std::uint8_t> message) {
  // Resetting an emptied buffer keeps consumed bytes from piling up at the front.
  if (empty()) {
    bytes_.clear();
    head_ = 0;
  }
  auto len = static_cast<std::uint32_t>(message.size());
  const std::uint8_t header[KCP_FRAME_HEADER] = {
      static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
      static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  bytes_.insert(bytes_.end(), header, header + KCP_FRAME_HEADER);
  bytes_.insert(bytes_.end(), message.begin(), message.end());
}

std::span<const std::uint8_t> PendingStream::front(std::size_t max) const {
  return std::span(bytes_).subspan(head_, std::min(max, size()));
}

void PendingStream::consume(std::size_t n) {
  // Clamping keeps head_ from passing the end, whatever n is.
  head_ += std::min(n, size());
  if (empty()) {
    bytes_.clear();
    head_ = 0;
  }
}

bool feed_kcp(Kcp& kcp, base::Receiver<std::vector<std::uint8_t>>& outgoing,
              std::atomic<std::uint64_t>& queued, PendingStream& pending) {
  // The peer window is floored at 1, so a closed window still lets the loop run once: with peer
  // window 0, one 132,600-byte slice enters KCP and becomes 100 waiting segments.
  const std::size_t window =
      std::min<std::size_t>(kcp.send_window(), std::max<std::uint32_t>(kcp.remote_window(), 1));
  bool sent = false;
  while (kcp.waiting_segments() < window) {
    if (pending.empty()) {
      auto got = outgoing.try_recv();
      if (!got) break;
      // The count drops when a message is taken, not when its bytes enter KCP.
      queued.fetch_sub(got.value->size());
      kcp_trace("message of {} bytes into the stream", got.value->size());
      pending.append_frame(*got.value);
    }
    auto accepted = kcp.send(pending.front(KCP_SEND_SLICE));
    // A refusal leaves the slice pending for the next call.
    if (!accepted) break;
    pending.consume(*accepted);
    sent = true;
  }
  return sent;
}

std::string broken_stream_cause(std::uint32_t length) {
  return fmt::format(
      "원격 PC가 보낸 메시지({}바이트)가 한도({}바이트)를 넘어 이 프로그램이 연결을 끊었습니다.",
      length, KCP_MESSAGE_MAX);
}

void FrameReader::append(std::span<const std::uint8_t> bytes) {
  if (broken_length_ || bytes.empty()) return;
  // Compacting only past 64 KiB and half the buffer keeps the cost of erasing low: a head at
  // 70,000 of 120,000 bytes is erased.
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ >= kCompactAt && head_ * 2 >= buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> FrameReader::next() {
  while (buffered() >= KCP_FRAME_HEADER) {
    const std::uint8_t* p = buf_.data() + head_;
    std::uint32_t len = (static_cast<std::uint32_t>(p[0]) << 24) |
                        (static_cast<std::uint32_t>(p[1]) << 16) |
                        (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    if (len > KCP_MESSAGE_MAX) {
      // No sender frames such a length: the stream is out of step, and nothing after this
      // point can be trusted to line up.
      broken_length_ = len;
      buf_.clear();
      buf_.shrink_to_fit();
      head_ = 0;
      return std::nullopt;
    }
    // A zero-length frame is skipped and counted, and the loop reads the next header.
    if (len == 0) {
      ++rejected_;
      head_ += KCP_FRAME_HEADER;
      continue;
    }
    // A partial frame stays buffered until append brings the rest.
    if (buffered() < KCP_FRAME_HEADER + len) return std::nullopt;
    auto first = buf_.begin() + static_cast<std::ptrdiff_t>(head_ + KCP_FRAME_HEADER);
    std::vector<std::uint8_t> message(first, first + len);
    head_ += KCP_FRAME_HEADER + len;
    return message;
  }
  return std::nullopt;
}

}  // namespace quonvel::transport
