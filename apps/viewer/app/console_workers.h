#pragma once
// The console's gateway requests, each on a short-lived thread of its own: the thread builds a
// single-threaded io_context, runs one gateway operation to completion, turns the outcome into
// one value for the App's channel, sends it (a receiver that has gone is no error) and ends.
// Nothing is shared with the main thread but the channel. The threads are joined: the next
// start joins those that ended, and the program's end the rest.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "client_core/gateway_ops.h"
#include "viewer/app/app_types.h"
#include "viewer/screens/console_types.h"

namespace quonvel::viewer::app {

// Where and as whom a console request talks to the gateway.
struct GatewayAccess {
  std::vector<std::string> hosts;  // gateway_hosts() of the configured server
  std::uint16_t port = 9443;
  std::string login_id;  // trimmed
  std::string password;
  client_core::GatewayOpOptions options{};
};

using WakeRequest = screens::WakeRequest;

struct OtpSubmission {
  std::string code;
  bool trust_device = true;
  std::string device_name;
  std::string device_id;
};

// The outcome mappings, one per kind of request.
LoginEvent login_event_from(const std::expected<client_core::Answered<client_core::LoginResult>,
                                                client_core::CoreError>& outcome);
std::optional<LoginEvent> refresh_event_from(
    const std::expected<client_core::Answered<client_core::LoginResult>, client_core::CoreError>&
        outcome);
LoginInfo login_info_from(const client_core::LoginResult::LoggedIn& logged_in);

// Called on a worker's thread each time a worker has ended, its value (if any) sent and its
// sender dropped: the window's loop installs its wake-up, so it takes the result at once
// instead of polling while a request is outstanding. Empty: nothing is called.
void set_worker_end_notice(void (*notice)());

// Waits until every worker started so far has ended and joins its thread: what it held (its
// TLS library state among it) is let go when this returns.
void join_console_workers();
// The program ends: requests under way stop (their outcome a failure no one reads), and their
// threads are joined within `limit`; one held up longer (a host name being looked up) is left
// to end with the process. Requests started later stop at once.
void stop_console_workers(std::chrono::milliseconds limit);

// Thread starts. Each reads what it needs up front and owns copies of it.
void spawn_login_worker(base::Sender<LoginEvent> events, GatewayAccess access);
void spawn_verify_otp_worker(base::Sender<LoginEvent> events, GatewayAccess access,
                             OtpSubmission otp);
void spawn_login_refresh_worker(base::Sender<LoginEvent> events, GatewayAccess access);
void spawn_device_list_worker(base::Sender<std::vector<client_core::DeviceEntry>> devices,
                              GatewayAccess access);
void spawn_wake_device_worker(base::Sender<WakeOutcome> outcome, GatewayAccess access,
                              WakeRequest request);
void spawn_rename_device_worker(base::Sender<DeviceOpResult> result, GatewayAccess access,
                                std::string device_id, std::string alias);
void spawn_remove_device_worker(base::Sender<DeviceOpResult> result, GatewayAccess access,
                                std::string device_id);

}  // namespace quonvel::viewer::app
