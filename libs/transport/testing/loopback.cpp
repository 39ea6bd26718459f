#include "transport/testing/loopback.h"

#include <stdexcept>
#include <string>

namespace quonvel::transport::testing {

UdpSocket bind_loopback() {
  auto sock = UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  if (!sock) throw std::runtime_error("loopback bind failed: " + sock.error().message());
  return std::move(*sock);
}

}  // namespace quonvel::transport::testing
