#pragma once
// The session's real message sink: wraps each application message, seals it with the
// session cipher and queues it for the KCP driver. A message that cannot be sealed, or whose
// driver has gone, is dropped without a report: the senders of these messages never hear back.
// Safe to use from any sending thread; give each thread its own copy.

#include <memory>

#include "protocol/message_sink.h"
#include "transport/kcp_driver.h"

namespace quonvel::session_crypto {
class SessionCipher;
}

namespace quonvel::transport {

class SealingSink final : public protocol::AppMessageSink {
 public:
  SealingSink(OutboundQueue queue, std::shared_ptr<session_crypto::SessionCipher> cipher)
      : queue_(std::move(queue)), cipher_(std::move(cipher)) {}

  void send(protocol::AppMessageKind kind, protocol::ByteView payload) override;

 private:
  OutboundQueue queue_;
  std::shared_ptr<session_crypto::SessionCipher> cipher_;
};

}  // namespace quonvel::transport
