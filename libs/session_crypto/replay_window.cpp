/*
 * Marks accepted nonces in a ring of kBits bits at index nonce % kBits, with highest_ the largest
 * nonce accepted. When a nonce moves the window forward, the ring words from the old highest block
 * up to the new one are cleared first, so stale marks never block reused slots.
 */
#include "session_crypto/replay_window.h"

namespace quonvel::session_crypto {

bool ReplayWindow::would_accept(std::uint64_t nonce) const {
  if (!any_ || nonce > highest_) return true;
  if (highest_ - nonce >= kWidth) return false;
  std::uint64_t bit = nonce % kBits;
  return (bits_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0;
}

bool ReplayWindow::accept(std::uint64_t nonce) {
  if (!would_accept(nonce)) return false;
  if (!any_ || nonce > highest_) {
    // Clear the ring words that the window slides over; they held nonces now too old.
    std::uint64_t from = any_ ? highest_ / 64 + 1 : 0;
    std::uint64_t to = nonce / 64;
    // A jump of kWords blocks or more, such as from 50 to 8252, passes over every word, so the
    // whole ring is cleared instead.
    if (!any_ || to - highest_ / 64 >= kWords) {
      bits_.fill(0);
    } else {
      for (std::uint64_t w = from; w <= to; ++w) bits_[w % kWords] = 0;
    }
    highest_ = nonce;
    any_ = true;
  }
  std::uint64_t bit = nonce % kBits;
  bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  return true;
}

}  // namespace quonvel::session_crypto
