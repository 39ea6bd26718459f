#pragma once
// The last gateway step of a connection attempt: waiting for the gateway to pair both sides and
// hand out the peer's candidates, the session's pre-shared key and the resume token. The key
// exists only in memory for the attempt; nothing stores it.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client_core/core_error.h"
#include "client_core/gateway_ws_fwd.h"
#include "client_core/server_msg.h"

namespace quonvel::client_core {

inline constexpr std::chrono::seconds kPeerWait{120};
inline constexpr std::string_view kMissingPskText =
    "서버가 세션 PSK를 안 줌(구버전 relay?) — NNpsk0 핸드셰이크 불가";

struct PeerInfo {
  Candidates candidates;
  std::array<std::uint8_t, 32> psk{};
  std::string resume_token;
};

// The 32-byte key from exactly 64 hexadecimal digits (either case); nothing for anything else.
std::optional<std::array<std::uint8_t, 32>> parse_session_psk(std::string_view text);

// Borrows the websocket: the caller keeps it.
asio::awaitable<std::expected<PeerInfo, CoreError>> wait_for_peer(
    GatewayWs& conn, std::chrono::milliseconds limit = kPeerWait);

}  // namespace quonvel::client_core
