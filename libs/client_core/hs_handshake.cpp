/*
 * Runs the two-message session handshake over a UDP socket, either straight to a peer or through a
 * relay. Both waits go through wait_for_hs, which owns the timer: it calls a resend callback when
 * a repeat is due, receives until the nearer of the repeat and the limit, and passes each datagram
 * through a sender filter, a prefix extractor and an accept check. The Host writes the first
 * message and repeats it until an authenticated reply arrives. The Client waits silently (direct)
 * or repeats its bare identifier (relay), then answers with a short burst. Accept checks from
 * read_into advance the handshake state only on success, so each caller turns that same state into
 * the cipher after the wait.
 */
#include "client_core/hs_handshake.h"

#include <algorithm>
#include <array>
#include <thread>

#include "session_crypto/noise.h"

namespace quonvel::client_core {
namespace {

using protocol::Bytes;
using protocol::ByteView;
using transport::Endpoint;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMarker = transport::kHandshakeMarker;

// The size test comes first, so the comparison never reads past the datagram; anything shorter
// than pos plus the marker is simply not a match.
bool has_marker_at(ByteView d, std::size_t pos) {
  return d.size() >= pos + kMarker.size() &&
         std::equal(kMarker.begin(), kMarker.end(), d.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The loop both waits share. `resend` is called when a repeat is due; `extract` returns the
// handshake message inside an accepted sender's datagram, or nothing to pass it over.
std::expected<Bytes, CoreError> wait_for_hs(
    transport::UdpSocket& socket, const std::function<void()>& resend,
    const std::function<bool(const Endpoint&)>& sender_ok,
    const std::function<std::optional<ByteView>(ByteView)>& extract, const HsAccept& accept,
    HsTiming timing, const char* timeout_text, Endpoint* accepted_from = nullptr) {
  // The limit is fixed once at entry, so repeats, ignored datagrams and rejections never extend
  // the wait.
  const auto limit = Clock::now() + timing.limit;
  // With a resend, the first pass sends at once. Without one, next_send stays at the maximum, so
  // wake is always the limit and nothing is sent.
  auto next_send = resend ? Clock::now() : Clock::time_point::max();
  std::optional<std::string> last_rejection;
  std::array<std::uint8_t, 2048> buf{};
  for (;;) {
    auto now = Clock::now();
    if (now >= limit) {
      // A rejected message outranks silence: once any datagram failed accept, its error text
      // replaces the timeout text.
      return std::unexpected(CoreError::Crypto{last_rejection.value_or(timeout_text)});
    }
    if (resend && now >= next_send) {
      resend();
      // With repeat 300 ms and limit 1100 ms, resend runs at about 0, 300, 600 and 900 ms: four
      // calls, none at or after the limit.
      next_send = now + timing.repeat;
    }
    auto wake = std::min(limit, next_send);
    // Receiving only until the nearer deadline lets the loop wake in time for both the next repeat
    // and the limit.
    auto got = socket.recv_from(buf, wake - now);
    if (!got) {
      if (transport::is_ignorable_path_error(got.error())) continue;
      return std::unexpected(CoreError::Io{got.error()});
    }
    // An empty result is a receive that timed out; the loop goes back to check the deadlines.
    if (!*got) continue;
    if (!sender_ok((*got)->from)) continue;
    auto message = extract(ByteView(buf.data(), (*got)->size));
    if (!message) continue;
    if (accept) {
      // A failed accept leaves the handshake state as it was (see read_into), so a forged message
      // costs nothing and the wait carries on.
      if (auto verdict = accept(*message); !verdict) {
        last_rejection = verdict.error();
        continue;
      }
    }
    if (accepted_from) *accepted_from = (*got)->from;
    // The message is copied out because it views buf, which ends with this call.
    return Bytes(message->begin(), message->end());
  }
}

CoreError crypto(std::string text) { return CoreError::Crypto{std::move(text)}; }

// A report about an earlier datagram (say, a PUNCH to a candidate nobody holds) is also handed
// to the next send, which then fails before anything leaves; the send is simply made again.
std::expected<void, std::error_code> send_past_reports(transport::UdpSocket& socket,
                                                       ByteView datagram, const Endpoint& to) {
  auto sent = socket.send_to(datagram, to);
  // There are at most four sends in all, retrying only while each failure is an ignorable report;
  // any other error is returned as it is.
  for (int i = 0; i < 3 && !sent && transport::is_ignorable_path_error(sent.error()); ++i) {
    sent = socket.send_to(datagram, to);
  }
  return sent;
}

// Tries a message on a copy of `state` and keeps the copy only when the message authenticates.
HsAccept read_into(session_crypto::HandshakeState& state) {
  // The returned function keeps a reference to state, so state must outlive every call of it.
  return [&state](ByteView message) -> std::expected<void, std::string> {
    // Working on a clone means a message that fails leaves state untouched for the genuine one
    // that may follow.
    auto trial = state.clone();
    if (auto r = session_crypto::noise_read_handshake(trial, message); !r) {
      return std::unexpected(r.error());
    }
    // Only an authenticated message is committed, which is why callers may drop the returned bytes
    // and finish from state.
    state = std::move(trial);
    return {};
  };
}

}  // namespace

std::string_view session_role_text(SessionRole role) {
  return role == SessionRole::Host ? "Host" : "Client";
}

Bytes build_hs_datagram(ByteView message) {
  Bytes out;
  out.reserve(kHsPrefixLen + message.size());
  out.insert(out.end(), kMarker.begin(), kMarker.end());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::expected<Bytes, CoreError> udp_noise_handshake(transport::UdpSocket& socket,
                                                    const std::optional<HsRepeat>& repeat,
                                                    std::span<const Endpoint> senders,
                                                    const HsAccept& accept, HsTiming timing) {
  std::function<void()> resend;
  bool first = true;
  if (repeat) {
    // The caller has sent the first copy; the loop's first due send is the first repeat.
    resend = [&] {
      // std::exchange yields true only on the first call, which wait_for_hs makes at once. That
      // call is skipped because the caller already sent at time zero, so the first real resend
      // comes one repeat later.
      if (std::exchange(first, false)) return;
      (void)socket.send_to(repeat->datagram, repeat->to);
    };
  }
  return wait_for_hs(
      socket, resend,
      [&](const Endpoint& from) {
        // An empty sender list accepts nobody, and the wait ends in the timeout.
        return std::any_of(senders.begin(), senders.end(),
                           [&](const Endpoint& s) { return transport::same_endpoint(s, from); });
      },
      [](ByteView d) -> std::optional<ByteView> {
        if (!has_marker_at(d, 0)) return std::nullopt;
        return d.subspan(kHsPrefixLen);
      },
      accept, timing, "handshake recv timeout");
}

std::expected<Bytes, CoreError> relay_handshake(transport::UdpSocket& socket, const Endpoint& relay,
                                                const transport::RelayHeader& id, ByteView datagram,
                                                const HsAccept& accept, HsTiming timing,
                                                Endpoint* answered_from) {
  return wait_for_hs(
      socket, [&] { (void)socket.send_to(datagram, relay); },
      // A relay on a host with several addresses may answer from another one: the identifier
      // and the marker select the datagram, and the handshake message must authenticate.
      [](const Endpoint&) { return true; },
      [&](ByteView d) -> std::optional<ByteView> {
        // The length check guards both comparisons. A 13-byte datagram (6-byte header plus 7
        // marker bytes) fails here. The identifier sits at offset 0, and the marker follows the
        // header.
        if (d.size() < kRelayHsPrefixLen || !std::equal(id.id.begin(), id.id.end(), d.begin()) ||
            !has_marker_at(d, transport::kRelayHeaderSize)) {
          return std::nullopt;
        }
        return d.subspan(kRelayHsPrefixLen);
      },
      accept, timing, "relay handshake timeout", answered_from);
}

std::expected<void, std::error_code> fire_burst(transport::UdpSocket& socket, ByteView datagram,
                                                const Endpoint& to) {
  // Only the first send can fail the burst; later copies are best effort. With 3 copies 15 ms
  // apart, the call blocks for about 30 ms.
  if (auto r = send_past_reports(socket, datagram, to); !r) return r;
  for (int i = 1; i < kBurstCount; ++i) {
    std::this_thread::sleep_for(kBurstGap);
    (void)socket.send_to(datagram, to);
  }
  return {};
}

std::expected<CipherPtr, CoreError> direct_handshake(transport::UdpSocket& socket, SessionRole role,
                                                     ByteView psk, const Endpoint& peer,
                                                     std::span<const Endpoint> also_from,
                                                     HsTiming timing) {
  // The punched address and every extra candidate are accepted alike as senders.
  std::vector<Endpoint> senders{peer};
  senders.insert(senders.end(), also_from.begin(), also_from.end());
  if (role == SessionRole::Host) {
    auto state = session_crypto::noise_initiator(psk);
    if (!state) return std::unexpected(crypto(state.error()));
    auto first = session_crypto::noise_write_handshake(*state);
    if (!first) return std::unexpected(crypto(first.error()));
    HsRepeat repeat{build_hs_datagram(*first), peer};
    // The Host sends its first copy itself, so a hard send error fails at once as Io instead of
    // becoming a timeout later.
    if (auto sent = send_past_reports(socket, repeat.datagram, peer); !sent) {
      return std::unexpected(CoreError::Io{sent.error()});
    }
    // The reply bytes are not needed: read_into already folded the authenticated reply into state.
    auto reply = udp_noise_handshake(socket, repeat, senders, read_into(*state), timing);
    if (!reply) return std::unexpected(reply.error());
    auto cipher = session_crypto::noise_into_transport(*state);
    if (!cipher) return std::unexpected(crypto(cipher.error()));
    return *cipher;
  }
  auto state = session_crypto::noise_responder(psk);
  if (!state) return std::unexpected(crypto(state.error()));
  // The Client sends nothing while it waits. It relies on the Host's repeats, so it may wait the
  // whole limit.
  auto first = udp_noise_handshake(socket, std::nullopt, senders, read_into(*state), timing);
  if (!first) return std::unexpected(first.error());
  auto second = session_crypto::noise_write_handshake(*state);
  if (!second) return std::unexpected(crypto(second.error()));
  // The reply goes to peer, not to whichever accepted sender the Host's message came from.
  if (auto sent = fire_burst(socket, build_hs_datagram(*second), peer); !sent) {
    return std::unexpected(CoreError::Io{sent.error()});
  }
  auto cipher = session_crypto::noise_into_transport(*state);
  if (!cipher) return std::unexpected(crypto(cipher.error()));
  return *cipher;
}

std::expected<CipherPtr, CoreError> relayed_handshake(transport::UdpSocket& socket,
                                                      SessionRole role, ByteView psk,
                                                      const Endpoint& relay,
                                                      const transport::RelayHeader& id,
                                                      HsTiming timing, Endpoint* answered_from) {
  if (role == SessionRole::Host) {
    auto state = session_crypto::noise_initiator(psk);
    if (!state) return std::unexpected(crypto(state.error()));
    auto first = session_crypto::noise_write_handshake(*state);
    if (!first) return std::unexpected(crypto(first.error()));
    auto datagram = transport::build_relay_hs_datagram(id, *first);
    // relay_handshake sends the datagram at once and on every repeat, so there is no separate
    // first send here.
    auto reply =
        relay_handshake(socket, relay, id, datagram, read_into(*state), timing, answered_from);
    if (!reply) return std::unexpected(reply.error());
    auto cipher = session_crypto::noise_into_transport(*state);
    if (!cipher) return std::unexpected(crypto(cipher.error()));
    return *cipher;
  }
  auto state = session_crypto::noise_responder(psk);
  if (!state) return std::unexpected(crypto(state.error()));
  // The bare identifier registers this side's address with the relay while it waits.
  auto first = relay_handshake(socket, relay, id, ByteView(id.id.data(), id.id.size()),
                               read_into(*state), timing, answered_from);
  if (!first) return std::unexpected(first.error());
  auto second = session_crypto::noise_write_handshake(*state);
  if (!second) return std::unexpected(crypto(second.error()));
  // The relay path tolerates a lost burst: the Host's repeats end in its own timeout.
  (void)fire_burst(socket, transport::build_relay_hs_datagram(id, *second), relay);
  auto cipher = session_crypto::noise_into_transport(*state);
  if (!cipher) return std::unexpected(crypto(cipher.error()));
  return *cipher;
}

}  // namespace quonvel::client_core
