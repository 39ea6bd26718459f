#pragma once
// A bad network on loopback for KCP tests and benchmarks: A talks to a_side(), B talks to
// b_side(), and the link forwards between them, losing, duplicating and delaying datagrams
// (random delays reorder them). Runs its own thread until destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "transport/udp.h"

namespace quonvel::transport::testing {

class LossyLink {
 public:
  struct Options {
    double loss = 0;       // per datagram and direction
    double duplicate = 0;  // chance that a forwarded datagram is sent twice
    std::chrono::microseconds min_delay{0};
    std::chrono::microseconds max_delay{0};
    std::uint32_t seed = 1;
  };

  LossyLink(Endpoint a, Endpoint b, Options options);
  ~LossyLink();
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;

  Endpoint a_side() const { return a_side_; }
  Endpoint b_side() const { return b_side_; }
  std::uint64_t forwarded() const { return forwarded_.load(); }
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  void run();

  Endpoint a_, b_;
  Options options_;
  UdpSocket sock_a_, sock_b_;  // sock_a_ faces A, sock_b_ faces B
  Endpoint a_side_, b_side_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace quonvel::transport::testing
