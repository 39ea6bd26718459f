/*
 * Implements the UDP helpers declared in udp.h. It covers error categories for the module's own
 * codes and getaddrinfo codes, text forms of endpoints, a comparison of endpoints that includes
 * IPv6 flow and scope, an owning wrapper over a non-blocking datagram descriptor, the
 * classification of receive errors, name resolution, and buffer enlargement. Every UdpSocket
 * operation acts on `fd_` directly. `recv_from` waits with ppoll against one deadline and drains
 * the ICMP error queue that `bind` switched on, so each queued report surfaces once as an errno.
 */
#include "transport/udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quonvel::transport {
namespace {

// Values outside UdpErrc fall through the switch to the generic text.
class UdpCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quonvel.udp"; }
  std::string message(int ev) const override {
    switch (static_cast<UdpErrc>(ev)) {
      case UdpErrc::NoAddr:
        return "no addr";
    }
    return "unknown udp error";
  }
};

// Codes are getaddrinfo's EAI_* values, and their text comes from gai_strerror.
class ResolverCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "getaddrinfo"; }
  std::string message(int ev) const override { return gai_strerror(ev); }
};

// Uses the generic category so results compare equal to std::errc values, as the tests do.
std::error_code errno_code(int e) { return {e, std::generic_category()}; }
// Must run right after the failing call, before anything else can overwrite errno.
std::error_code last_errno() { return errno_code(errno); }

// The IPv6 text comes from inet_ntop on the raw bytes, so no scope id appears here;
// format_endpoint adds it.
std::string format_address(const IpAddress& addr) {
  if (addr.is_v4()) return addr.to_v4().to_string();
  auto bytes = addr.to_v6().to_bytes();
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

// Accepts only 1 to 5 decimal digits, which also keeps `value` at most 99999, so no overflow is
// possible. "65536", "+5" and "" are rejected, while leading zeros pass ("00080" gives 80).
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Splits "host:port" / "[v6]:port" into host (brackets removed) and port text.
bool split_host_port(std::string_view text, std::string& host, std::string_view& port) {
  // For example, "[::1]:5" gives close=4, host "::1" and port "5". A character other than ':'
  // right after ']' fails, so "[::1]5" is rejected. "[::1]:" yields empty port text, which
  // parse_port then refuses.
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    return true;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(text.substr(0, colon));
  port = text.substr(colon + 1);
  // A bare IPv6 literal without brackets is ambiguous; refuse it.
  return host.find(':') == std::string::npos;
}

// Any family other than AF_INET6 is copied at IPv4 size, so callers check the family first.
Endpoint endpoint_from_sockaddr(const sockaddr_storage& ss) {
  Endpoint ep;
  std::size_t len = ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::memcpy(ep.data(), &ss, len);
  return ep;
}

}  // namespace

// A single function-local instance, because error_category equality compares addresses.
const std::error_category& udp_category() {
  static const UdpCategory category;
  return category;
}

// Together with the is_error_code_enum specialisation, this lets a UdpErrc convert to
// std::error_code implicitly.
std::error_code make_error_code(UdpErrc e) { return {static_cast<int>(e), udp_category()}; }

const std::error_category& resolver_category() {
  static const ResolverCategory category;
  return category;
}

// Io, and any value outside the enum, leave the switch and share the "io error" text.
std::string TransportError::message() const {
  switch (kind) {
    case Kind::Stun:
      return "STUN error: " + detail;
    case Kind::Signaling:
      return "signaling error: " + detail;
    case Kind::Punch:
      return "hole punch failed: " + detail;
    case Kind::Io:
      break;
  }
  return "io error: " + detail;
}

// Flow information is never printed. A non-zero scope id is printed as a number, for example
// "[fe80::1%2]:5".
std::string format_endpoint(const Endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v4()) return fmt::format("{}:{}", format_address(addr), ep.port());
  auto scope = addr.to_v6().scope_id();
  if (scope != 0) return fmt::format("[{}%{}]:{}", format_address(addr), scope, ep.port());
  return fmt::format("[{}]:{}", format_address(addr), ep.port());
}

// Entries are joined with ", ". An empty span gives "[]".
std::string format_endpoint_list(std::span<const Endpoint> eps) {
  std::string out = "[";
  for (std::size_t i = 0; i < eps.size(); ++i) {
    if (i != 0) out += ", ";
    out += format_endpoint(eps[i]);
  }
  out += "]";
  return out;
}

// make_address only parses literals, so a name such as "host.example:80" fails here instead of
// being looked up.
std::optional<Endpoint> parse_endpoint(std::string_view text) {
  std::string host;
  std::string_view port_text;
  std::uint16_t port = 0;
  if (!split_host_port(text, host, port_text) || !parse_port(port_text, port)) {
    return std::nullopt;
  }
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  // "[1.2.3.4]:5" and "::1:5" are not socket address texts.
  if (addr.is_v6() != text.starts_with('[')) return std::nullopt;
  return Endpoint(addr, port);
}

// The protocol check keeps an IPv4-mapped IPv6 endpoint apart from the plain IPv4 one. For IPv6,
// the raw sockaddr_in6 is read so that flow information takes part as well.
bool same_endpoint(const Endpoint& a, const Endpoint& b) {
  if (a.protocol() != b.protocol() || a.port() != b.port()) return false;
  if (a.address().is_v4()) return a.address() == b.address();
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a.data());
  const auto* b6 = reinterpret_cast<const sockaddr_in6*>(b.data());
  return std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof(in6_addr)) == 0 &&
         a6->sin6_flowinfo == b6->sin6_flowinfo && a6->sin6_scope_id == b6->sin6_scope_id;
}

// The self-check prevents closing the descriptor and then taking back the closed number.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// `fd_` is cleared before ::close, so a second close or the destructor does nothing.
void UdpSocket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<UdpSocket, std::error_code> UdpSocket::bind(const Endpoint& local) {
  int family = local.address().is_v4() ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_errno());
  // Owning the descriptor from here on means the early return after a failed ::bind closes it.
  UdpSocket sock(fd);
  int on = 1;
  // The setsockopt results are not checked, and binding goes ahead either way.
  if (family == AF_INET) {
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
  }
  if (::bind(fd, local.data(), static_cast<socklen_t>(local.size())) != 0) {
    return std::unexpected(last_errno());
  }
  return sock;
}

std::expected<Endpoint, std::error_code> UdpSocket::local_endpoint() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return std::unexpected(last_errno());
  }
  // Only IPv4 and IPv6 names can become an Endpoint; others report EAFNOSUPPORT.
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) {
    return std::unexpected(errno_code(EAFNOSUPPORT));
  }
  return endpoint_from_sockaddr(ss);
}

// Retries only when a signal interrupted the call. EAGAIN and every other errno are returned to
// the caller, and MSG_NOSIGNAL keeps a failure from raising SIGPIPE.
std::expected<void, std::error_code> UdpSocket::send_to(std::span<const std::uint8_t> bytes,
                                                        const Endpoint& to) {
  while (true) {
    ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to.data(),
                         static_cast<socklen_t>(to.size()));
    if (n >= 0) return {};
    if (errno != EINTR) return std::unexpected(last_errno());
  }
}

std::expected<void, std::error_code> UdpSocket::send_to(std::string_view bytes,
                                                        const Endpoint& to) {
  // Reinterprets the characters in place as bytes, without a copy.
  return send_to(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), to);
}

std::expected<std::optional<Datagram>, std::error_code> UdpSocket::recv_from(
    std::span<std::uint8_t> buf, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout is clamped to zero, which makes a single non-blocking check. The deadline
  // is fixed once, so retries after EINTR, drained error reports or skipped datagrams never extend
  // the total wait: with 50ms asked and an interruption at 20ms, the next ppoll gets about 30ms.
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
  while (true) {
    auto left = std::max(deadline - Clock::now(), Clock::duration(0));
    auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // For example, 1'500'000'000 ns splits into 1 s and 500'000'000 ns.
    timespec ts{static_cast<time_t>(left_ns / 1'000'000'000),
                static_cast<long>(left_ns % 1'000'000'000)};
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::ppoll(&pfd, 1, &ts, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno());
    }
    // A time-out is a success holding no datagram.
    if (ready == 0) return std::optional<Datagram>();

    if (pfd.revents & POLLERR) {
      // An ICMP report queued by IP_RECVERR. Reading it clears the socket's pending error, so
      // the error is reported once and the next wait does not spin on POLLERR.
      alignas(cmsghdr) char control[512];
      // The error-queue entry carries the offending datagram as payload; only its first 64 bytes
      // are read, and they are thrown away.
      char discard[64];
      iovec iov{discard, sizeof discard};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
          bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
          bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
          if (v4 || v6) {
            sock_extended_err ee;
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            // The first report with a non-zero errno ends the wait. Reports without one are
            // dropped.
            if (ee.ee_errno != 0) return std::unexpected(errno_code(static_cast<int>(ee.ee_errno)));
          }
        }
        // The wait resumes with whatever time is left before the deadline.
        continue;
      }
      // Nothing queued: a plain pending error, which the receive below reports.
    }

    sockaddr_storage from{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_DONTWAIT matters because readiness can be gone by now; EAGAIN then simply returns to
    // ppoll.
    ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(last_errno());
    }
    // The datagram has already been consumed at this point, so the next call gets the following
    // one.
    if (msg.msg_flags & MSG_TRUNC) return std::unexpected(errno_code(EMSGSIZE));
    // Senders of another family are skipped silently, and the wait continues.
    if (from.ss_family != AF_INET && from.ss_family != AF_INET6) continue;
    return std::optional<Datagram>(
        Datagram{static_cast<std::size_t>(n), endpoint_from_sockaddr(from)});
  }
}

std::expected<UdpSocket, std::error_code> UdpSocket::duplicate() const {
  // The new descriptor is close-on-exec and refers to the same socket and receive queue, so
  // closing either handle leaves the other working.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_errno());
  return UdpSocket(fd);
}

// Only errno-based categories qualify, so a resolver or UdpErrc code with a colliding number is
// never taken as ignorable.
bool is_ignorable_udp_error(const std::error_code& ec) {
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
    return false;
  }
  return ec.value() == ECONNREFUSED || ec.value() == ECONNRESET || ec.value() == EMSGSIZE;
}

// Widens the ignorable set: the three UDP errors plus the unreachable and filtered reports, both
// again limited to errno categories.
bool is_ignorable_path_error(const std::error_code& ec) {
  if (is_ignorable_udp_error(ec)) return true;
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
    return false;
  }
  switch (ec.value()) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EACCES:
    case EPERM:
      return true;
    default:
      return false;
  }
}

std::expected<Endpoint, std::error_code> resolve_host_prefer_ipv4(std::string_view host_port) {
  std::string host;
  std::string_view port_text;
  std::uint16_t port = 0;
  // Bad syntax is reported as EAI_NONAME in the resolver category, like a name that does not
  // exist.
  if (!split_host_port(host_port, host, port_text) || !parse_port(port_text, port)) {
    return std::unexpected(std::error_code(EAI_NONAME, resolver_category()));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  // No service is passed; the parsed port is set on each result afterwards.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // EAI_SYSTEM means the real cause is in errno.
  if (rc == EAI_SYSTEM) return std::unexpected(last_errno());
  if (rc != 0) return std::unexpected(std::error_code(rc, resolver_category()));
  std::optional<Endpoint> first;
  std::optional<Endpoint> first_v4;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    sockaddr_storage ss{};
    // Copies `ai_addrlen` bytes into the larger sockaddr_storage, so the converter sees a complete
    // structure.
    std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    Endpoint ep = endpoint_from_sockaddr(ss);
    ep.port(port);
    if (!first) first = ep;
    if (ai->ai_family == AF_INET) {
      first_v4 = ep;
      break;
    }
  }
  ::freeaddrinfo(list);
  if (first_v4) return *first_v4;
  if (first) return *first;
  return std::unexpected(make_error_code(UdpErrc::NoAddr));
}

// Both buffers are requested first and then read back. The readback is what the kernel reports,
// not the requested value, and a failed read counts as 0.
UdpBufferSizes tune_udp_buffers(const UdpSocket& socket) {
  constexpr int kWanted = 8 * 1024 * 1024;
  auto ask = [&](int force_opt, int opt) {
    // The FORCE form may exceed the system cap but needs CAP_NET_ADMIN; fall back quietly.
    if (::setsockopt(socket.fd(), SOL_SOCKET, force_opt, &kWanted, sizeof kWanted) != 0) {
      ::setsockopt(socket.fd(), SOL_SOCKET, opt, &kWanted, sizeof kWanted);
    }
  };
  auto granted = [&](int opt) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(socket.fd(), SOL_SOCKET, opt, &value, &len) != 0) return 0;
    return value;
  };
  ask(SO_RCVBUFFORCE, SO_RCVBUF);
  ask(SO_SNDBUFFORCE, SO_SNDBUF);
  UdpBufferSizes sizes{granted(SO_RCVBUF), granted(SO_SNDBUF)};
  // The literal 8 matches kWanted in MiB. Granted sizes are truncated to whole KiB by integer
  // division.
  fmt::print("[net] UDP 버퍼 요청={}MB 적용 recv={}KB send={}KB\n", 8, sizes.recv_bytes / 1024,
             sizes.send_bytes / 1024);
  // Flushed so the line appears immediately, including when stdout is captured.
  std::fflush(stdout);
  return sizes;
}

}  // namespace quonvel::transport
