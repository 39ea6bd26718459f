#pragma once
// Which record nonces a receiver has already accepted. Records of one session are sealed by
// several threads, so they arrive a little out of order: any nonce within the last kWidth
// below the highest one seen is accepted once; older ones and repeats are refused.
// Not thread-safe; the owner serialises access.

#include <array>
#include <cstdint>

namespace quonvel::session_crypto {

class ReplayWindow {
 public:
  static constexpr std::uint64_t kBits = 8192;
  // One word of the ring is always being reused by the newest block.
  static constexpr std::uint64_t kWidth = kBits - 64;

  // True when `nonce` has not been accepted and is not older than the window.
  bool would_accept(std::uint64_t nonce) const;
  // Checks and records `nonce`; false (and no change) when it would not be accepted.
  bool accept(std::uint64_t nonce);

 private:
  static constexpr std::uint64_t kWords = kBits / 64;
  std::array<std::uint64_t, kWords> bits_{};
  std::uint64_t highest_ = 0;
  bool any_ = false;
};

}  // namespace quonvel::session_crypto
