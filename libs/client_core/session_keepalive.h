#pragma once
// The session keepalive: one more websocket to the session's gate that announces the session
// ("session_keepalive") and then sends a heartbeat on a fixed grid until the stop flag is
// raised or the connection breaks. It never reconnects and reports nothing: when it ends, the
// session goes on without it.
//
// Runs alone on the single-threaded io_context of its worker thread; the stop flag is read
// and the peer-resuming flag set from there, while the application writes and reads them from
// the main thread.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "client_core/gateway_ws_fwd.h"

namespace quonvel::client_core {

inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{30};

struct KeepaliveOptions {
  std::chrono::milliseconds heartbeat_interval = HEARTBEAT_INTERVAL;
  std::chrono::milliseconds stop_poll{1000};  // the stop flag is looked at least this often
  WsConnectOptions connect;
  // The heartbeat grid's clock. The loop sleeps on the runtime's timer for what this clock says
  // is left (at most stop_poll), so with a test's fake clock it looks again every stop_poll.
  const base::Clock* clock = &base::system_clock();
};

// For a session with a registered PC.
asio::awaitable<void> run_session_keepalive(std::string url, std::string key, std::string path,
                                            bool relayed,
                                            std::shared_ptr<const std::atomic<bool>> stop,
                                            KeepaliveOptions options = {});

// For a session started by the support connection: also raises `peer_resuming` when the
// gateway says the peer is coming back (the application clears it).
asio::awaitable<void> session_keepalive_loop(std::string url, std::string key, std::string path,
                                             bool relayed,
                                             std::shared_ptr<const std::atomic<bool>> stop,
                                             std::shared_ptr<std::atomic<bool>> peer_resuming,
                                             KeepaliveOptions options = {});

}  // namespace quonvel::client_core
