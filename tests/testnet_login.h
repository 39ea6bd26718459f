#pragma once
// Signing in to quonvel-testnet (a child process) with the e-mail code from its log, and
// connecting to one of its registered PCs as the viewer does, for end-to-end tests.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "client_core/device_connection.h"
#include "client_core/gateway_ops.h"
#include "testnet_process.h"

namespace quonvel::e2e {

struct TestnetAddresses {
  std::uint16_t gateway_port = 0;
  std::string stun_addr;
  std::string relay_addr;
};

// Waits for the service's start-up lines (the CA file is set for this process); nothing when
// it did not come up.
std::optional<TestnetAddresses> wait_until_ready(TestnetProcess& process);

// Signs in as `login` (whose account asks for the e-mail code) through the gateway at
// `gateway_host`:`port` with the code the service wrote to its log: the signed-in account with
// its device token, or what went wrong.
std::expected<client_core::LoginResult::LoggedIn, std::string> sign_in_with_email_code(
    TestnetProcess& process, const std::string& gateway_host, std::uint16_t port,
    const std::string& login, const std::string& password);

// Signs in as `login` (whose account asks for the e-mail code) and connects to `device_id`;
// nothing on any failure, which is added to the test's failures with the service's log.
std::optional<client_core::DeviceConnection> connect_to_testnet_device(
    TestnetProcess& process, const TestnetAddresses& at, const std::string& login,
    const std::string& password, const std::string& device_id);

}  // namespace quonvel::e2e
