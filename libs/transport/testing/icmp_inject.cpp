#include "transport/testing/icmp_inject.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/testing/run_tool.h"

extern char** environ;

namespace quonvel::transport::testing {
namespace {

std::error_code last_errno() { return {errno, std::generic_category()}; }

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (n % 2 != 0) sum += data[n - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Runs a program with its arguments (no shell) and waits for it; true when it exited with 0.
bool run_program(const std::vector<std::string>& argv) {
  return base::testing::run_tool(argv).exit_code == 0;
}

bool write_text(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::expected<void, std::error_code> inject_icmp_unreachable(const UdpSocket& victim,
                                                             const Endpoint& target, int code) {
  auto local = victim.local_endpoint();
  if (!local) return std::unexpected(local.error());
  if (!local->address().is_v4() || !target.address().is_v4()) {
    return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  }
  auto source = local->address().to_v4();
  if (source.is_unspecified()) source = boost::asio::ip::address_v4::loopback();

  // ICMP header (8 bytes), then the start of the datagram it reports: an IPv4 header from the
  // victim to the target and the UDP header (ports), as a router would quote them.
  std::array<std::uint8_t, 8 + 20 + 8> packet{};
  std::uint8_t* icmp = packet.data();
  std::uint8_t* ip = icmp + 8;
  std::uint8_t* udp = ip + 20;
  icmp[0] = 3;  // destination unreachable
  icmp[1] = static_cast<std::uint8_t>(code);
  ip[0] = 0x45;
  put16(ip + 2, 28);
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  auto src = source.to_bytes();
  auto dst = target.address().to_v4().to_bytes();
  std::memcpy(ip + 12, src.data(), 4);
  std::memcpy(ip + 16, dst.data(), 4);
  put16(ip + 10, internet_checksum(ip, 20));
  put16(udp, local->port());
  put16(udp + 2, target.port());
  put16(udp + 4, 8);
  put16(icmp + 2, internet_checksum(packet.data(), packet.size()));

  int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (raw < 0) return std::unexpected(last_errno());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, src.data(), 4);
  ssize_t sent =
      ::sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  auto send_error = last_errno();
  ::close(raw);
  if (sent < 0) return std::unexpected(send_error);

  // The report travels through loopback; wait until the socket holds it.
  pollfd pfd{victim.fd(), 0, 0};
  if (::poll(&pfd, 1, 2000) <= 0 || (pfd.revents & POLLERR) == 0) {
    return std::unexpected(std::make_error_code(std::errc::timed_out));
  }
  return {};
}

std::expected<void, std::string> run_in_lan_namespace(const std::string& lan_cidr,
                                                      const std::function<void()>& body) {
  std::string failure;
  // A network namespace belongs to a thread: the body runs on one of its own, and whatever it
  // starts (threads, programs) inherits the namespace.
  std::thread runner([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "qv0", "type", "veth", "peer", "name", "qv1"},
        {"ip", "link", "set", "qv1", "up"},
        {"ip", "link", "set", "qv0", "up"},
        {"ip", "addr", "add", lan_cidr, "dev", "qv0"},
    };
    for (const auto& step : steps) {
      if (!run_program(step)) {
        std::string text;
        for (const auto& a : step) text += (text.empty() ? "" : " ") + a;
        failure = "'" + text + "' failed";
        return;
      }
    }
    // One address-resolution probe answered by nobody within 500 ms: an unused address fails
    // after a few PUNCH cycles (each of which the kernel then reports back).
    if (!write_text("/proc/sys/net/ipv4/neigh/qv0/mcast_solicit", "1") ||
        !write_text("/proc/sys/net/ipv4/neigh/qv0/retrans_time_ms", "500")) {
      failure = "cannot tune address resolution in the namespace";
      return;
    }
    body();
  });
  runner.join();
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace quonvel::transport::testing
