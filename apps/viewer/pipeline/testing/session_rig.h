#pragma once
// Test equipment: one end of a session without sockets. The rig plays the remote side: it seals
// messages with the peer's half of a real session cipher pair into the viewer's incoming queue,
// and opens what the viewer queued for the wire.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/channel.h"
#include "protocol/app_message.h"
#include "protocol/wire.h"
#include "session_crypto/testing/session_pair.h"
#include "transport/incoming_queue.h"
#include "transport/kcp_driver.h"

namespace quonvel::viewer::pipeline::testing {

// An application message as it left the viewer.
struct WireMessage {
  std::uint8_t kind = 0;
  protocol::Bytes payload;
  bool operator==(const WireMessage&) const = default;
};

class SessionRig {
 public:
  SessionRig();

  // The viewer's side of the session.
  std::shared_ptr<session_crypto::SessionCipher> viewer_cipher() const {
    return ciphers_.initiator;
  }
  transport::OutboundQueue queue() const { return queue_; }
  // The incoming queue for the viewer's receive thread (once).
  transport::IncomingQueue take_incoming() { return std::move(incoming_.queue); }

  // The remote side sends [kind][payload], sealed.
  void send(std::uint8_t kind, const protocol::Bytes& payload);
  void send(protocol::AppMessageKind kind, const protocol::Bytes& payload) {
    send(static_cast<std::uint8_t>(kind), payload);
  }
  // A raw frame, not sealed.
  void send_frame(protocol::Bytes frame);
  // Ends the incoming stream as the KCP driver's end does.
  void end_incoming() { incoming_.feed.reset(); }

  // The viewer's queued messages so far, opened by the peer; a frame that does not open is a
  // test failure.
  std::vector<WireMessage> wire();
  // Waits up to `timeout` for the next queued message.
  std::optional<WireMessage> next_wire(std::chrono::milliseconds timeout);

  session_crypto::SessionCipher& peer_cipher() { return *ciphers_.responder; }

 private:
  session_crypto::testing::CipherPair ciphers_;
  transport::IncomingChannel incoming_;
  base::Channel<protocol::Bytes> wire_;
  transport::OutboundQueue queue_;
};

// A video message's payload: the 10-byte header (key byte 4, codec byte 9), then the picture.
protocol::Bytes video_payload(bool key, std::uint8_t codec_byte, const protocol::Bytes& picture);

}  // namespace quonvel::viewer::pipeline::testing
