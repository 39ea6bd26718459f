#pragma once
// Starting one session's worker threads, and the handle the App keeps while the session runs.
//
// start_session_pipeline spawns nine detached threads (file command forwarder, file reply
// forwarder, file client, clipboard, audio, receive, input/control, chat sender, send pump).
// Nothing here has a stop call: each thread ends when its input channel is disconnected, so
// dropping the handle (and every copy of its senders) together with the end of the KCP driver
// ends the whole pipeline. Every thread blocks only on its own channel; the App talks to them
// through the handle's senders, atomics and Locked cells without blocking.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "clipfiles/clip_shared.h"
#include "codec/audio_output.h"
#include "codec/video_decoder.h"
#include "filexfer/file_cmd.h"
#include "platform/clipboard_backend.h"
#include "protocol/clip_msg.h"
#include "protocol/file_msg.h"
#include "protocol/input_msg.h"
#include "protocol/relay_quota.h"
#include "protocol/wire.h"
#include "recorder/recorder_sink.h"
#include "transport/incoming_queue.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/locked.h"
#include "viewer/pipeline/view_state.h"

namespace quonvel::session_crypto {
class SessionCipher;
}

namespace quonvel::viewer::pipeline {

// What the caller decides about a session; read once while starting.
struct PipelineParams {
  std::string hello_name;    // first text of the Hello announcement
  std::string hello_detail;  // second text of the Hello announcement
  std::uint32_t width = 0;   // size hint for every video decoder
  std::uint32_t height = 0;
  std::uint32_t fps = 0;          // frame rate written into every decoder's input type
  std::uint32_t hello_value = 0;  // number carried in the Hello announcement
  bool av1_off = false;           // initial value of the handle's av1_off
  bool relayed = false;           // the session runs over the relay (seeds the relay quota)
  // The process's clipboard (the App opens it once); none gives the thread an empty one.
  std::shared_ptr<platform::ClipboardBackend> clipboard;
  // When the session's path last brought anything (the KCP driver's); none: not known.
  std::shared_ptr<const transport::LastReceive> last_receive;
};

// A ready-made application message for the send pump: kind byte and payload.
struct AppMessage {
  std::uint8_t kind = 0;
  protocol::Bytes payload;
  bool operator==(const AppMessage&) const = default;
};

// A pending privacy-curtain request: pending while `notice` is present.
struct CurtainRequest {
  std::uint8_t enabled = 0;
  std::optional<std::string> notice;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// When the input events sent so far have left the input/control thread: handed to the session's
// outbound queue, in their order. The sender takes a mark after its events and wakes the thread;
// the thread passes every mark taken before it last emptied its channel.
class InputFlush {
 public:
  // A new mark: every event sent before this call is queued once the thread has passed it.
  std::uint64_t mark() { return marked_.fetch_add(1) + 1; }
  // Whether the thread has passed `mark` by `until` (steady time).
  bool wait(std::uint64_t mark, SteadyTime until);

  // The thread: the last mark taken, read before it empties its channel; then that mark passed.
  std::uint64_t marked() const { return marked_.load(); }
  void passed(std::uint64_t mark);

 private:
  std::atomic<std::uint64_t> marked_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t passed_ = 0;  // under mutex_
};

// What start_session_pipeline returns; the App keeps it while the session screen shows.
// Counters hold 0 and tri-states -1 when nothing is pending; the input/control thread takes each
// request with an atomic exchange, so a stored value is sent at most once.
struct SessionHandle {
  base::Sender<protocol::InputEvent> input_tx;
  base::Sender<std::string> chat_tx;
  base::Sender<AppMessage> message_tx;
  std::shared_ptr<Locked<std::vector<std::string>>> chat_inbox;
  base::Sender<filexfer::FileCmd> file_cmd_tx;
  // A second sender of the file reply channel: keeps it open while the handle lives.
  base::Sender<protocol::FileMsg> file_msg_tx;
  std::shared_ptr<filexfer::FileTransferState> file_state;
  std::shared_ptr<std::atomic<std::uint32_t>> bitrate_request;
  std::shared_ptr<std::atomic<std::uint32_t>> fps_request;
  std::shared_ptr<std::atomic<bool>> sas_request;
  std::shared_ptr<std::atomic<bool>> end_request;
  std::shared_ptr<std::atomic<bool>> clip_sharing_active;
  std::shared_ptr<clipfiles::ClipShared> clip_shared;
  std::shared_ptr<std::atomic<std::int32_t>> monitor_request;
  std::shared_ptr<std::atomic<std::uint32_t>> thumbnail_request;
  std::shared_ptr<std::atomic<std::int8_t>> audio_request;
  std::shared_ptr<std::atomic<std::int8_t>> gaming_request;
  std::shared_ptr<Locked<CurtainRequest>> curtain_request;
  // When the receive thread last took an incoming frame (the start time until then).
  std::shared_ptr<Locked<SteadyTime>> frame_received_at;
  std::shared_ptr<recorder::RecorderSinkSlot> recorder_sink;
  std::shared_ptr<Locked<std::optional<protocol::Bytes>>> param_sets;
  std::shared_ptr<std::atomic<bool>> keyframe_request;
  std::shared_ptr<std::atomic<bool>> av1_off;
  std::shared_ptr<InputFlush> input_flush;
  // Another sender of the same channel that goes with the handle; the receive thread reaches it
  // only through a weak pointer, so it wakes the input thread without keeping it running.
  std::shared_ptr<const base::Sender<protocol::InputEvent>> input_wake_tx;
};

// What the file client thread is given.
struct FileClientArgs {
  base::Receiver<filexfer::FileClientInput> input;
  transport::OutboundQueue queue;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  std::shared_ptr<filexfer::FileTransferState> state;
  std::shared_ptr<protocol::RelayQuota> quota;
};

// What the clipboard thread is given.
struct ClipboardArgs {
  base::Receiver<protocol::ClipMsg> input;
  transport::OutboundQueue queue;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  std::shared_ptr<std::atomic<bool>> clip_sharing_active;
  std::shared_ptr<clipfiles::ClipShared> clip_shared;
  std::shared_ptr<protocol::RelayQuota> quota;
  std::shared_ptr<platform::ClipboardBackend> backend;
  std::shared_ptr<const transport::LastReceive> last_receive;  // may be null
};

using DecoderFactory =
    std::function<std::expected<std::unique_ptr<codec::VideoDecoder>, codec::DecoderError>(
        std::uint32_t width, std::uint32_t height, std::uint32_t fps, codec::VideoCodec codec)>;

// The pieces a session's threads run on. The defaults are the real ones; tests swap them.
struct PipelineDeps {
  DecoderFactory create_decoder = codec::create_video_decoder;
  // How many AV1 decoders the machine has (asked once by the input/control thread).
  std::function<int()> count_av1_decoders = codec::count_av1_transforms;
  codec::AudioOutputOpener open_audio = codec::open_sdl_audio_output;
  // Thread bodies of the file client and the clipboard thread.
  std::function<void(FileClientArgs)> file_client = run_file_client_thread;
  std::function<void(ClipboardArgs)> clipboard = run_clipboard_thread;
  // The clock of the receive and input/control threads (frame times, the input wait and the
  // keep-alives).
  const base::Clock* clock = &base::system_clock();
  // Wakes the window's loop when the view state changed (called by the receive thread).
  std::function<void()> wake_ui;

  // The real bodies: the file client and the clipboard thread, each sending through a
  // SealingSink made from the session's queue and cipher (the clipboard on the system clock).
  static void run_file_client_thread(FileClientArgs args);
  static void run_clipboard_thread(ClipboardArgs args);
  // Bodies that only empty their channel until it disconnects.
  static void drain_file_client_input(FileClientArgs args);
  static void drain_clipboard_input(ClipboardArgs args);
};

// Starts the session's nine threads on the session path's queue, incoming messages and cipher;
// the receive thread writes into `view`.
SessionHandle start_session_pipeline(PipelineParams params, transport::OutboundQueue queue,
                                     transport::IncomingQueue incoming,
                                     std::shared_ptr<session_crypto::SessionCipher> cipher,
                                     std::shared_ptr<SharedViewState> view, PipelineDeps deps = {});

}  // namespace quonvel::viewer::pipeline
