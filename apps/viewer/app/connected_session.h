#pragma once
// The App's record of a running session: what the connection worker hands over inside
// ConnectEvent::Connected and the App keeps while the session screen shows. It holds one
// reference to each shared cell of the session; dropping it (with the KCP driver's stop)
// lets the session's threads end on their own.

#include <atomic>
#include <memory>
#include <string>

#include "client_core/device_connection.h"
#include "transport/kcp_driver.h"
#include "transport/relay.h"
#include "viewer/pipeline/session_handle.h"
#include "viewer/pipeline/view_state.h"

namespace quonvel::viewer::app {

struct ConnectedSession {
  pipeline::SessionHandle handle;
  std::string path_label;    // "PUNCH", "LOCAL-ONLY PUNCH" or "relay"
  std::string peer_addr;     // the peer address as text
  std::string resume_token;  // empty for a registered PC
  std::string gate_host;
  client_core::PathAddrs addrs;
  std::shared_ptr<pipeline::SharedViewState> view;
  std::shared_ptr<transport::KcpStop> stop;  // the KCP driver's stop flag (raising it wakes it)
  std::shared_ptr<transport::LastReceive> last_receive;
  std::string key;
  // Relayed path only (null otherwise): the relay bridge's pump stop and their tracker.
  std::shared_ptr<std::atomic<bool>> relay_stop;
  std::shared_ptr<transport::RelayPumpTracker> relay_pumps;
  // Wakes the KCP driver, which sleeps while the path is idle, so that it sees `stop` at once.
  std::shared_ptr<transport::KcpWakeup> wakeup;
  // What the session's stream holds that the peer has not acknowledged (null: not known).
  std::shared_ptr<base::LinkPace> pace;
  // The decoder failure the session screen last told of (empty while pictures come).
  std::string decoder_error_shown;
  // The folder requests of the remote pane sent to the file client: until it reports as many
  // taken, the folder it publishes may be one the operator has left.
  std::uint64_t folder_asks_sent = 0;

  // Ends the session path: raises the KCP driver's stop and the relay pumps' stop. The session
  // threads then end on their own once the record is dropped.
  void shut_down() const {
    if (stop) stop->store(true);
    if (relay_stop) relay_stop->store(true);
    if (wakeup) wakeup->signal();
  }
};

}  // namespace quonvel::viewer::app
