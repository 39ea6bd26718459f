/*
 * Learns the session socket's candidate addresses. One randomly identified STUN binding request is
 * built and sent from the socket. The wait then filters incoming datagrams by cookie and
 * transaction id, parses the first matching success response, and keeps waiting after unusable
 * answers until the deadline. Separately, the local IP is found by connecting a throwaway UDP
 * socket towards the server. gather_candidates combines the two results and falls back to the
 * local endpoint when STUN fails.
 */
#include "transport/stun.h"

#include <fmt/core.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace quonvel::transport {
namespace {

constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::array<std::uint8_t, 4> kMagicCookie{0x21, 0x12, 0xA4, 0x42};
constexpr std::size_t kHeaderSize = 20;
// Any well-known resolver: the probe only connects a UDP socket to it and sends nothing.
constexpr std::string_view kFallbackProbeTarget = "8.8.8.8";

// Reads a big-endian 16-bit field. The caller must ensure that at and at + 1 are within bounds.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

Endpoint v4_endpoint(const std::uint8_t* addr, std::uint16_t port) {
  boost::asio::ip::address_v4::bytes_type bytes{addr[0], addr[1], addr[2], addr[3]};
  return Endpoint(boost::asio::ip::address_v4(bytes), port);
}

}  // namespace

StunTransactionId random_stun_transaction_id() {
  StunTransactionId id{};
  std::size_t filled = 0;
  while (filled < id.size()) {
    // getrandom may fill fewer bytes than asked, so the loop continues until all 12 bytes are set.
    // Results that are zero or negative add nothing.
    ssize_t n = ::getrandom(id.data() + filled, id.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  return id;
}

std::array<std::uint8_t, 20> build_stun_request(const StunTransactionId& id) {
  std::array<std::uint8_t, 20> req{};
  // The request is a header only: the type, a length of 0, the magic cookie at bytes 4 to 7 and
  // the transaction id at bytes 8 to 19.
  req[0] = kBindingRequest >> 8;
  req[1] = kBindingRequest & 0xff;
  // Message length 0: a binding request carries no attributes.
  std::copy(kMagicCookie.begin(), kMagicCookie.end(), req.begin() + 4);
  std::copy(id.begin(), id.end(), req.begin() + 8);
  return req;
}

std::expected<Endpoint, std::string> parse_stun_response(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < kHeaderSize) return std::unexpected("response too short");
  if (auto type = be16(b, 0); type != kBindingSuccess) {
    return std::unexpected(fmt::format("unexpected STUN message type 0x{:04x}", type));
  }
  // Attributes are read only up to the declared message length, capped by the datagram's size. For
  // example, a declared length of 0 gives end 20, so no attribute is read at all.
  const std::size_t end = std::min(n, kHeaderSize + be16(b, 2));
  std::size_t off = kHeaderSize;
  while (off + 4 <= end) {
    const std::uint16_t type = be16(b, off);
    const std::size_t len = be16(b, off + 2);
    const std::size_t value = off + 4;
    // The bytes of the value that are actually present, so a value cut short by the datagram's end
    // is rejected as too short instead of being read past the end.
    const std::size_t usable = std::min(n, value + len) - value;
    const std::uint8_t* v = b.data() + value;
    if (type == kMappedAddress) {
      if (usable < 8) return std::unexpected("mapped too short");
      if (v[1] != 1) return std::unexpected("non-IPv4 MAPPED-ADDRESS");
      return v4_endpoint(v + 4, be16(b, value + 2));
    }
    // Values are padded to 4 bytes. For example, an unknown attribute with len 5 moves off to
    // value + (5 + 3) / 4 * 4 = value + 8.
    off = value + (len + 3) / 4 * 4;
    if (type == kXorMappedAddress) {
      if (usable < 8) return std::unexpected("xor-mapped too short");
      if (v[1] == 2) return std::unexpected("IPv6 XOR-MAPPED not handled in PoC");
      if (v[1] != 1) return std::unexpected(fmt::format("unknown family {}", v[1]));
      std::uint8_t addr[4];
      // The XOR form hides the IPv4 address by XORing it byte by byte with the magic cookie.
      for (int i = 0; i < 4; ++i) addr[i] = v[4 + i] ^ kMagicCookie[i];
      // The port is XORed with the cookie's top 16 bits. For example, 0x2113 on the wire gives
      // port 1.
      return v4_endpoint(addr, static_cast<std::uint16_t>(be16(b, value + 2) ^ 0x2112));
    }
  }
  return std::unexpected("no MAPPED-ADDRESS in response");
}

std::expected<Endpoint, TransportError> stun_binding(UdpSocket& socket, std::string_view server,
                                                     std::chrono::milliseconds timeout) {
  const auto id = random_stun_transaction_id();
  const auto request = build_stun_request(id);
  auto target = resolve_host_prefer_ipv4(server);
  if (!target) {
    return std::unexpected(
        TransportError::stun(fmt::format("send to {}: {}", server, target.error().message())));
  }
  if (auto sent = socket.send_to(request, *target); !sent) {
    return std::unexpected(
        TransportError::stun(fmt::format("send to {}: {}", server, sent.error().message())));
  }

  // One deadline for the whole wait, so stray datagrams cannot extend it beyond timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::string> last_failure;
  std::array<std::uint8_t, 2048> buf{};
  while (true) {
    auto got = socket.recv_from(buf, deadline - std::chrono::steady_clock::now());
    if (!got) {
      // Errors that is_ignorable_udp_error accepts restart the receive without ending the wait.
      if (is_ignorable_udp_error(got.error())) continue;
      return std::unexpected(TransportError::stun("recv: " + got.error().message()));
    }
    if (!got->has_value()) {
      return std::unexpected(TransportError::stun(last_failure.value_or("STUN response timeout")));
    }
    auto bytes = std::span<const std::uint8_t>(buf.data(), (*got)->size);
    // Bytes 4 to 19 hold the cookie and transaction id. Datagrams shorter than the header skip
    // this check, reach the parser, and are recorded as "response too short".
    if (bytes.size() >= kHeaderSize &&
        !std::equal(request.begin() + 4, request.end(), bytes.begin() + 4)) {
      continue;  // not the answer to our request
    }
    auto mapped = parse_stun_response(bytes);
    if (mapped) return *mapped;
    // A matching but unusable answer does not end the wait. Its error is only reported if the
    // deadline passes with no valid answer.
    last_failure = mapped.error();
  }
}

std::optional<IpAddress> probe_local_ip(const Endpoint& target) {
  auto sock = UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::any(), 0));
  if (!sock) return std::nullopt;
  // Connecting a UDP socket sends nothing, but it makes the system choose a route and a source
  // address, which local_endpoint then reports.
  if (::connect(sock->fd(), target.data(), static_cast<socklen_t>(target.size())) != 0) {
    return std::nullopt;
  }
  auto local = sock->local_endpoint();
  // An unspecified address means no source address was chosen, which counts as no result.
  if (!local || local->address().is_unspecified()) return std::nullopt;
  return local->address();
}

std::expected<GatheredCandidates, TransportError> gather_candidates(
    UdpSocket& socket, std::string_view stun_server, const base::Clock& clock,
    std::chrono::milliseconds stun_timeout) {
  auto own = socket.local_endpoint();
  if (!own) return std::unexpected(TransportError::io(own.error()));

  std::optional<IpAddress> ip;
  // A literal address is probed directly, and a host name is resolved first. stun_binding resolves
  // the server again on its own.
  std::optional<Endpoint> server = parse_endpoint(stun_server);
  if (!server) {
    if (auto resolved = resolve_host_prefer_ipv4(stun_server)) server = *resolved;
  }
  if (server) ip = probe_local_ip(*server);
  // If the server gives no local IP, a well-known public address on port 53 is probed instead.
  if (!ip) ip = probe_local_ip(Endpoint(boost::asio::ip::make_address(kFallbackProbeTarget), 53));
  // The port is always the socket's own. When both probes fail, the socket's bound address is used
  // as it stands.
  const Endpoint local = ip ? Endpoint(*ip, own->port()) : *own;

  auto mapped = stun_binding(socket, stun_server, stun_timeout);
  // The STUN error is discarded, so the only failure left is the one where the socket's own
  // address cannot be read.
  const Endpoint public_ep = mapped ? *mapped : local;
  return GatheredCandidates{format_endpoint(public_ep), format_endpoint(local), public_ep, local,
                            clock.steady_now()};
}

}  // namespace quonvel::transport
