#pragma once
// The per-session budget for file and clipboard transfers over the service's relay. Shared
// through std::shared_ptr by the file client thread and the clipboard thread; both reserve and
// release without a lock. On a direct path it never refuses and counts nothing.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

namespace quonvel::protocol {

inline constexpr std::uint64_t RELAY_TRANSFER_LIMIT = 209'715'200;  // 200 MiB

struct RelayQuota {
  explicit RelayQuota(bool relayed_path) : relayed(relayed_path) {}

  std::atomic<std::uint64_t> used{0};  // bytes currently reserved
  const bool relayed;                  // the session runs through the relay
};

// A refused reservation: what was asked and what was in use at that moment.
struct RelayQuotaRefused {
  std::uint64_t requested = 0;
  std::uint64_t used = 0;
  bool operator==(const RelayQuotaRefused&) const = default;
};

// The bytes actually reserved (0 on a direct path), which a later release must give back; or
// the refusal when used + n (saturating) would pass the limit.
std::expected<std::uint64_t, RelayQuotaRefused> reserve_relay_quota(RelayQuota& quota,
                                                                    std::uint64_t n);
// Gives back `n` reserved bytes; never goes below 0.
void release_relay_quota(RelayQuota& quota, std::uint64_t n);

// The refusal text shown to the operator.
std::string relay_quota_message(std::uint64_t requested, std::uint64_t used);

// "6KB", "200MB", "1.5GB": KiB and MiB rounded up, GiB with one decimal (none when whole).
std::string format_byte_size(std::uint64_t n);

}  // namespace quonvel::protocol
