/*
 * Runs one viewer session's sending loops. Chat texts and ready-made messages get a kind byte, are
 * sealed with the session cipher and are queued as datagrams. File commands and file replies are
 * moved into the file client's channel instead. Each loop blocks on its receiver and returns once
 * that receiver yields nothing.
 */
#include "viewer/pipeline/senders.h"

#include "base/utf8.h"
#include "protocol/app_message.h"
#include "protocol/chat_msg.h"
#include "session_crypto/session_cipher.h"

namespace quonvel::viewer::pipeline {

bool send_app_message(session_crypto::SessionCipher& cipher, transport::OutboundQueue& queue,
                      std::uint8_t kind, protocol::ByteView payload) {
  protocol::Bytes message = protocol::wrap_app_message(kind, payload);
  // Wrapping comes before sealing, so the kind byte is encrypted with the payload.
  auto sealed = session_crypto::seal_batch(cipher, message);
  if (!sealed) return false;
  // Success means only a Queued status; any other status returns false.
  return transport::queue_datagram(queue, std::move(*sealed)) == transport::QueueStatus::Queued;
}

std::string_view cut_chat_text(std::string_view text) {
  // Down from byte 1200, the first byte that does not continue a character starts the cut.
  return base::utf8_prefix(text, kChatTextMax);
}

void run_chat_sender(base::Receiver<std::string> texts, transport::OutboundQueue queue,
                     std::shared_ptr<session_crypto::SessionCipher> cipher) {
  std::uint32_t chat_counter = 0;
  while (auto text = texts.recv()) {
    // The counter goes up before encoding, so the first text gets id 1.
    ++chat_counter;
    protocol::ChatMsg msg{protocol::ChatMsg::Text{chat_counter, std::string(cut_chat_text(*text))}};
    (void)send_app_message(*cipher, queue,
                           static_cast<std::uint8_t>(protocol::AppMessageKind::Chat),
                           protocol::encode_chat_msg(msg));
  }
}

void run_send_pump(base::Receiver<AppMessage> messages, transport::OutboundQueue queue,
                   std::shared_ptr<session_crypto::SessionCipher> cipher) {
  while (auto m = messages.recv()) (void)send_app_message(*cipher, queue, m->kind, m->payload);
}

void forward_file_commands(base::Receiver<filexfer::FileCmd> commands,
                           base::Sender<filexfer::FileClientInput> client) {
  while (auto cmd = commands.recv()) {
    // A refused send means the file client's channel is gone, so the forwarder stops and drops its
    // receiver.
    if (!client.send(filexfer::FileClientInput{std::move(*cmd)})) return;
  }
}

void forward_file_replies(base::Receiver<protocol::FileMsg> replies,
                          base::Sender<filexfer::FileClientInput> client) {
  while (auto msg = replies.recv()) {
    if (!client.send(
            filexfer::FileClientInput{filexfer::FileClientInput::Incoming{std::move(*msg)}})) {
      return;
    }
  }
}

}  // namespace quonvel::viewer::pipeline
