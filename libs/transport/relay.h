#pragma once
// The relay path: every datagram exchanged with the service's UDP relay starts with the 6-byte
// session identifier (RelayHeader). After the relayed handshake, a loopback bridge lets the rest
// of the session see an ordinary UDP peer: the session's local socket talks to the bridge socket,
// and two pump threads move datagrams between the bridge and the relay, adding and removing
// the header.
//
// Threads: the uplink and downlink pumps each own duplicated handles of the relay and bridge
// sockets. They end when the session's stop flag is raised (within one 200 ms wait) and close
// their handles as they go, so a finished session leaves no thread or socket behind.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "transport/udp.h"

namespace quonvel::transport {

inline constexpr std::size_t kRelayHeaderSize = 6;
inline constexpr std::string_view kHandshakeMarker = "QNVEL-HS";

struct RelayHeader {
  std::array<std::uint8_t, kRelayHeaderSize> id{};
  bool operator==(const RelayHeader&) const = default;
};

// The first six bytes of `bytes` (the session key), zero-filled when shorter.
RelayHeader relay_id_from_slice(std::span<const std::uint8_t> bytes);
RelayHeader relay_id_from_slice(std::string_view bytes);

// prefix + "QNVEL-HS" + the handshake message.
std::vector<std::uint8_t> build_relay_hs_datagram(const RelayHeader& prefix,
                                                  std::span<const std::uint8_t> message);

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Counts the pumps still running, so the owner can wait for them to finish.
class RelayPumpTracker {
 public:
  void started();
  void finished();
  // True once every started pump has finished, false when `timeout` passes first.
  bool wait_stopped(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
};

// What one pump needs; it owns its socket handles.
struct RelayPumpContext {
  UdpSocket relay;      // talks to the relay
  UdpSocket bridge;     // talks to the session's local socket
  Endpoint relay_addr;  // where the uplink sends
  Endpoint relay_reply;  // the only sender the downlink takes: where the relay answered from
  Endpoint local_addr;   // the only sender accepted on the bridge socket, and the destination
  RelayHeader id;
  StopFlag stop;
};

// Bridge socket to relay: each datagram from the local socket goes out with the header in front.
void relay_uplink_pump(RelayPumpContext ctx);
// Relay to bridge socket: datagrams from the address the relay answered the handshake from, with
// our header and a payload, go to the local socket without the header; keep-alives (the header
// alone), foreign headers and every other sender's datagrams are dropped.
void relay_downlink_pump(RelayPumpContext ctx);

struct RelayBridge {
  UdpSocket local_socket;  // the session's socket from now on
  Endpoint bridge_addr;    // the session's peer address
  std::shared_ptr<RelayPumpTracker> pumps;
};

// Builds the bridge around `relay_socket` (which the relayed handshake used) and starts both
// pumps. The pumps stop when `*stop` becomes true. `relay_reply` is the address the relay
// answered the handshake from (a relay on a host with several addresses may answer from another
// one than `relay_addr`); without it, `relay_addr`. The bridge socket's buffers are enlarged
// here; the caller prepares the relay socket before and the local socket after.
std::expected<RelayBridge, std::error_code> start_relay_bridge(
    UdpSocket relay_socket, const Endpoint& relay_addr, const RelayHeader& id, StopFlag stop,
    const std::optional<Endpoint>& relay_reply = std::nullopt);

}  // namespace quonvel::transport
