/*
 * Waits on the gateway websocket for the pairing message and turns it into a PeerInfo, with the
 * session key parsed from hex. Error and rejection messages end the wait, and every other message
 * is passed over while gateway_wait keeps its limit.
 */
#include "client_core/peer_wait.h"

#include "client_core/gateway_wait.h"

namespace quonvel::client_core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks any non-hex byte, including each byte of a multi-byte character.
  return -1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> parse_session_psk(std::string_view text) {
  std::array<std::uint8_t, 32> key{};
  // The length is counted in bytes: exactly 64, two digits per key byte.
  if (text.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high digit comes first: "1f" gives 31.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

asio::awaitable<std::expected<PeerInfo, CoreError>> wait_for_peer(GatewayWs& conn,
                                                                  std::chrono::milliseconds limit) {
  PeerInfo info;
  std::string timeout_text = "peer wait timeout";
  // The handler returns a value to end the wait successfully, an error to end it failing, or
  // nullopt to keep waiting. info is filled only from a peer message.
  WaitHandler handler = [&info](const ServerMsg& msg) -> WaitVerdict {
    if (const auto* peer = msg.get_if<ServerMsg::Peer>()) {
      auto psk = parse_session_psk(peer->psk);
      if (!psk) return std::unexpected(signaling(std::string(kMissingPskText)));
      info.candidates = peer->candidates;
      info.psk = *psk;
      info.resume_token = peer->resume;
      return std::expected<void, CoreError>{};
    }
    if (const auto* error = msg.get_if<ServerMsg::Error>()) {
      // Exact, case-sensitive match: "Use_webrtc" ends up as a plain rejection.
      if (error->reason == "use_webrtc") {
        return std::unexpected(CoreError(CoreError::BrowserAgentNeedsWebRtc{}));
      }
      return std::unexpected(CoreError(CoreError::Rejected{error->reason}));
    }
    if (const auto* rejected = msg.get_if<ServerMsg::Rejected>()) {
      return std::unexpected(CoreError(CoreError::Rejected{rejected->reason}));
    }
    return std::nullopt;
  };
  // Named arguments: g++ 12 mishandles temporaries with destructors in co_await expressions.
  auto done = co_await gateway_wait(conn, limit, std::move(timeout_text), std::move(handler));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(info);
}

}  // namespace quonvel::client_core
