/*
 * Brings a test from a started testnet service to a connected device. wait_until_ready reads the
 * gateway port, STUN, relay and CA file from the service's log, then sets cc::kCaFileEnv.
 * sign_in_with_email_code logs in and answers the e-mail code taken from the same log.
 * connect_to_testnet_device chains that sign-in into connect_to_device with the device token.
 * wait_until_ready runs first, since the other two connect to the service.
 */
#include "testnet_login.h"

#include <stdlib.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "client_core/gateway_ops.h"
#include "client_core/testing/run_task.h"

namespace quonvel::e2e {

namespace cc = client_core;
using namespace std::chrono_literals;

std::optional<TestnetAddresses> wait_until_ready(TestnetProcess& process) {
  // 20 s for the first line to cover the service's start-up; the lines after it get 5 s each.
  auto port = process.wait_for(R"(gateway wss://127\.0\.0\.1:(\d+))", 20s);
  auto stun = process.wait_for(R"(stun (\S+))", 5s);
  auto relay = process.wait_for(R"(relay (\S+))", 5s);
  auto ca = process.wait_for(R"(ca file (\S+))", 5s);
  // Any missing line fails the whole start, and the service log is printed.
  if (!process.wait_for("ready", 5s) || !port || !stun || !relay || !ca) {
    ADD_FAILURE() << "the service did not start\n" << process.log();
    return std::nullopt;
  }
  ::setenv(cc::kCaFileEnv, ca->c_str(), 1);
  // The capture holds only digits, so stoi cannot throw. A value above 65535 would be truncated by
  // the cast.
  return TestnetAddresses{static_cast<std::uint16_t>(std::stoi(*port)), *stun, *relay};
}

std::expected<cc::LoginResult::LoggedIn, std::string> sign_in_with_email_code(
    TestnetProcess& process, const std::string& gateway_host, std::uint16_t port,
    const std::string& login, const std::string& password) {
  std::vector<std::string> gates{gateway_host};
  auto first =
      cc::testing::run_task([&] { return cc::login_op(gates, port, login, password, ""); });
  if (!first) return std::unexpected("login: " + first.error().display());
  // Unlike the test's own pattern, this one takes a code for any login.
  auto code = process.wait_for(R"(e-mail code for \S+: (\d{6}))", 5s);
  if (!code) return std::unexpected("no e-mail code");
  auto verified = cc::testing::run_task([&] {
    return cc::verify_otp_op(gates, port, login, password, *code, "e2e", "e2e-device", true);
  });
  if (!verified) return std::unexpected("code: " + verified.error().display());
  auto* in = std::get_if<cc::LoginResult::LoggedIn>(&verified->value.value);
  // A LoggedIn without a device token counts as refused, because the connection needs it in its
  // credentials.
  if (in == nullptr || !in->device_token) return std::unexpected("sign-in refused");
  return *in;
}

std::optional<cc::DeviceConnection> connect_to_testnet_device(TestnetProcess& process,
                                                              const TestnetAddresses& at,
                                                              const std::string& login,
                                                              const std::string& password,
                                                              const std::string& device_id) {
  auto in = sign_in_with_email_code(process, "127.0.0.1", at.gateway_port, login, password);
  if (!in) {
    ADD_FAILURE() << in.error() << "\n" << process.log();
    return std::nullopt;
  }
  cc::ConnectParams params;
  // Asks for a slot for the signed-in user, as run_session does.
  params.slot_request = cc::SlotRequest{in->user_id, 1};
  params.gateway_url = fmt::format("wss://127.0.0.1:{}", at.gateway_port);
  params.stun_addr = at.stun_addr;
  params.relay_addr = at.relay_addr;
  params.login = cc::LoginCredentials{login, password, *in->device_token};
  params.device_id = device_id;
  params.role = cc::SessionRole::Host;
  auto conn = cc::testing::run_task([&] { return cc::connect_to_device(params); });
  if (!conn) {
    ADD_FAILURE() << conn.error().display() << "\n" << process.log();
    return std::nullopt;
  }
  // The connection is moved out of the expected value into the result.
  return std::move(*conn);
}

}  // namespace quonvel::e2e
