#pragma once
// Strangers on the network, for the viewer's checks of who may speak for its peer: sockets of
// other addresses that send the viewer what only the PC or the relay should.
//
// - During hole punching (the stdin line "stranger-punch ID" arms the next session of device
//   ID): QNVEL-ACK markers to the viewer's candidates, and a QNVEL-PROBE back for every datagram
//   the viewer sends the stranger, which is what would make a punch settle on it.
// - On the relay path (the chat line "!testnet stranger-relay MS"): datagrams that start with the
//   session's relay id, as the relay's own do, and carry forged KCP segments of the session's
//   conversation: una far beyond anything sent, a length past the datagram, and pushes whose
//   bytes start a stream frame of an impossible length.
//
// Each stranger runs a thread of its own from its start until it is destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "transport/relay.h"
#include "transport/udp.h"

namespace quonvel::testnet {

// The address a stranger binds: loopback, but not the one the service and the viewer use, so
// that no candidate of the PC shares it.
transport::IpAddress stranger_host();

// "stranger-punch ID" from standard input: armed per device, taken by its next session.
void request_stranger_punch(const std::string& device_id);
bool take_stranger_punch(const std::string& device_id);
// Handles one line of standard input; false when it is not this command.
bool handle_stranger_command(std::string_view line);

class StrangerPunch {
 public:
  // Sends to each of `targets` (the viewer's candidates) every 20 ms from a socket of its own.
  static std::expected<std::unique_ptr<StrangerPunch>, std::error_code> start(
      std::vector<transport::Endpoint> targets);
  ~StrangerPunch();

  transport::Endpoint addr() const { return addr_; }
  std::uint64_t sent() const { return sent_.load(); }
  std::uint64_t heard() const { return heard_.load(); }  // datagrams from the viewer, answered

 private:
  StrangerPunch(transport::UdpSocket socket, std::vector<transport::Endpoint> targets);
  void run();

  transport::UdpSocket socket_;
  transport::Endpoint addr_;
  std::vector<transport::Endpoint> targets_;
  std::atomic<std::uint64_t> sent_{0}, heard_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the members above are made
};

// "!testnet stranger-relay MS": the forgeries go on for MS milliseconds (at most 60000).
inline constexpr std::string_view kStrangerRelayCommand = "!testnet stranger-relay ";
inline constexpr std::chrono::milliseconds kMaxStrangerRelay{60'000};
std::optional<std::chrono::milliseconds> parse_stranger_relay(std::string_view text);

// The datagrams a stranger forges for the relay id `id` and KCP conversation `conv`: a push
// whose una is far beyond what was sent, a window announcement with the same una, a push whose
// length field runs past the datagram's end, then pushes at every 128th sequence number whose
// bytes start a stream frame of an impossible length.
std::vector<std::vector<std::uint8_t>> forged_relay_datagrams(const transport::RelayHeader& id,
                                                              std::uint32_t conv);

class StrangerRelay {
 public:
  // Sends the forgeries to `viewer` every 20 ms for `length`, from two sockets: one on
  // `relay_host` (the relay's own address, another port) and one on stranger_host().
  static std::expected<std::unique_ptr<StrangerRelay>, std::error_code> start(
      const transport::RelayHeader& id, std::uint32_t conv, const transport::Endpoint& viewer,
      const transport::IpAddress& relay_host, std::chrono::milliseconds length);
  ~StrangerRelay();

  bool done() const { return done_.load(); }
  std::uint64_t sent() const { return sent_.load(); }
  std::uint64_t heard() const { return heard_.load(); }  // datagrams the viewer sent them
  std::string describe() const;                          // "127.0.0.1:P and 127.0.0.2:Q"

 private:
  StrangerRelay(std::vector<transport::UdpSocket> sockets,
                std::vector<std::vector<std::uint8_t>> forged, const transport::Endpoint& viewer,
                std::chrono::milliseconds length);
  void run();

  std::vector<transport::UdpSocket> sockets_;
  std::vector<std::vector<std::uint8_t>> forged_;
  transport::Endpoint viewer_;
  std::chrono::milliseconds length_;
  std::atomic<std::uint64_t> sent_{0}, heard_{0};
  std::atomic<bool> done_{false}, stop_{false};
  std::thread thread_;  // last
};

}  // namespace quonvel::testnet
