#pragma once
// The two UDP services beside the gateway: a STUN responder that answers binding requests with
// the sender's address, and the session relay that pairs the two senders of each 6-byte session
// identifier and forwards each datagram, header included, to the other one. Each runs one
// thread of its own until the object is destroyed.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "transport/relay.h"
#include "transport/udp.h"

namespace quonvel::testnet {

// The answer to one binding request, or nothing for a datagram that is not one.
std::optional<std::vector<std::uint8_t>> stun_answer(std::span<const std::uint8_t> request,
                                                     const transport::Endpoint& from);

class StunServer {
 public:
  static std::expected<std::unique_ptr<StunServer>, std::error_code> start(
      const transport::Endpoint& at);
  ~StunServer();

  transport::Endpoint addr() const { return addr_; }
  std::uint64_t answered() const { return answered_.load(); }

 private:
  StunServer(transport::UdpSocket socket, transport::Endpoint addr);
  void run();

  transport::UdpSocket socket_;
  transport::Endpoint addr_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> answered_{0};
  std::thread thread_;
};

// The relay's routing table: which two senders belong to a session. Only identifiers the
// gateway has issued are served; anything else is dropped.
class RelayTable {
 public:
  using Id = std::array<std::uint8_t, transport::kRelayHeaderSize>;
  static constexpr std::size_t kMaxSessions = 4096;

  void allow(const Id& id);
  // Learns `from` for the datagram's session and returns where to forward it: the session's
  // other sender, or nothing (unknown session, keep-alive, or no second side yet).
  std::optional<transport::Endpoint> route(std::span<const std::uint8_t> datagram,
                                           const transport::Endpoint& from);

 private:
  struct Session {
    // The two sides, most recently heard first. A third sender replaces the side heard
    // longest ago, so a session resumed from two new sockets takes over its entry.
    std::vector<transport::Endpoint> sides;
    std::uint64_t order = 0;
  };
  std::map<Id, Session> sessions_;
  std::uint64_t next_order_ = 0;
};

class RelayServer {
 public:
  static std::expected<std::unique_ptr<RelayServer>, std::error_code> start(
      const transport::Endpoint& at);
  ~RelayServer();

  transport::Endpoint addr() const { return addr_; }
  void allow(const transport::RelayHeader& id);
  std::uint64_t forwarded() const { return forwarded_.load(); }

 private:
  RelayServer(transport::UdpSocket socket, transport::Endpoint addr);
  void run();

  transport::UdpSocket socket_;
  transport::Endpoint addr_;
  std::mutex mutex_;
  RelayTable table_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  std::thread thread_;
};

}  // namespace quonvel::testnet
