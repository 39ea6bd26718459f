#pragma once
// UDP sockets for the session path: a small owning wrapper around a non-blocking datagram
// socket whose waits go through ppoll (never a socket receive time-out, which Linux rounds up to
// a scheduler tick), plus the helpers the connection code shares: which receive errors are
// harmless, host:port resolution that prefers IPv4, and socket buffer enlargement.
//
// Receive errors: the socket asks the kernel to report ICMP errors (IP_RECVERR), so a
// datagram sent to a closed port shows up on a later receive as ECONNREFUSED, one sent to an
// address nobody holds as EHOSTUNREACH; a datagram longer than the caller's buffer is
// discarded and reported as EMSGSIZE. None of them says anything about the other addresses the
// socket talks to, so the waits of punching and handshaking pass over them
// (is_ignorable_path_error).

#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quonvel::transport {

using Endpoint = boost::asio::ip::udp::endpoint;
using IpAddress = boost::asio::ip::address;

// "1.2.3.4:5" or "[::1]:5" (scope id as a number: "[fe80::1%2]:5").
std::string format_endpoint(const Endpoint& ep);
// "[a, b]" for a list of endpoints.
std::string format_endpoint_list(std::span<const Endpoint> eps);
// Parses "1.2.3.4:5" or "[::1]:5" (no name lookup).
std::optional<Endpoint> parse_endpoint(std::string_view text);
// Equal when family, address and port match, and for IPv6 also flow information and scope id.
bool same_endpoint(const Endpoint& a, const Endpoint& b);

// Errors of our own that have no errno: "no addr" when a lookup found nothing.
enum class UdpErrc { NoAddr = 1 };
const std::error_category& udp_category();
std::error_code make_error_code(UdpErrc e);
// getaddrinfo's EAI_* codes with their gai_strerror texts.
const std::error_category& resolver_category();

// The failure of a transport operation; message() is the text shown to the user and written as
// the reason of a relay fallback.
struct TransportError {
  enum class Kind { Stun, Signaling, Punch, Io };
  Kind kind = Kind::Io;
  std::string detail;
  std::error_code code;  // Io only: the error itself, so callers can keep its kind

  static TransportError stun(std::string d) { return {Kind::Stun, std::move(d), {}}; }
  static TransportError signaling(std::string d) { return {Kind::Signaling, std::move(d), {}}; }
  static TransportError punch(std::string d) { return {Kind::Punch, std::move(d), {}}; }
  static TransportError io(const std::error_code& ec) { return {Kind::Io, ec.message(), ec}; }

  std::string message() const;
};

struct Datagram {
  std::size_t size = 0;
  Endpoint from;
};

// One UDP socket, owned by whoever holds the object (move-only). Not thread-safe as a whole,
// but one thread may receive while another sends, as with any datagram socket.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { close(); }

  // A non-blocking, close-on-exec socket of `local`'s family bound to it, with ICMP error
  // reporting switched on.
  static std::expected<UdpSocket, std::error_code> bind(const Endpoint& local);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

  std::expected<Endpoint, std::error_code> local_endpoint() const;

  // Sends one datagram without waiting (a full send buffer is the error EAGAIN).
  std::expected<void, std::error_code> send_to(std::span<const std::uint8_t> bytes,
                                               const Endpoint& to);
  std::expected<void, std::error_code> send_to(std::string_view bytes, const Endpoint& to);

  // Waits up to `timeout` for one datagram and copies it into `buf`. std::nullopt when nothing
  // arrived in time. A pending ICMP error is returned as its errno; a datagram that does not
  // fit `buf` is dropped and returned as EMSGSIZE.
  std::expected<std::optional<Datagram>, std::error_code> recv_from(
      std::span<std::uint8_t> buf, std::chrono::nanoseconds timeout);

  // A second handle (dup) on the same socket, so two threads can each own one.
  std::expected<UdpSocket, std::error_code> duplicate() const;

 private:
  int fd_ = -1;
};

// True for the receive errors that only mean an earlier datagram was refused or a datagram did
// not fit: connection refused, connection reset and message too long.
bool is_ignorable_udp_error(const std::error_code& ec);

// The errors a wait on a path being opened passes over: those above, and the reports that some
// address the socket sent to cannot be reached (host or network unreachable or down, or
// refused by a filter: EACCES, EPERM). Punching sends to several candidates, and one that lies
// in our own subnet but is held by nobody fails its address resolution a few seconds later;
// every later receive would then return EHOSTUNREACH although the other candidates, or the
// relay, still work.
bool is_ignorable_path_error(const std::error_code& ec);

// Resolves "host:port" ("[v6]:port" for IPv6 literals): the first IPv4 address of the lookup,
// else its first address of any family; UdpErrc::NoAddr when it yields nothing. A failing
// lookup returns its own error.
std::expected<Endpoint, std::error_code> resolve_host_prefer_ipv4(std::string_view host_port);

struct UdpBufferSizes {
  int recv_bytes = 0;
  int send_bytes = 0;
};

// Asks for 8 MiB receive and send buffers (past rmem_max/wmem_max when the process may),
// ignoring refusals, prints what was granted to standard output and returns it.
UdpBufferSizes tune_udp_buffers(const UdpSocket& socket);

}  // namespace quonvel::transport

namespace std {
template <>
struct is_error_code_enum<quonvel::transport::UdpErrc> : true_type {};
}  // namespace std
