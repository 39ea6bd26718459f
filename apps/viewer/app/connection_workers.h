#pragma once
// The connection workers: the threads that turn a request for a session into a running session
// and hand it to the App as a ConnectEvent. Each runs one attempt on its own single-threaded
// io_context and sends exactly one Connected or Failed event (a support attempt may send one
// Status before it); a receiver that has gone is no error, and a Connected nobody can take is
// shut down so that no session path lives on without an owner.
//
// The device worker reaches a registered PC, the support worker asks the service for a gate and
// a session key for a customer, the reconnection worker resumes a lost phone session. The
// gateway keepalive threads tell the service that a device or support session is alive.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/channel.h"
#include "base/watched_flag.h"
#include "client_core/device_connection.h"
#include "client_core/session_keepalive.h"
#include "viewer/app/app_types.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::viewer::app {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// A connection attempt's cancel flag, also its session keepalive's stop: raising it wakes them.
using CancelFlag = std::shared_ptr<base::WatchedFlag>;
using ConnectResult = std::expected<client_core::DeviceConnection, client_core::CoreError>;

// What the workers reach the network and the session threads through. The defaults are the
// real operations, except the clipboard, which the program opens once its window system is up
// (program_wiring.h); tests replace them.
struct ConnectEnv {
  std::function<boost::asio::awaitable<ConnectResult>(client_core::ConnectParams)> connect;
  std::function<boost::asio::awaitable<std::expected<std::string, client_core::CoreError>>(
      std::vector<std::string> entry_points, std::uint16_t port, std::vector<std::string> exclude)>
      discover;
  std::uint16_t relay_port = client_core::kRelayPort;
  pipeline::PipelineDeps pipeline_deps;
  // The process's clipboard, handed to every session's clipboard thread (none: an empty one
  // that never changes, so nothing is shared).
  std::shared_ptr<platform::ClipboardBackend> clipboard;
  client_core::KeepaliveOptions keepalive;
  std::chrono::milliseconds reconnect_limit{20000};
  std::chrono::milliseconds cancel_poll{100};
};
// The real operations, with the given relay port.
ConnectEnv default_connect_env(std::uint16_t relay_port = client_core::kRelayPort);

// The session's gate addresses: the gate host checked by client_core::gate_addrs, the relay on
// `relay_port`.
std::expected<client_core::GateAddrs, client_core::CoreError> session_gate_addrs(
    const std::string& gate_host, std::uint16_t signal_port, std::uint16_t stun_port,
    std::uint16_t relay_port);

// Starts the KCP driver and the session threads on a ready connection. Fails with
// "KCP 시작 실패: {}"; then nothing of the session runs.
std::expected<ConnectedSession, std::string> establish_session(
    client_core::DeviceConnection connection, pipeline::PipelineParams params,
    std::string gate_host, pipeline::PipelineDeps deps = {});

// Sends a Connected; when nobody takes it, the session path is shut down.
void deliver_connected(base::Sender<ConnectEvent>& events, ConnectedSession session);

struct KeepaliveJob {
  std::string url;
  std::string key;
  std::string path_label;
  CancelFlag stop;
  SharedFlag support_peer_resuming;  // support sessions only
  bool relayed = false;
};
// Start the keepalive thread of a device or a support session; it ends silently.
void start_device_keepalive(KeepaliveJob job, client_core::KeepaliveOptions options);
void start_support_keepalive(KeepaliveJob job, client_core::KeepaliveOptions options);

struct DeviceConnectJob {
  base::Sender<ConnectEvent> events;
  std::string gate_host;
  std::string device_id;
  std::string login_id;
  std::string display_name;
  std::optional<client_core::LoginCredentials> login;
  CancelFlag cancel_flag;
  std::int64_t user_id = 0;
  std::uint32_t width = 2560, height = 1440, fps = 30;
  std::uint16_t signal_port = 9443, stun_port = 9444;
  bool av1_off = false;
  std::uint8_t slot_no = 0;
};
void run_device_connect_worker(DeviceConnectJob job, const ConnectEnv& env);

struct SupportJob {
  base::Sender<ConnectEvent> events;
  std::vector<std::string> gateway_hosts;
  std::string login_id;
  std::string display_name;
  std::optional<client_core::LoginCredentials> login;
  CancelFlag cancel_flag;
  SharedFlag support_peer_resuming;
  std::int64_t user_id = 0;
  std::uint32_t width = 2560, height = 1440, fps = 30;
  std::uint16_t signal_port = 9443, stun_port = 9444;
  bool av1_off = false;
  std::uint8_t slot_no = 0;
};
void run_support_connection(SupportJob job, const ConnectEnv& env);

// The support flow's progress callback: marks the key as shown and puts it on the waiting screen.
void report_connect_progress(base::Sender<ConnectEvent>& events, std::atomic<bool>& progress_seen,
                             const std::string& text);

struct ReconnectJob {
  base::Sender<ConnectEvent> events;
  std::string gate_host;
  std::string key;
  std::string resume_token;
  std::string hello_name, hello_detail;
  std::uint32_t width = 2560, height = 1440, fps = 30;
  std::uint16_t signal_port = 9443, stun_port = 9444;
  bool av1_off = false;
  std::uint8_t hello_value = 0;
};
void run_reconnect_worker(ReconnectJob job, const ConnectEnv& env);

// Thread starts (named, detached).
void spawn_device_connect_worker(DeviceConnectJob job, ConnectEnv env);
void spawn_support_connection(SupportJob job, ConnectEnv env);
void spawn_reconnect_worker(ReconnectJob job, ConnectEnv env);

}  // namespace quonvel::viewer::app
