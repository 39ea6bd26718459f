#pragma once
// The console's short conversations with the gateway: gate discovery, sign-in and its refresh,
// the e-mail code, the device list, wake, remove and rename. Each operation walks the caller's
// entry points in order, one fresh websocket per attempt, sends one request and reads until the
// reply it waits for, its deadline (counted from the sending of the request) or the end of the
// stream. Only a failure to talk to the gateway moves on to the next entry point; a refusal by
// a gateway that answered is final.
//
// Each operation is a coroutine that owns its inputs and runs alone on the single-threaded
// io_context of the worker thread that started it.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client_core/core_error.h"
#include "client_core/gateway_ws_fwd.h"
#include "client_core/server_msg.h"

namespace quonvel::client_core {

inline constexpr std::string_view kNoEntryPointText = "물어볼 진입점이 없음";

// A sign-in whose answer carries a device token that could not be stored as it is (a control
// character would add lines to the settings file) is refused with this reason.
inline constexpr std::string_view kBadDeviceTokenText =
    "게이트웨이가 보낸 기기 토큰에 제어 문자가 있어 로그인을 거부했습니다";

// False when `token` holds a control character (C0, DEL or C1).
bool is_storable_device_token(std::string_view token);

struct GatewayOpOptions {
  std::chrono::milliseconds discover_deadline{10000};
  std::chrono::milliseconds request_deadline{15000};  // every other console request
  WsConnectOptions connect;
};

struct LoginResult {
  // No member initialisers here: they would keep the variant below from being
  // default-constructible while LoginResult is still incomplete.
  struct LoggedIn {
    std::int64_t user_id;
    std::string display_name;
    std::uint8_t seat_count;
    std::vector<std::uint8_t> in_use_slots;
    std::optional<std::string> device_token;
  };
  struct OtpRequired {
    std::string email_masked;
  };
  std::variant<LoggedIn, OtpRequired> value;
};

// A success value together with the entry point that answered, as it stood in the list.
template <typename T>
struct Answered {
  T value;
  std::string entry_point;
};

struct DeviceListReply {
  std::vector<DeviceEntry> devices;
  std::optional<std::uint32_t> device_limit;
};

struct WakeReply {
  std::string status;
  std::string method;
  std::optional<std::string> via_alias;
};

template <typename T>
using OpResult = asio::awaitable<std::expected<T, CoreError>>;

// The gate to use: the assigned gate, or the answering entry point when none is assigned.
// While `exclude` is not empty, a refusal also falls back to the answering entry point.
OpResult<std::string> discover_gate_op(std::vector<std::string> entry_points, std::uint16_t port,
                                       std::vector<std::string> exclude,
                                       GatewayOpOptions options = {});

OpResult<Answered<LoginResult>> login_op(std::vector<std::string> entry_points, std::uint16_t port,
                                         std::string login_id, std::string password,
                                         std::string device_token, GatewayOpOptions options = {});

// The periodic silent refresh: the same conversation as login_op.
OpResult<Answered<LoginResult>> login_refresh_op(std::vector<std::string> entry_points,
                                                 std::uint16_t port, std::string login_id,
                                                 std::string password, std::string device_token,
                                                 GatewayOpOptions options = {});

OpResult<Answered<LoginResult>> verify_otp_op(std::vector<std::string> entry_points,
                                              std::uint16_t port, std::string login_id,
                                              std::string password, std::string code,
                                              std::string device_name, std::string device_id,
                                              bool trust_device, GatewayOpOptions options = {});

OpResult<Answered<DeviceListReply>> device_list_op(std::vector<std::string> entry_points,
                                                   std::uint16_t port, std::string login_id,
                                                   std::string password,
                                                   GatewayOpOptions options = {});

OpResult<Answered<WakeReply>> wake_device_op(std::vector<std::string> entry_points,
                                             std::uint16_t port, std::string login_id,
                                             std::string password, std::string device_id,
                                             std::string method,
                                             std::optional<std::string> ddns_host,
                                             std::optional<std::uint16_t> forward_port,
                                             GatewayOpOptions options = {});

// Both succeed with the answering entry point.
OpResult<std::string> remove_device_op(std::vector<std::string> entry_points, std::uint16_t port,
                                       std::string login_id, std::string password,
                                       std::string device_id, GatewayOpOptions options = {});
OpResult<std::string> rename_device_op(std::vector<std::string> entry_points, std::uint16_t port,
                                       std::string login_id, std::string password,
                                       std::string device_id, std::string alias,
                                       GatewayOpOptions options = {});

// One login attempt on one entry point URL: open, send the login, wait for its result.
OpResult<LoginResult> login_step(std::string url, std::string login_id, std::string password,
                                 std::string device_token, GatewayOpOptions options = {});

// The login wait on an open connection whose request has just been sent.
OpResult<LoginResult> wait_login_result(GatewayWs& conn, std::chrono::milliseconds deadline);

}  // namespace quonvel::client_core
