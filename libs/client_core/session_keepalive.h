#pragma once
// The session keepalive: one more websocket to the session's gate that announces the session
// ("session_keepalive") and then sends a heartbeat on a fixed grid until the stop flag is
// raised or the connection breaks. It never reconnects and reports nothing: when it ends, the
// session goes on without it.
//
// Runs alone on the single-threaded io_context of its worker thread; the stop flag is read
// and the peer-resuming flag set from there, while the application writes and reads them from
// the main thread. Raising the stop flag wakes the loop, which otherwise sleeps until the next
// heartbeat or message.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "base/watched_flag.h"
#include "client_core/gateway_ws_fwd.h"

namespace quonvel::client_core {

inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{30};

struct KeepaliveOptions {
  std::chrono::milliseconds heartbeat_interval = HEARTBEAT_INTERVAL;
  // How long a close is given to go out once the stop is seen.
  std::chrono::milliseconds close_wait{1000};
  WsConnectOptions connect;
  // The heartbeat grid's clock. The loop sleeps on the runtime's timer for what this clock says
  // is left; a clock other than the system's (a test's fake clock) is looked at again every
  // `fake_clock_poll`, since moving it wakes nobody.
  const base::Clock* clock = &base::system_clock();
  std::chrono::milliseconds fake_clock_poll{20};
};

// For a session with a registered PC.
asio::awaitable<void> run_session_keepalive(std::string url, std::string key, std::string path,
                                            bool relayed,
                                            std::shared_ptr<const base::WatchedFlag> stop,
                                            KeepaliveOptions options = {});

// For a session started by the support connection: also raises `peer_resuming` when the
// gateway says the peer is coming back (the application clears it).
asio::awaitable<void> session_keepalive_loop(std::string url, std::string key, std::string path,
                                             bool relayed,
                                             std::shared_ptr<const base::WatchedFlag> stop,
                                             std::shared_ptr<std::atomic<bool>> peer_resuming,
                                             KeepaliveOptions options = {});

}  // namespace quonvel::client_core
