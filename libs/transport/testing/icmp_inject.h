#pragma once
// Hostile and unlucky networks for tests: ICMP error reports sent to our own sockets, and a
// private network namespace in which a LAN candidate can really be unreachable.
//
// Both need privileges (a raw socket; a new network namespace with its links). Where they are
// missing the helpers return the error, and the caller skips with a message.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

#include "transport/udp.h"

namespace quonvel::transport::testing {

// ICMP "destination unreachable" codes and the receive error each becomes under IP_RECVERR.
inline constexpr int kIcmpNetUnreachable = 0;    // ENETUNREACH
inline constexpr int kIcmpHostUnreachable = 1;   // EHOSTUNREACH
inline constexpr int kIcmpPortUnreachable = 3;   // ECONNREFUSED
inline constexpr int kIcmpHostUnknown = 7;       // EHOSTDOWN
inline constexpr int kIcmpAdminProhibited = 13;  // EHOSTUNREACH

// Makes the kernel report to `victim` (an IPv4 loopback UDP socket) that a datagram it sent to
// `target` failed with `code`, then waits until the socket shows the pending error.
std::expected<void, std::error_code> inject_icmp_unreachable(const UdpSocket& victim,
                                                             const Endpoint& target, int code);

// Runs `body` on a thread of its own inside a fresh network namespace with loopback up and a
// veth pair whose near end holds `lan_cidr` (e.g. "192.168.77.1/24"). Nobody answers on that
// network: datagrams to another of its addresses fail address resolution after about 500 ms,
// and the kernel reports each of them to the sender as EHOSTUNREACH. Returns an error text when
// the namespace cannot be set up (no privilege, no `ip` tool, no veth support).
std::expected<void, std::string> run_in_lan_namespace(const std::string& lan_cidr,
                                                      const std::function<void()>& body);

}  // namespace quonvel::transport::testing
