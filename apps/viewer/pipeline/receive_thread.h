#pragma once
// The session's receive thread: takes each complete message from the KCP driver, opens it with
// the session cipher and dispatches it by kind: video to the decoder (and the recorder), control
// messages into the view state, chat into the inbox (acknowledged at once), file and clipboard
// messages to their threads, sound to the audio thread. The only thread that writes the view
// state, the chat inbox, the latest parameter sets and frame_received_at.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "protocol/clip_msg.h"
#include "protocol/file_msg.h"
#include "protocol/wire.h"
#include "recorder/recorder_sink.h"
#include "transport/incoming_queue.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"
#include "viewer/pipeline/view_state.h"

namespace quonvel::viewer::pipeline {

// Largest thumbnail image kept; larger ones are dropped.
inline constexpr std::size_t kThumbnailMaxBytes = 1024 * 1024;
// Monitors whose thumbnails are kept at once; thumbnails of further monitors are dropped.
inline constexpr std::size_t kThumbnailMonitorsMax = 16;
// Pulls per accepted video message before giving up on a picture.
inline constexpr int kMaxPulls = 8;

struct ReceiveContext {
  transport::OutboundQueue queue;  // for the chat acknowledgement
  transport::IncomingQueue incoming;
  base::Sender<protocol::FileMsg> file_tx;
  base::Sender<protocol::ClipMsg> clip_tx;
  base::Sender<protocol::Bytes> audio_tx;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  std::shared_ptr<Locked<SteadyTime>> frame_received_at;
  std::shared_ptr<SharedViewState> view;
  std::shared_ptr<Locked<std::vector<std::string>>> chat_inbox;
  std::shared_ptr<recorder::RecorderSinkSlot> recorder_sink;
  std::shared_ptr<Locked<std::optional<protocol::Bytes>>> param_sets;
  std::shared_ptr<std::atomic<bool>> keyframe_request;
  // Wakes the input/control thread, which sends a stored key-frame request at once (may be
  // empty).
  std::function<void()> wake_input;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  DecoderFactory create_decoder;
  const base::Clock* clock = &base::system_clock();
  // Called after a message moved the view state's change counter, so the window's loop, which
  // sleeps while nothing changes, draws it (may be empty).
  std::function<void()> wake_ui;
};

// Runs until the incoming queue disconnects, then releases the decoder and drops its senders.
void run_receive_thread(ReceiveContext ctx);

}  // namespace quonvel::viewer::pipeline
