/*
 * Implements a STUN binding responder and a session relay. Each is built from a plain piece,
 * stun_answer or RelayTable, wrapped by a server object. Each server binds its socket in start,
 * runs a receive loop on its own thread with a 100 ms timeout so stop_ is noticed, and joins that
 * thread in its destructor. The relay loop holds its mutex only around the table lookup, so allow
 * can add sessions from other threads while datagrams are being forwarded.
 */
#include "testnet/udp_services.h"

#include <algorithm>
#include <cstring>

#include "testnet/log.h"

namespace quonvel::testnet {

using transport::Endpoint;
using transport::UdpSocket;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kMagicCookie = 0x2112A442;

// Reads big-endian (network order) fields out of the request header.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// Accepts only datagrams of at least 20 bytes with type 0x0001 and the STUN magic cookie at offset
// 4, from IPv4 senders. The answer is 32 bytes: a 20-byte header of type 0x0101 with body length
// 12, then one XOR-MAPPED-ADDRESS attribute. The port is XORed with the cookie's top 16 bits; for
// example, port 50000 (0xC350) becomes 0xE242.
std::optional<std::vector<std::uint8_t>> stun_answer(std::span<const std::uint8_t> request,
                                                     const Endpoint& from) {
  if (request.size() < 20 || be16(request.data()) != 0x0001 ||
      be32(request.data() + 4) != kMagicCookie || !from.address().is_v4()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(32);
  out[0] = 0x01;
  out[1] = 0x01;
  out[3] = 12;                                          // one 12-byte attribute
  std::memcpy(out.data() + 4, request.data() + 4, 16);  // cookie and transaction id
  out[20] = 0x00;
  out[21] = 0x20;  // XOR-MAPPED-ADDRESS
  out[23] = 8;
  out[25] = 1;  // IPv4
  std::uint16_t port = from.port() ^ 0x2112;
  out[26] = static_cast<std::uint8_t>(port >> 8);
  out[27] = static_cast<std::uint8_t>(port);
  auto ip = from.address().to_v4().to_bytes();
  // out[4..7] hold the cookie copied from the request, so each address byte is XORed with the
  // matching cookie byte.
  for (int i = 0; i < 4; ++i) out[28 + i] = ip[i] ^ out[4 + i];
  return out;
}

StunServer::StunServer(UdpSocket socket, Endpoint addr)
    : socket_(std::move(socket)), addr_(addr), thread_([this] { run(); }) {}

std::expected<std::unique_ptr<StunServer>, std::error_code> StunServer::start(const Endpoint& at) {
  auto socket = UdpSocket::bind(at);
  if (!socket) return std::unexpected(socket.error());
  auto addr = socket->local_endpoint();
  if (!addr) return std::unexpected(addr.error());
  return std::unique_ptr<StunServer>(new StunServer(std::move(*socket), *addr));
}

StunServer::~StunServer() {
  stop_ = true;
  thread_.join();
}

void StunServer::run() {
  std::array<std::uint8_t, 2048> buf{};
  while (!stop_) {
    auto got = socket_.recv_from(buf, 100ms);
    if (!got || !*got) continue;
    auto answer = stun_answer(std::span(buf.data(), (*got)->size), (*got)->from);
    if (!answer) continue;
    if (socket_.send_to(*answer, (*got)->from)) ++answered_;
  }
}

// A repeated allow leaves the entry and its age untouched. At capacity, the entry with the lowest
// order (the one allowed earliest) is evicted after a linear scan.
void RelayTable::allow(const Id& id) {
  if (sessions_.contains(id)) return;
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::ranges::min_element(
        sessions_, [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    sessions_.erase(oldest);
  }
  sessions_[id] = Session{{}, next_order_++};
}

// The first kRelayHeaderSize bytes name the session. The sender is moved to the front of sides,
// never duplicated, and the list is cut to two. For example, after A then B the list is [B, A], so
// a datagram from B goes to A; a third sender C gives [C, B] and A is forgotten.
std::optional<Endpoint> RelayTable::route(std::span<const std::uint8_t> datagram,
                                          const Endpoint& from) {
  if (datagram.size() < transport::kRelayHeaderSize) return std::nullopt;
  Id id;
  std::copy_n(datagram.begin(), id.size(), id.begin());
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  auto& sides = it->second.sides;
  auto known = std::ranges::find_if(
      sides, [&](const Endpoint& e) { return transport::same_endpoint(e, from); });
  if (known != sides.end()) sides.erase(known);
  sides.insert(sides.begin(), from);
  if (sides.size() > 2) sides.resize(2);
  // A keep-alive only registers its sender.
  if (datagram.size() == transport::kRelayHeaderSize || sides.size() < 2) return std::nullopt;
  return sides[1];
}

RelayServer::RelayServer(UdpSocket socket, Endpoint addr)
    : socket_(std::move(socket)), addr_(addr), thread_([this] { run(); }) {}

// Buffer tuning is applied only to the relay socket, not to the STUN socket.
std::expected<std::unique_ptr<RelayServer>, std::error_code> RelayServer::start(
    const Endpoint& at) {
  auto socket = UdpSocket::bind(at);
  if (!socket) return std::unexpected(socket.error());
  transport::tune_udp_buffers(*socket);
  auto addr = socket->local_endpoint();
  if (!addr) return std::unexpected(addr.error());
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(*socket), *addr));
}

RelayServer::~RelayServer() {
  stop_ = true;
  thread_.join();
}

void RelayServer::allow(const transport::RelayHeader& id) {
  std::lock_guard lock(mutex_);
  table_.allow(id.id);
}

// The datagram is forwarded unchanged, header included. The send happens outside the lock, so the
// lock covers only the table.
void RelayServer::run() {
  std::array<std::uint8_t, 2048> buf{};
  while (!stop_) {
    auto got = socket_.recv_from(buf, 100ms);
    if (!got || !*got) continue;
    std::span<const std::uint8_t> datagram(buf.data(), (*got)->size);
    std::optional<Endpoint> to;
    {
      std::lock_guard lock(mutex_);
      to = table_.route(datagram, (*got)->from);
    }
    if (to && socket_.send_to(datagram, *to)) ++forwarded_;
  }
}

}  // namespace quonvel::testnet
