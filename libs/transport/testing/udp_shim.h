#pragma once
// A loopback middlebox for path tests: A talks to a_side(), B talks to b_side(), and the shim
// forwards between them, letting each direction pass only what its filter allows (a one-way
// path, a NAT that stops forwarding, ...). Runs its own thread until destroyed.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

#include "transport/udp.h"

namespace quonvel::transport::testing {

class UdpShim {
 public:
  // Called with each datagram and how many datagrams that direction has seen before it.
  using Filter = std::function<bool(std::string_view datagram, std::size_t index)>;

  UdpShim(Endpoint a, Endpoint b, Filter a_to_b, Filter b_to_a);
  ~UdpShim();
  UdpShim(const UdpShim&) = delete;
  UdpShim& operator=(const UdpShim&) = delete;

  Endpoint a_side() const { return a_side_; }
  Endpoint b_side() const { return b_side_; }

 private:
  void run();

  Endpoint a_, b_;
  Filter a_to_b_, b_to_a_;
  UdpSocket sock_a_, sock_b_;  // sock_a_ faces A, sock_b_ faces B
  Endpoint a_side_, b_side_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quonvel::transport::testing
