/*
 * Runs the loopback relay described in its header on a background thread. The constructor binds
 * the listening socket, and optionally a second socket on another address at the same port, then
 * starts run(). The destructor sets stop_ and joins that thread.
 */
#include "client_core/testing/fake_relay.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quonvel::client_core::testing {

using transport::Endpoint;

FakeRelay::FakeRelay(std::optional<transport::IpAddress> answer_from, Endpoint listen_at) {
  auto sock = transport::UdpSocket::bind(listen_at);
  if (!sock) throw std::runtime_error("fake relay: bind failed");
  socket_ = std::move(*sock);
  // Read back after binding so that a port-0 request yields the real port, which the answering
  // socket below reuses.
  addr_ = *socket_.local_endpoint();
  if (answer_from) {
    auto answer = transport::UdpSocket::bind(Endpoint(*answer_from, addr_.port()));
    if (!answer) throw std::runtime_error("fake relay: bind of the answering address failed");
    answer_socket_ = std::move(*answer);
  }
  thread_ = std::thread([this] { run(); });
}

FakeRelay::~FakeRelay() {
  stop_ = true;
  thread_.join();
}

void FakeRelay::run() {
  std::array<std::uint8_t, 2048> buf{};
  while (!stop_) {
    // The 20 ms timeout bounds how long the destructor waits for the loop to see stop_.
    auto got = socket_.recv_from(buf, std::chrono::milliseconds(20));
    // Skips timeouts, receive errors and datagrams shorter than the 6-byte session id.
    if (!got || !*got || (*got)->size < 6) continue;
    std::array<std::uint8_t, 6> id{};
    std::memcpy(id.data(), buf.data(), id.size());
    auto& peers = sessions_[id];
    const Endpoint from = (*got)->from;
    // Stores at most two distinct senders per session. A third sender is never stored, yet its
    // datagrams still reach both stored ones in the loop below.
    if (std::none_of(peers.begin(), peers.end(),
                     [&](const Endpoint& p) { return transport::same_endpoint(p, from); }) &&
        peers.size() < 2) {
      peers.push_back(from);
    }
    for (const Endpoint& p : peers) {
      if (transport::same_endpoint(p, from)) continue;
      auto& out = answer_socket_.is_open() ? answer_socket_ : socket_;
      if (out.send_to(std::span<const std::uint8_t>(buf.data(), (*got)->size), p)) {
        ++forwarded_;
      }
    }
  }
}

}  // namespace quonvel::client_core::testing
