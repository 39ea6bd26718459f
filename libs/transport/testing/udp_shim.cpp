/*
 * Relays datagrams between two peers over two loopback sockets on a background thread, and asks
 * each direction's filter whether a datagram may pass. thread_ is initialized last, so run()
 * starts only after the sockets and filters it uses exist. The destructor stops the thread and
 * joins it.
 */
#include "transport/testing/udp_shim.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "transport/testing/loopback.h"

namespace quonvel::transport::testing {

UdpShim::UdpShim(Endpoint a, Endpoint b, Filter a_to_b, Filter b_to_a)
    : a_(a),
      b_(b),
      a_to_b_(std::move(a_to_b)),
      b_to_a_(std::move(b_to_a)),
      sock_a_(bind_loopback()),
      sock_b_(bind_loopback()),
      a_side_(*sock_a_.local_endpoint()),
      b_side_(*sock_b_.local_endpoint()),
      thread_([this] { run(); }) {}

UdpShim::~UdpShim() {
  stop_ = true;
  thread_.join();
}

void UdpShim::run() {
  std::array<std::uint8_t, 4096> buf{};
  std::size_t seen_a_to_b = 0;
  std::size_t seen_b_to_a = 0;
  while (!stop_) {
    pollfd fds[2] = {{sock_a_.fd(), POLLIN, 0}, {sock_b_.fd(), POLLIN, 0}};
    // The 20 ms timeout bounds how long the destructor waits for stop_ to be noticed.
    if (::poll(fds, 2, 20) <= 0) continue;
    auto pass = [&](UdpSocket& in, UdpSocket& out, const Endpoint& from_peer,
                    const Endpoint& to_peer, const Filter& filter, std::size_t& seen) {
      auto got = in.recv_from(buf, std::chrono::nanoseconds(0));
      if (!got || !got->has_value() || !same_endpoint((*got)->from, from_peer)) return;
      std::string_view bytes(reinterpret_cast<const char*>(buf.data()), (*got)->size);
      // seen counts every datagram from the peer, passed or not. For example, the filter index < 3
      // lets only the first three through.
      if (filter(bytes, seen++)) (void)out.send_to(bytes, to_peer);
    };
    if (fds[0].revents) pass(sock_a_, sock_b_, a_, b_, a_to_b_, seen_a_to_b);
    if (fds[1].revents) pass(sock_b_, sock_a_, b_, a_, b_to_a_, seen_b_to_a);
  }
}

}  // namespace quonvel::transport::testing
