#pragma once
// A STUN binding responder for tests on loopback. It answers every binding request with the
// sender's address in XOR-MAPPED-ADDRESS, except that the reported IPv4 address can be set, so
// two sides on one machine can appear to sit behind different public addresses (any 127.x.y.z
// still reaches a socket bound to 0.0.0.0). Runs its own thread until destroyed.

#include <atomic>
#include <optional>
#include <thread>

#include "transport/udp.h"

namespace quonvel::client_core::testing {

class FakeStun {
 public:
  // Listens on `listen_at` (a free loopback port by default).
  explicit FakeStun(std::optional<boost::asio::ip::address_v4> reported_ip = std::nullopt,
                    transport::Endpoint listen_at =
                        transport::Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  ~FakeStun();
  FakeStun(const FakeStun&) = delete;
  FakeStun& operator=(const FakeStun&) = delete;

  transport::Endpoint addr() const { return addr_; }
  // "address:port", e.g. "127.0.0.1:40000".
  std::string addr_text() const { return transport::format_endpoint(addr_); }

 private:
  void run();

  std::optional<boost::asio::ip::address_v4> reported_ip_;
  transport::UdpSocket socket_;
  transport::Endpoint addr_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quonvel::client_core::testing
