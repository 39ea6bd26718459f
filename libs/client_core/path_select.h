#pragma once
// The second half of a connection attempt, once the gateway has paired both sides: decide how
// datagrams will travel, write the decision to the path and punch trace files, punch once, run
// the handshake over the punched path or, when punching failed, over the relay, and in the
// relay case put the loopback bridge in front of it. Runs on the attempt's thread.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "base/clock.h"
#include "client_core/core_error.h"
#include "client_core/device_connection.h"
#include "client_core/peer_wait.h"

namespace quonvel::client_core {

struct PathInputs {
  transport::UdpSocket socket;  // bound at the start, already used for STUN
  std::string key;
  SessionRole role = SessionRole::Host;
  transport::Endpoint own_public;
  transport::Endpoint own_local;
  // When candidate gathering finished (the STUN answer or its time-out).
  std::optional<std::chrono::steady_clock::time_point> gathered_at;
  bool self_remote = false;  // a registered PC was asked for
  int try_no = 1;
  std::string relay_addr;
  PeerInfo peer;
};

// Same family and same IP address (ports not compared).
bool same_public_ip(const transport::Endpoint& own, const transport::Endpoint& peer);

// "{seconds}.{millis:03}" of the wall clock, empty before 1970.
std::string punch_start_ts(const base::Clock& clock);

// "v{version} ({build time})".
std::string build_text();

std::expected<DeviceConnection, CoreError> select_path(
    PathInputs in, const ConnectTimings& timings = {},
    const base::Clock& clock = base::system_clock());

}  // namespace quonvel::client_core
