#pragma once
// Where encoded application messages go. The session's real sink wraps, seals and queues them
// for the KCP driver; tests use a sink that records the plain payloads.

#include "protocol/app_message.h"

namespace quonvel::protocol {

class AppMessageSink {
 public:
  virtual ~AppMessageSink() = default;
  // Sends one application message. Failures (a sealing error, a closed queue) are the sink's
  // to swallow: senders of these messages never hear back.
  virtual void send(AppMessageKind kind, ByteView payload) = 0;
};

}  // namespace quonvel::protocol
