/*
 * Builds each outgoing message in three steps: wrap it with its kind, seal it, then queue it,
 * ignoring the queue's result.
 */
#include "transport/session_sink.h"

#include "session_crypto/session_cipher.h"

namespace quonvel::transport {

void SealingSink::send(protocol::AppMessageKind kind, protocol::ByteView payload) {
  protocol::Bytes message = protocol::wrap_app_message(kind, payload);
  auto sealed = session_crypto::seal_batch(*cipher_, message);
  if (!sealed) return;
  (void)queue_datagram(queue_, std::move(*sealed));
}

}  // namespace quonvel::transport
