#pragma once
// Hole punching on the session socket and the proof that the punched path carries data both
// ways. Both run on the connecting worker's thread and block it: the session socket is used by
// nothing else meanwhile. Every step is written to the punch trace file (trace.h).

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/clock.h"
#include "transport/udp.h"

namespace quonvel::transport {

// Marker datagrams: a received datagram matches only with exactly these bytes.
inline constexpr std::string_view kPunchMarker = "QNVEL-PUNCH";
inline constexpr std::string_view kAckMarker = "QNVEL-ACK";
inline constexpr std::string_view kProbeMarker = "QNVEL-PROBE";

inline constexpr std::chrono::milliseconds kPunchCycle{200};
inline constexpr std::chrono::milliseconds kVerifyLimit{1500};
inline constexpr std::chrono::milliseconds kProbeCycle{150};
// Other traffic from the peer brings the next probe cycle forward once this much has passed.
inline constexpr std::chrono::milliseconds kProbeAdvanceAfter{30};

struct PunchResult {
  Endpoint addr;          // the peer address whose answer was verified
  std::string_view path;  // "local" or "public"
  std::uint32_t attempts = 0;
};

// "local" when `from` is the peer's local candidate, else "public".
std::string_view punch_path_label(const Endpoint& from, const Endpoint& peer_local);

// Punches towards the peer's local address (and, unless `local_only`, its public address)
// until an answer is verified both ways or `time_limit` passes. Fails only with
// TransportError::Kind::Punch; send errors never end it.
std::expected<PunchResult, TransportError> run_punch(
    UdpSocket& socket, const Endpoint& peer_public, const Endpoint& peer_local, bool local_only,
    std::chrono::milliseconds time_limit, const base::Clock& clock = base::system_clock());

// Probes `peer` for up to 1.5 s and returns true once a PROBE comes back from exactly that
// address (datagrams from any other address are counted and dropped).
bool verify_reverse_path(UdpSocket& socket, const Endpoint& peer,
                         const base::Clock& clock = base::system_clock());

}  // namespace quonvel::transport
