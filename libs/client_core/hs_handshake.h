#pragma once
// The session handshake over UDP, directly on a punched path or through the service's relay.
//
// Handshake datagrams start with "QNVEL-HS" (after the 6-byte relay header on the relay path);
// everything else on the socket, such as punch markers still in flight, is passed over. The
// waiting side repeats its own datagram on a timer. On the direct path a datagram is considered
// only when it comes from one of the peer's addresses; on the relay path the session identifier
// selects it, since a relay may answer from another address of its host. A handshake message
// that does not authenticate is ignored while the wait goes on: otherwise any sender could end
// an attempt.
//
// Everything here blocks the connecting worker's thread, which owns the socket meanwhile.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/core_error.h"
#include "protocol/wire.h"
#include "session_crypto/session_cipher.h"
#include "transport/relay.h"
#include "transport/udp.h"

namespace quonvel::client_core {

// Which half of a session this side plays: the Host writes the first handshake message, the
// Client answers. The viewer is always the Host.
enum class SessionRole : std::uint8_t { Host = 0, Client = 1 };
std::string_view session_role_text(SessionRole role);  // "Host" / "Client"

inline constexpr std::size_t kHsPrefixLen = 8;  // "QNVEL-HS"
inline constexpr std::size_t kRelayHsPrefixLen = transport::kRelayHeaderSize + kHsPrefixLen;

struct HsTiming {
  std::chrono::milliseconds repeat;
  std::chrono::milliseconds limit;
};
inline constexpr HsTiming kDirectHsTiming{std::chrono::milliseconds(300),
                                          std::chrono::milliseconds(8000)};
inline constexpr HsTiming kRelayHsTiming{std::chrono::milliseconds(500),
                                         std::chrono::milliseconds(10000)};
// Copies of a handshake reply and the gap between them.
inline constexpr int kBurstCount = 3;
inline constexpr std::chrono::milliseconds kBurstGap{15};

// "QNVEL-HS" + message.
protocol::Bytes build_hs_datagram(protocol::ByteView message);

// Decides whether a received handshake message ends the wait: nothing when it authenticates,
// else the handshake's error text. Without one, the first well-formed datagram ends it.
using HsAccept = std::function<std::expected<void, std::string>(protocol::ByteView message)>;

struct HsRepeat {
  protocol::Bytes datagram;
  transport::Endpoint to;
};

// Waits for a direct handshake datagram from one of `senders`, repeating `repeat` (when given)
// every `timing.repeat`; the caller has sent it once already. Returns the accepted message
// (the bytes after the prefix). Fails with CoreError::Crypto "handshake recv timeout" when
// nothing arrived in time, with the last rejection's text when only rejected messages arrived,
// and with CoreError::Io for a receive error that transport::is_ignorable_path_error does not
// pass over (a report that some other address is unreachable, e.g. a LAN candidate punched
// just before, says nothing about this path).
std::expected<protocol::Bytes, CoreError> udp_noise_handshake(
    transport::UdpSocket& socket, const std::optional<HsRepeat>& repeat,
    std::span<const transport::Endpoint> senders, const HsAccept& accept = {},
    HsTiming timing = kDirectHsTiming);

// Sends `datagram` to the relay at once and every `timing.repeat`, and waits for a relayed
// handshake datagram with our identifier (from any sender: the relay may answer from another of
// its host's addresses). Returns the message after the 14-byte prefix, and the address it came
// from in `answered_from` when given: the session takes the relay's datagrams from there only.
// Fails like udp_noise_handshake, the timeout text being "relay handshake timeout".
std::expected<protocol::Bytes, CoreError> relay_handshake(
    transport::UdpSocket& socket, const transport::Endpoint& relay,
    const transport::RelayHeader& id, protocol::ByteView datagram, const HsAccept& accept = {},
    HsTiming timing = kRelayHsTiming, transport::Endpoint* answered_from = nullptr);

// Sends `datagram` three times, 15 ms apart. Only the first send's error counts, and not when it
// was a report about an earlier datagram to another address (the send is then made again).
std::expected<void, std::error_code> fire_burst(transport::UdpSocket& socket,
                                                protocol::ByteView datagram,
                                                const transport::Endpoint& to);

using CipherPtr = std::shared_ptr<session_crypto::SessionCipher>;

// The whole direct handshake for `role` towards `peer` (the punched address). Datagrams are
// accepted from `peer` and from `also_from` (the peer's other candidate addresses).
std::expected<CipherPtr, CoreError> direct_handshake(transport::UdpSocket& socket, SessionRole role,
                                                     protocol::ByteView psk,
                                                     const transport::Endpoint& peer,
                                                     std::span<const transport::Endpoint> also_from,
                                                     HsTiming timing = kDirectHsTiming);

// The whole relayed handshake for `role` through the relay at `relay`; `answered_from` (when
// given) receives the address the relay answered from.
std::expected<CipherPtr, CoreError> relayed_handshake(
    transport::UdpSocket& socket, SessionRole role, protocol::ByteView psk,
    const transport::Endpoint& relay, const transport::RelayHeader& id,
    HsTiming timing = kRelayHsTiming, transport::Endpoint* answered_from = nullptr);

}  // namespace quonvel::client_core
