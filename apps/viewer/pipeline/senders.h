#pragma once
// The session's small sending threads and the one sending step they share.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "filexfer/file_cmd.h"
#include "protocol/chat_msg.h"
#include "protocol/file_msg.h"
#include "protocol/wire.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::viewer::pipeline {

// Longest chat text sent, in bytes.
inline constexpr std::size_t kChatTextMax = protocol::kChatTextMax;

// Wraps [kind][payload], seals it and queues it; a message that cannot be sealed is dropped
// without a report. Returns whether it was queued.
bool send_app_message(session_crypto::SessionCipher& cipher, transport::OutboundQueue& queue,
                      std::uint8_t kind, protocol::ByteView payload);

// `text` cut to at most kChatTextMax bytes, ending on a character boundary.
std::string_view cut_chat_text(std::string_view text);

// Sends each chat text as ChatMsg::Text with ids 1, 2, ... (an id is used up even when its
// message could not be sealed). Returns when the chat channel disconnects.
void run_chat_sender(base::Receiver<std::string> texts, transport::OutboundQueue queue,
                     std::shared_ptr<session_crypto::SessionCipher> cipher);

// Sends each ready-made message unchanged. Returns when the message channel disconnects.
void run_send_pump(base::Receiver<AppMessage> messages, transport::OutboundQueue queue,
                   std::shared_ptr<session_crypto::SessionCipher> cipher);

// Moves each file-manager command into the file client's channel. Returns when either side is
// disconnected.
void forward_file_commands(base::Receiver<filexfer::FileCmd> commands,
                           base::Sender<filexfer::FileClientInput> client);

// Moves each received file message into the file client's channel as Incoming. Returns when
// either side is disconnected.
void forward_file_replies(base::Receiver<protocol::FileMsg> replies,
                          base::Sender<filexfer::FileClientInput> client);

}  // namespace quonvel::viewer::pipeline
