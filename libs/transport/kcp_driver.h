#pragma once
// The session's KCP driver: one "kcp-driver" thread owns the session path's UDP socket and a
// KCP control block in stream mode. Any thread hands it finished messages (sealed batches)
// through the session's OutboundQueue; the driver frames them into the stream, moves datagrams
// between the socket and KCP, cuts the received stream back into messages and passes each to
// the session's receive thread through `incoming`.
//
// The driver sleeps in ppoll on the socket and an eventfd that queue_datagram, the incoming
// queue and the stop flag signal, so a queued message leaves at once. KCP's 10 ms timer runs
// only while something is in flight or owed; an idle session sleeps until the next datagram,
// message or stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/channel.h"
#include "base/drain_watch.h"
#include "base/link_pace.h"
#include "transport/incoming_queue.h"
#include "transport/kcp.h"
#include "transport/kcp_framing.h"
#include "transport/udp.h"

namespace quonvel::session_crypto {
class SessionCipher;
}

namespace quonvel::transport {

// The control block settings both ends of a session use.
struct KcpSettings {
  std::uint32_t conv = 0x71756F6E;  // "quon" read big-endian
  bool stream = true;
  std::uint32_t mtu = 1350;  // segment payload 1326 bytes
  int nodelay = 1;
  int interval_ms = 10;
  int fast_resend = 2;
  int no_congestion_window = 1;
  std::uint32_t min_rto_ms = 10;
  std::uint32_t send_window = 256;
  std::uint32_t receive_window = 256;

  void apply_to(Kcp& kcp) const;
};

// An eventfd that wakes the driver. Shared by the driver and every OutboundQueue copy.
class KcpWakeup {
 public:
  static std::expected<std::shared_ptr<KcpWakeup>, std::error_code> create();
  explicit KcpWakeup(int fd) : fd_(fd) {}
  KcpWakeup(const KcpWakeup&) = delete;
  KcpWakeup& operator=(const KcpWakeup&) = delete;
  ~KcpWakeup();

  int fd() const { return fd_; }
  void signal() const;
  // Resets the counter after a wake-up.
  void drain() const;

 private:
  int fd_;
};

// The session's sending handle; copy it for every sending thread.
struct OutboundQueue {
  base::Sender<std::vector<std::uint8_t>> sender;
  // Bytes handed to the queue and not yet taken by the driver (frame headers and bytes already
  // inside KCP not counted). Senders of bulk data read it to pace themselves.
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
  std::shared_ptr<KcpWakeup> wakeup;
  // Told by the driver each time it has taken messages, so a sender held on `queued` can sleep
  // until the amount is down to its limit.
  std::shared_ptr<base::DrainWatch> drained;
  // What the stream holds ahead of a new message and the rate the peer acknowledges it at,
  // reported by the driver: bulk data enters only while there is room (base/link_pace.h).
  std::shared_ptr<base::LinkPace> pace;
};

enum class QueueStatus {
  Queued,
  Rejected,    // empty or longer than KCP_MESSAGE_MAX: the peer could never accept it
  DriverGone,  // dropped; `queued` keeps the amount added for it
};

// Hands `message` to the driver without blocking.
QueueStatus queue_datagram(OutboundQueue& queue, std::vector<std::uint8_t> message);

// The driver's stop flag. Raising it also wakes the driver, so an idle driver needs no period
// of its own to notice it. Read and written like an atomic flag by whoever holds a copy.
class KcpStop {
 public:
  explicit KcpStop(std::shared_ptr<KcpWakeup> wakeup = nullptr) : wakeup_(std::move(wakeup)) {}
  void store(bool value) {
    flag_.store(value);
    if (value && wakeup_) wakeup_->signal();
  }
  bool load() const { return flag_.load(); }

  // The driver ends the session itself (the peer's stream cannot be read any more): `cause`
  // says why, for the operator, and the flag is raised as by store(true).
  void end_with(std::string cause) {
    {
      std::lock_guard lock(mutex_);
      if (!cause_) cause_ = std::move(cause);
    }
    store(true);
  }
  // Why the driver ended the session, when it was the driver that ended it.
  std::optional<std::string> cause() const {
    std::lock_guard lock(mutex_);
    return cause_;
  }

 private:
  std::atomic<bool> flag_{false};
  std::shared_ptr<KcpWakeup> wakeup_;
  mutable std::mutex mutex_;
  std::optional<std::string> cause_;
};

// When datagrams from the peer last arrived. Written by the driver, read by the session's
// supervision.
class LastReceive {
 public:
  explicit LastReceive(std::chrono::steady_clock::time_point t) : at_(t) {}
  std::chrono::steady_clock::time_point get() const {
    std::lock_guard lock(mutex_);
    return at_;
  }
  void set(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(mutex_);
    at_ = t;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point at_;
};

// The four addresses of a session path.
struct SessionPathAddrs {
  Endpoint own_public;
  Endpoint own_local;
  Endpoint peer_public;
  Endpoint peer_local;
};

// What the driver takes over from a ready session path (the device connection).
struct KcpConnection {
  std::string key;
  std::string resume_token;
  Endpoint peer_addr;
  SessionPathAddrs addrs;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  UdpSocket socket;
  std::string path_label;  // "PUNCH", "LOCAL-ONLY PUNCH" or "relay"
  bool relayed = false;
  // The relay pumps' stop flag on a relayed path (null otherwise). The driver raises it when it
  // ends, and start_kcp_driver when it fails, so one stop ends the driver and the pumps.
  std::shared_ptr<std::atomic<bool>> relay_stop;
};

// One running session path. Raising `stop` wakes the driver, which then ends.
struct KcpSession {
  OutboundQueue outbound;
  IncomingQueue incoming;  // complete messages, in order; bounded by INCOMING_QUEUE_LIMIT
  std::string key;
  std::string resume_token;
  Endpoint peer_addr;
  SessionPathAddrs addrs;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  std::string path_label;
  std::shared_ptr<KcpStop> stop;
  std::shared_ptr<LastReceive> last_receive;
  bool relayed = false;
};

// Everything the driver thread owns or shares.
struct KcpDriverContext {
  std::shared_ptr<UdpSocket> socket;
  Endpoint peer;
  base::Receiver<std::vector<std::uint8_t>> outgoing;
  IncomingFeed incoming;
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
  std::shared_ptr<base::DrainWatch> drained;  // may be null
  std::shared_ptr<base::LinkPace> pace;       // may be null
  std::shared_ptr<KcpWakeup> wakeup;
  std::shared_ptr<KcpStop> stop;
  std::shared_ptr<LastReceive> last_receive;
  std::shared_ptr<std::atomic<bool>> relay_stop;  // raised when the driver ends; may be null
};

// KCP's clock: milliseconds since the driver started, wrapping at 32 bits.
std::uint32_t kcp_clock_ms(std::chrono::steady_clock::time_point start,
                           std::chrono::steady_clock::time_point now);

// How long the driver may sleep at KCP time `now`: until KCP's next timer while anything is in
// flight or owed (or framed stream bytes wait for room); nullopt when KCP is quiet, and then
// only a datagram, a message or a signal of the wake-up ends the sleep.
std::optional<std::chrono::milliseconds> kcp_driver_wait(const Kcp& kcp, bool stream_pending,
                                                         std::uint32_t now);

// Starts the "kcp-driver" thread for `connection`. On failure nothing keeps running and the
// socket is closed.
std::expected<KcpSession, std::error_code> start_kcp_driver(KcpConnection connection);

// The driver thread's body; returns when stop is set, when the receiver of `incoming` has gone,
// or when the peer's stream is broken (a frame length above KCP_MESSAGE_MAX), which it logs and
// answers by ending the session itself (KcpStop::end_with, with the cause for the operator). While
// `incoming` is full it takes nothing out of KCP, so the peer is held back by KCP's receive window
// instead of the queue growing.
void run_kcp_driver(KcpDriverContext context);

}  // namespace quonvel::transport
