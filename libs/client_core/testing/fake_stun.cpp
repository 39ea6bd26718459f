/*
 * Answers STUN binding requests on a background thread, with the same bind, thread and stop
 * lifecycle as the fake relay. Each reply reports the sender's port and either its IPv4 address or
 * the configured one.
 */
#include "client_core/testing/fake_stun.h"

#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quonvel::client_core::testing {

namespace {
// The STUN magic cookie, which also masks the reported address and port.
constexpr std::uint32_t kCookie = 0x2112A442;
}

FakeStun::FakeStun(std::optional<boost::asio::ip::address_v4> reported_ip,
                   transport::Endpoint listen_at)
    : reported_ip_(reported_ip) {
  auto sock = transport::UdpSocket::bind(listen_at);
  if (!sock) throw std::runtime_error("fake stun: bind failed");
  socket_ = std::move(*sock);
  addr_ = *socket_.local_endpoint();
  thread_ = std::thread([this] { run(); });
}

FakeStun::~FakeStun() {
  stop_ = true;
  thread_.join();
}

void FakeStun::run() {
  std::array<std::uint8_t, 2048> buf{};
  while (!stop_) {
    auto got = socket_.recv_from(buf, std::chrono::milliseconds(20));
    // Accepts only a full 20-byte header whose message type is 0x0001, a Binding Request. The
    // cookie field is not checked.
    if (!got || !*got || (*got)->size < 20 || buf[0] != 0x00 || buf[1] != 0x01) continue;
    const transport::Endpoint from = (*got)->from;
    // IPv6 senders get no answer.
    if (!from.address().is_v4()) continue;
    const std::uint32_t ip =
        (reported_ip_ ? *reported_ip_ : from.address().to_v4()).to_uint() ^ kCookie;
    // The port is masked with the cookie's top 16 bits, e.g. port 40000 (0x9C40) ^ 0x2112 =
    // 0xBD52, which is 48466.
    const std::uint16_t port = from.port() ^ static_cast<std::uint16_t>(kCookie >> 16);
    // 32 bytes: the 20-byte header, a 4-byte attribute header and an 8-byte address value.
    std::array<std::uint8_t, 32> resp{};
    // 0x0101 is a Binding Success Response.
    resp[0] = 0x01;
    resp[1] = 0x01;
    resp[3] = 12;                                      // attribute bytes
    // Echoing the request's transaction id lets the client match the reply to its request.
    std::memcpy(resp.data() + 4, buf.data() + 4, 16);  // cookie and transaction id
    resp[20] = 0x00;
    resp[21] = 0x20;  // XOR-MAPPED-ADDRESS
    resp[23] = 8;
    resp[25] = 0x01;  // IPv4
    resp[26] = static_cast<std::uint8_t>(port >> 8);
    resp[27] = static_cast<std::uint8_t>(port);
    // Writes the masked address big-endian, most significant byte first.
    for (int i = 0; i < 4; ++i) resp[28 + i] = static_cast<std::uint8_t>(ip >> (24 - 8 * i));
    (void)socket_.send_to(std::span<const std::uint8_t>(resp.data(), resp.size()), from);
  }
}

}  // namespace quonvel::client_core::testing
