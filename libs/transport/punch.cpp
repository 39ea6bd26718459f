/*
 * Punches a UDP hole towards a peer's candidate addresses and proves that the punched path carries
 * data both ways. run_punch sends a PUNCH to each target every cycle. A PUNCH received back is
 * answered with an ACK, while an ACK or PROBE from a candidate host passes the sender to
 * verify_reverse_path, whose verdict ends the attempt. verify_reverse_path sends PROBE and ACK
 * every cycle and succeeds only on a PROBE from exactly that address. Both loops block in the
 * socket's receive, with timeouts taken from the next cycle.
 */
#include "transport/punch.h"

#include <fmt/core.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "transport/trace.h"

namespace quonvel::transport {
namespace {

constexpr std::size_t kRecvBuffer = 2048;
// Senders are remembered for the trace only; anyone may send to us, so the list is bounded.
constexpr std::size_t kMaxTracedSources = 32;

// The comparison is byte for byte, so "QNVEL-PUNCHx" or a truncated marker does not match.
bool is_marker(std::span<const std::uint8_t> bytes, std::string_view marker) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == marker;
}

// "8s", "1.5s": the time limit as the trace shows it.
std::string format_limit(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  std::string frac = fmt::format("{:03}", ms % 1000);
  while (frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}s", ms / 1000, frac);
}

bool contains(const std::vector<Endpoint>& list, const Endpoint& ep) {
  for (const auto& e : list) {
    if (same_endpoint(e, ep)) return true;
  }
  return false;
}

}  // namespace

std::string_view punch_path_label(const Endpoint& from, const Endpoint& peer_local) {
  // The comparison uses same_endpoint, port included, so the local host answering from another
  // port is labelled public.
  return same_endpoint(from, peer_local) ? "local" : "public";
}

// Each cycle sends both PROBE and ACK. The ACK lets a peer still inside run_punch enter its own
// verification, and the PROBE is what that verification waits for.
bool verify_reverse_path(UdpSocket& socket, const Endpoint& peer, const base::Clock& clock) {
  const auto start = clock.steady_now();
  const auto deadline = start + kVerifyLimit;
  auto next_probe = start;
  auto last_cycle = start;
  std::uint32_t probes_sent = 0;
  std::uint32_t probes_recv = 0;
  std::uint32_t dropped_other_src = 0;
  std::optional<Endpoint> last_dropped_from;
  std::array<std::uint8_t, kRecvBuffer> buf{};
  const std::string peer_text = format_endpoint(peer);

  while (true) {
    auto now = clock.steady_now();
    if (now >= deadline) {
      append_punch_log(fmt::format(
          "[verify] ⏱️ 타임아웃 peer={} probes_sent={} probes_recv={} dropped_other_src={} "
          "last_dropped_from={} → 단방향 판정",
          peer_text, probes_sent, probes_recv, dropped_other_src,
          some_or_none(last_dropped_from ? std::optional(format_endpoint(*last_dropped_from))
                                         : std::nullopt)));
      return false;
    }
    // With no traffic, a probe goes out every 150 ms, so the 1.5 s limit allows about ten: at 0,
    // 150, …, 1350 ms.
    if (now >= next_probe) {
      (void)socket.send_to(kProbeMarker, peer);
      (void)socket.send_to(kAckMarker, peer);
      ++probes_sent;
      last_cycle = now;
      next_probe = now + kProbeCycle;
    }
    // The wait is no longer than the earlier of the deadline and the next probe, so both are
    // checked on time.
    auto got = socket.recv_from(buf, std::min(deadline, next_probe) - now);
    if (!got) {
      // Errors classed as ignorable path errors do not end verification; any other receive error
      // means failure.
      if (is_ignorable_path_error(got.error())) continue;
      append_punch_log(fmt::format("[verify] recv 에러 peer={}: {} → 단방향 판정", peer_text,
                                   got.error().message()));
      return false;
    }
    if (!got->has_value()) continue;
    const Datagram& dg = **got;
    // The address must match exactly, port included, unlike run_punch's host-only filter.
    if (!same_endpoint(dg.from, peer)) {
      ++dropped_other_src;
      last_dropped_from = dg.from;
      continue;
    }
    ++probes_recv;
    if (is_marker(std::span(buf.data(), dg.size), kProbeMarker)) {
      // Three PROBEs go back, giving the peer's own verification several chances to hear one
      // before this side stops listening.
      for (int i = 0; i < 3; ++i) (void)socket.send_to(kProbeMarker, peer);
      append_punch_log(
          fmt::format("[verify] ✅ 역방향 확인 peer={} probes_sent={} dropped_other_src={}",
                      peer_text, probes_sent, dropped_other_src));
      return true;
    }
    // The peer is still punching or acknowledging: our probes may have crossed its datagrams,
    // so probe again soon rather than waiting out the whole cycle.
    auto received_at = clock.steady_now();
    // Within 30 ms of the last cycle the schedule is kept. Later, next_probe becomes now, so the
    // next pass sends at once: an ACK arriving 40 ms after a probe brings the following probe
    // about 110 ms earlier.
    if (received_at - last_cycle >= kProbeAdvanceAfter) next_probe = received_at;
  }
}

std::expected<PunchResult, TransportError> run_punch(UdpSocket& socket, const Endpoint& peer_public,
                                                     const Endpoint& peer_local, bool local_only,
                                                     std::chrono::milliseconds time_limit,
                                                     const base::Clock& clock) {
  // The local candidate comes first, then the public one unless local_only is set or it is
  // identical, so equal candidates get one PUNCH per cycle.
  std::vector<Endpoint> targets{peer_local};
  if (!local_only && !contains(targets, peer_public)) targets.push_back(peer_public);
  const std::string targets_text = format_endpoint_list(targets);

  append_punch_log(
      fmt::format("\n===== [punch] 새 시도 t={} local_only={} timeout={} targets={} peer.local={} "
                  "peer.public={}",
                  trace_time_stamp(clock), local_only, format_limit(time_limit), targets_text,
                  format_endpoint(peer_local), format_endpoint(peer_public)));

  // The deadline is checked only when a cycle is due, so the attempt ends on a cycle boundary: 8 s
  // at 200 ms cycles sends at 0, 200, …, 7800 ms, which is 40 attempts, and fails at 8 s.
  const auto deadline = clock.steady_now() + time_limit;
  auto next_cycle = clock.steady_now();
  std::uint32_t attempts = 0;
  std::uint32_t punch_recv = 0;
  std::uint32_t other_recv = 0;
  std::uint32_t send_err = 0;
  std::uint32_t ignorable_recv_err = 0;
  std::optional<std::string> first_send_err;
  std::optional<std::uint32_t> first_punch_at;
  std::vector<Endpoint> sources;
  std::array<std::uint8_t, kRecvBuffer> buf{};

  while (true) {
    auto now = clock.steady_now();
    if (now >= next_cycle) {
      if (now >= deadline) {
        append_punch_log(fmt::format(
            "[punch] ❌ 무응답 데드라인 attempts={} punch_recv={} other_recv={} send_err={} "
            "first_send_err={} first_punch_at={} 수신source={} targets={} → 릴레이 폴백",
            attempts, punch_recv, other_recv, send_err,
            some_or_none(first_send_err ? std::optional(quoted_text(*first_send_err))
                                        : std::nullopt),
            some_or_none(first_punch_at ? std::optional(std::to_string(*first_punch_at))
                                        : std::nullopt),
            format_endpoint_list(sources), targets_text));
        return std::unexpected(TransportError::punch(
            fmt::format("no response after {} attempts to {}", attempts, targets_text)));
      }
      // Send errors are counted and the first is logged, but they never end punching. A target
      // that cannot be sent to fails every cycle, so send_err can equal attempts.
      for (const auto& target : targets) {
        auto sent = socket.send_to(kPunchMarker, target);
        if (!sent) {
          ++send_err;
          if (!first_send_err) {
            first_send_err =
                fmt::format("to {}: {}", format_endpoint(target), sent.error().message());
            append_punch_log(fmt::format("[punch] ⚠️ send_to 실패 to={}: {}",
                                         format_endpoint(target), sent.error().message()));
          }
        }
      }
      ++attempts;
      next_cycle = clock.steady_now() + kPunchCycle;
      now = clock.steady_now();
    }

    auto got = socket.recv_from(buf, next_cycle - now);
    if (!got) {
      if (!is_ignorable_path_error(got.error())) {
        return std::unexpected(TransportError::punch("recv: " + got.error().message()));
      }
      // Ignorable errors are logged only the first time; the counter keeps counting without
      // logging.
      if (ignorable_recv_err++ == 0) {
        append_punch_log(
            fmt::format("[punch] recv 일시 에러(무시하고 계속): {}", got.error().message()));
      }
      continue;
    }
    if (!got->has_value()) continue;
    const Endpoint from = (*got)->from;
    const auto bytes = std::span<const std::uint8_t>(buf.data(), (*got)->size);
    // Senders are recorded in arrival order for the trace. After 32 distinct ones, new senders are
    // not added.
    if (sources.size() < kMaxTracedSources && !contains(sources, from)) sources.push_back(from);
    // Markers count only from the peer's candidate hosts (from any port: a NAT may pick
    // another); anyone else could steer the path to an address that fails, and no relay would
    // then be tried.
    if (from.address() != peer_public.address() && from.address() != peer_local.address()) {
      ++other_recv;
      continue;
    }
    const std::string from_text = format_endpoint(from);

    bool after_probe = false;
    // A PUNCH gets only one ACK back. It does not start verification, and punching continues.
    if (is_marker(bytes, kPunchMarker)) {
      ++punch_recv;
      if (!first_punch_at) {
        // attempts was already incremented after the first send, so a PUNCH during the first cycle
        // records 1.
        first_punch_at = attempts;
        append_punch_log(
            fmt::format("[punch] PUNCH 첫 수신 from={} at attempt={}", from_text, attempts));
      }
      (void)socket.send_to(kAckMarker, from);
      continue;
    } else if (is_marker(bytes, kAckMarker)) {
      append_punch_log(fmt::format("[punch] ACK 수신 from={} path={} attempts={} → verify 진입",
                                   from_text, punch_path_label(from, peer_local), attempts));
      // Three ACKs go back so that a peer still punching can enter its own verification too.
      for (int i = 0; i < 3; ++i) (void)socket.send_to(kAckMarker, from);
    } else if (is_marker(bytes, kProbeMarker)) {
      after_probe = true;
      append_punch_log(fmt::format("[punch] PROBE 선수신 from={} path={} attempts={} → verify 진입",
                                   from_text, punch_path_label(from, peer_local), attempts));
      (void)socket.send_to(kProbeMarker, from);
    } else {
      ++other_recv;
      continue;
    }

    // The punch deadline is not consulted here: a verification begun just before it still gets
    // its full time.
    const std::string_view label = punch_path_label(from, peer_local);
    // The verdict ends punching either way: a failed verification returns an error rather than
    // resuming punching.
    if (verify_reverse_path(socket, from, clock)) {
      if (after_probe) {
        append_punch_log(fmt::format("[punch] ✅ 양방향 확정(PROBE경로) from={} path={} → 직결",
                                     from_text, label));
      } else {
        append_punch_log(
            fmt::format("[punch] ✅ 양방향 확정 from={} path={} → 직결", from_text, label));
      }
      // label views a string literal returned by punch_path_label, so the string_view in the
      // result stays valid.
      return PunchResult{from, label, attempts};
    }
    if (after_probe) {
      append_punch_log(fmt::format("[punch] ❌ verify 실패(PROBE경로) from={} path={} → 릴레이 폴백",
                                   from_text, label));
    } else {
      append_punch_log(fmt::format("[punch] ❌ verify 실패(단방향) from={} path={} → 릴레이 폴백",
                                   from_text, label));
    }
    return std::unexpected(TransportError::punch(
        fmt::format("path {} to {} confirmed one-way only (no reverse data) — falling back", label,
                    from_text)));
  }
}

}  // namespace quonvel::transport
