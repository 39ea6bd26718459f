#pragma once
// A UDP relay for tests on loopback: every datagram's first 6 bytes name a session; the relay
// remembers the senders of each session (the first two) and forwards each datagram unchanged
// to the session's other sender. Keep-alives (the 6 bytes alone) register a sender and are
// forwarded like the rest. Runs its own thread until destroyed.
//
// Given another address of the host (e.g. 127.0.0.2), it answers from that address and the
// same port, as a relay bound to every address of a multi-homed host may.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "transport/udp.h"

namespace quonvel::client_core::testing {

class FakeRelay {
 public:
  // Listens on `listen_at` (a free loopback port by default).
  explicit FakeRelay(std::optional<transport::IpAddress> answer_from = std::nullopt,
                     transport::Endpoint listen_at =
                         transport::Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  transport::Endpoint addr() const { return addr_; }
  std::uint64_t forwarded() const { return forwarded_.load(); }

 private:
  void run();

  transport::UdpSocket socket_;
  transport::UdpSocket answer_socket_;  // unset: answers from socket_
  transport::Endpoint addr_;
  std::map<std::array<std::uint8_t, 6>, std::vector<transport::Endpoint>> sessions_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  std::thread thread_;
};

}  // namespace quonvel::client_core::testing
