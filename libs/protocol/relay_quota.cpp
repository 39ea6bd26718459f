/*
 * Reserves against RELAY_TRANSFER_LIMIT with compare-and-swap loops on the shared counter, and
 * formats the refusal text and byte sizes.
 */
#include "protocol/relay_quota.h"

#include <fmt/format.h>

namespace quonvel::protocol {

std::expected<std::uint64_t, RelayQuotaRefused> reserve_relay_quota(RelayQuota& quota,
                                                                    std::uint64_t n) {
  // Returns 0 on a direct path, so the caller's later release of 0 changes nothing.
  if (!quota.relayed) return 0;
  std::uint64_t used = quota.used.load();
  for (;;) {
    // Saturates instead of wrapping: used 10 with n = UINT64_MAX gives UINT64_MAX, which is
    // refused.
    std::uint64_t sum = used > UINT64_MAX - n ? UINT64_MAX : used + n;
    if (sum > RELAY_TRANSFER_LIMIT) return std::unexpected(RelayQuotaRefused{n, used});
    // On failure, used is reloaded with the current value and the sum is recomputed. The weak form
    // can also fail spuriously, hence the loop.
    if (quota.used.compare_exchange_weak(used, sum)) return n;
  }
}

void release_relay_quota(RelayQuota& quota, std::uint64_t n) {
  if (n == 0) return;
  std::uint64_t used = quota.used.load();
  while (!quota.used.compare_exchange_weak(used, used < n ? 0 : used - n)) {
  }
}

std::string relay_quota_message(std::uint64_t requested, std::uint64_t used) {
  // Clamped at 0 so that an overfull counter cannot underflow.
  std::uint64_t left = used > RELAY_TRANSFER_LIMIT ? 0 : RELAY_TRANSFER_LIMIT - used;
  return fmt::format(
      "서버 경유(릴레이) 연결에서는 파일 전송이 세션당 {}까지입니다. 이번 {} — 남은 양 {}. "
      "직결로 연결되면 제한이 없습니다.",
      format_byte_size(RELAY_TRANSFER_LIMIT), format_byte_size(requested), format_byte_size(left));
}

std::string format_byte_size(std::uint64_t n) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  // Rounded up without n + d - 1, which would overflow near the top of the range.
  auto ceil_div = [](std::uint64_t a, std::uint64_t d) { return a / d + (a % d != 0 ? 1 : 0); };
  if (n < kMiB) return fmt::format("{}KB", ceil_div(n, kKiB));
  if (n < kGiB) return fmt::format("{}MB", ceil_div(n, kMiB));
  // One decimal, e.g. 1.01 GiB prints as "1.0", and the ".0" is then removed.
  std::string gb = fmt::format("{:.1f}", static_cast<double>(n) / static_cast<double>(kGiB));
  if (gb.ends_with(".0")) gb.resize(gb.size() - 2);
  return gb + "GB";
}

}  // namespace quonvel::protocol
