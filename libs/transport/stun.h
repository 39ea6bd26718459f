#pragma once
// The session socket's two candidate addresses: the local one (the interface address the system
// would use towards the STUN server, with the socket's port) and the public one, learnt with a
// single STUN binding request. STUN trouble is never fatal: the public candidate then falls back
// to the local one. Runs on the connecting worker's thread; the socket is used by nothing else
// meanwhile.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "transport/udp.h"

namespace quonvel::transport {

inline constexpr std::chrono::milliseconds kStunTimeout{3000};

// Random for every request: only an answer that carries it counts, so no other sender can
// choose our public candidate.
using StunTransactionId = std::array<std::uint8_t, 12>;

StunTransactionId random_stun_transaction_id();
std::array<std::uint8_t, 20> build_stun_request(const StunTransactionId& id);

// Reads the mapped IPv4 address of a binding success response (the first MAPPED-ADDRESS or
// XOR-MAPPED-ADDRESS decides). The error is a short text for the trace, e.g. "response too short".
std::expected<Endpoint, std::string> parse_stun_response(std::span<const std::uint8_t> bytes);

// Sends one binding request from `socket` to `server` ("host:port") and waits up to `timeout`
// for the answer to it. Fails with TransportError::Kind::Stun.
std::expected<Endpoint, TransportError> stun_binding(UdpSocket& socket, std::string_view server,
                                                     std::chrono::milliseconds timeout);

// The local IP address the system would use to reach `target`, or none (nothing is sent).
std::optional<IpAddress> probe_local_ip(const Endpoint& target);

struct GatheredCandidates {
  std::string public_addr;
  std::string local_addr;
  Endpoint public_ep;
  Endpoint local_ep;
  // When gathering finished, STUN answered or not.
  std::chrono::steady_clock::time_point gathered_at;
};

// Fails only with TransportError::Kind::Io when the socket's own address cannot be read.
std::expected<GatheredCandidates, TransportError> gather_candidates(
    UdpSocket& socket, std::string_view stun_server,
    const base::Clock& clock = base::system_clock(),
    std::chrono::milliseconds stun_timeout = kStunTimeout);

}  // namespace quonvel::transport
