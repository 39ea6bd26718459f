/*
 * Starts one viewer session: it builds the channels and shared cells, spawns the session's
 * detached, named threads, and returns a SessionHandle holding the App's senders and cells. Each
 * thread gets its arguments moved into it through spawn or spawn_call, and the outbound queue and
 * cipher are copied into each thread that sends, the send pump taking the last ones. The receive
 * thread feeds file replies, clipboard and audio, while the App feeds input, chat, file commands
 * and messages. Which side keeps which sender decides when each thread's input channel closes.
 */
#include <functional>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/thread.h"
#include "clip_sync/clip_sync.h"
#include "codec/audio_playback.h"
#include "file_client/file_client.h"
#include "transport/session_sink.h"
#include "viewer/pipeline/input_control.h"
#include "viewer/pipeline/receive_thread.h"
#include "viewer/pipeline/senders.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::viewer::pipeline {

namespace {

// Heap-allocated atomic so the handle and the threads read and write the same cell.
template <typename T>
std::shared_ptr<std::atomic<T>> atomic_cell(T value) {
  return std::make_shared<std::atomic<T>>(value);
}

// std::function needs a copyable callable; the threads' arguments are move-only.
template <typename Args, typename Body>
void spawn(const char* name, Body body, Args args) {
  // The arguments are parked behind a shared pointer so the lambda stays copyable; the thread
  // moves them out and drops the now empty holder before running the body.
  auto shared = std::make_shared<Args>(std::move(args));
  base::spawn_detached(name, [body = std::move(body), shared]() mutable {
    Args taken = std::move(*shared);
    shared.reset();
    body(std::move(taken));
  });
}

// Starts `fn(args...)` on a thread called `name`, the arguments moved into it.
template <typename Fn, typename... Args>
void spawn_call(const char* name, Fn fn, Args... args) {
  // Packs the arguments into one tuple so spawn carries a single move-only value; std::apply
  // unpacks it into fn's parameters.
  spawn(
      name, [fn](std::tuple<Args...> a) { std::apply(fn, std::move(a)); },
      std::tuple<Args...>(std::move(args)...));
}

}  // namespace

// The three members are copied out first because args.queue is then moved into the SealingSink.
void PipelineDeps::run_file_client_thread(FileClientArgs args) {
  auto queued = args.queue.queued;
  auto drained = args.queue.drained;
  auto pace = args.queue.pace;
  file_client::file_client_thread_main(
      std::move(args.input),
      filexfer::FileSendContext{
          std::make_shared<transport::SealingSink>(std::move(args.queue), std::move(args.cipher)),
          std::move(queued), std::move(drained), std::move(pace)},
      std::move(args.state), std::move(args.quota));
}

// With no clipboard backend from the App, a NullClipboard stands in, so the sync loop always has
// one.
void PipelineDeps::run_clipboard_thread(ClipboardArgs args) {
  auto queued = args.queue.queued;
  auto pace = args.queue.pace;
  transport::SealingSink sink(std::move(args.queue), std::move(args.cipher));
  std::shared_ptr<platform::ClipboardBackend> backend = std::move(args.backend);
  if (!backend) backend = std::make_shared<platform::NullClipboard>();
  // A file transfer waits while the path brings nothing (the remote side cannot answer then).
  clip_sync::LinkHeard link_heard;
  // Only set when a last-receive cell exists; otherwise link_heard stays empty. The lambda holds
  // its own pointer to the cell, so the cell outlives args.
  if (args.last_receive) link_heard = [last = args.last_receive] { return last->get(); };
  clip_sync::run_clipboard_sync(args.input, sink, *args.clip_sharing_active, *args.clip_shared,
                                *args.quota, *backend, base::system_clock(), std::move(queued),
                                std::move(pace), std::move(link_heard));
}

// Reads and discards input until recv reports the channel closed, without sending anything.
void PipelineDeps::drain_file_client_input(FileClientArgs args) {
  while (args.input.recv()) {
  }
}

// Same as the file client drain: empties the clipboard input until its channel closes.
void PipelineDeps::drain_clipboard_input(ClipboardArgs args) {
  while (args.input.recv()) {
  }
}

// Order matters: a channel's receiving thread is spawned with its receiver before the senders it
// waits on are handed out, and locals holding extra senders are dropped so channels can close.
SessionHandle start_session_pipeline(PipelineParams params, transport::OutboundQueue queue,
                                     transport::IncomingQueue incoming,
                                     std::shared_ptr<session_crypto::SessionCipher> cipher,
                                     std::shared_ptr<SharedViewState> view, PipelineDeps deps) {
  SessionHandle h;

  // 1. The App's input and chat channels, the inbox, the relay quota and the file channels.
  auto input = base::make_channel<protocol::InputEvent>();
  auto chat = base::make_channel<std::string>();
  h.input_tx = std::move(input.sender);
  // A shared copy of the input sender; the receive thread only gets a weak pointer to it, so it
  // never keeps the input channel open on its own.
  h.input_wake_tx = std::make_shared<const base::Sender<protocol::InputEvent>>(h.input_tx);
  h.chat_tx = std::move(chat.sender);
  h.chat_inbox = std::make_shared<Locked<std::vector<std::string>>>();
  // One relay quota shared by the file client and the clipboard thread.
  auto quota = std::make_shared<protocol::RelayQuota>(params.relayed);
  h.file_state = std::make_shared<filexfer::FileTransferState>();
  auto file_cmd = base::make_channel<filexfer::FileCmd>();
  auto file_msg = base::make_channel<protocol::FileMsg>();
  auto file_client = base::make_channel<filexfer::FileClientInput>();
  h.file_cmd_tx = std::move(file_cmd.sender);
  // Copied rather than moved: the handle keeps one file reply sender and the receive thread gets
  // the other, so the reply forwarder ends only when both are dropped.
  h.file_msg_tx = file_msg.sender;

  // 2-3. The two forwarders into the file client's channel.
  spawn_call("file-cmd-fwd", forward_file_commands, std::move(file_cmd.receiver),
             file_client.sender);
  // Both forwarders write into the file client's channel through their own copies of its sender.
  spawn_call("file-reply-fwd", forward_file_replies, std::move(file_msg.receiver),
             file_client.sender);
  // Dropping this local sender leaves the forwarders as the only writers, so the file client's
  // input closes once both of them end.
  file_client.sender.reset();

  // 4. The file client.
  spawn("file-client", deps.file_client,
        FileClientArgs{std::move(file_client.receiver), queue, cipher, h.file_state, quota});

  // 5. Clipboard cells and the clipboard thread.
  h.clip_sharing_active = atomic_cell(false);
  h.clip_shared = std::make_shared<clipfiles::ClipShared>();
  // Lets the clipboard's shared state wake the App's UI.
  h.clip_shared->set_app_wake(deps.wake_ui);
  auto clip = base::make_channel<protocol::ClipMsg>();
  spawn("clipboard", deps.clipboard,
        ClipboardArgs{std::move(clip.receiver), queue, cipher, h.clip_sharing_active, h.clip_shared,
                      quota, std::move(params.clipboard), params.last_receive});

  // 6. Sound.
  auto audio = base::make_channel<protocol::Bytes>();
  // std::cref makes the tuple hold a reference to the system clock, not a copy.
  spawn_call("audio", codec::run_audio_playback, std::move(audio.receiver), deps.open_audio,
             std::cref(base::system_clock()));

  // 7. The cells the receive and input/control threads share with the App.
  h.keyframe_request = atomic_cell(false);
  h.recorder_sink = std::make_shared<recorder::RecorderSinkSlot>();
  h.param_sets = std::make_shared<Locked<std::optional<protocol::Bytes>>>();
  h.av1_off = atomic_cell(params.av1_off);
  h.bitrate_request = atomic_cell<std::uint32_t>(0);
  h.fps_request = atomic_cell<std::uint32_t>(0);
  h.sas_request = atomic_cell(false);
  h.end_request = atomic_cell(false);
  h.monitor_request = atomic_cell<std::int32_t>(-1);
  h.thumbnail_request = atomic_cell<std::uint32_t>(0);
  h.audio_request = atomic_cell<std::int8_t>(-1);
  h.gaming_request = atomic_cell<std::int8_t>(-1);
  h.curtain_request = std::make_shared<Locked<CurtainRequest>>();
  h.input_flush = std::make_shared<InputFlush>();
  // Until the first frame arrives, this holds the session's start time on the injected clock.
  h.frame_received_at = std::make_shared<Locked<SteadyTime>>(deps.clock->steady_now());

  // 8. The receive thread.
  spawn("session-recv", run_receive_thread,
        ReceiveContext{.queue = queue,
                       .incoming = std::move(incoming),
                       .file_tx = std::move(file_msg.sender),
                       .clip_tx = std::move(clip.sender),
                       .audio_tx = std::move(audio.sender),
                       .cipher = cipher,
                       .frame_received_at = h.frame_received_at,
                       .view = std::move(view),
                       .chat_inbox = h.chat_inbox,
                       .recorder_sink = h.recorder_sink,
                       .param_sets = h.param_sets,
                       .keyframe_request = h.keyframe_request,
                       .wake_input =
                           [input = std::weak_ptr(h.input_wake_tx)] {
                             // Once the handle has dropped the last shared input sender, the lock
                             // fails and the wake is skipped rather than keeping input alive.
                             if (auto tx = input.lock())
                               (void)tx->send(protocol::InputEvent::wake());
                           },
                       .width = params.width,
                       .height = params.height,
                       .fps = params.fps,
                       .create_decoder = deps.create_decoder,
                       .clock = deps.clock,
                       .wake_ui = deps.wake_ui});

  // 9. The input/control thread.
  spawn("input-control", run_input_control_thread,
        InputControlContext{.queue = queue,
                            .cipher = cipher,
                            .input = std::move(input.receiver),
                            .hello_name = std::move(params.hello_name),
                            .hello_detail = std::move(params.hello_detail),
                            .hello_value = params.hello_value,
                            .cells = RequestCells{.av1_off = h.av1_off,
                                                  .keyframe_request = h.keyframe_request,
                                                  .bitrate_request = h.bitrate_request,
                                                  .fps_request = h.fps_request,
                                                  .sas_request = h.sas_request,
                                                  .end_request = h.end_request,
                                                  .monitor_request = h.monitor_request,
                                                  .thumbnail_request = h.thumbnail_request,
                                                  .audio_request = h.audio_request,
                                                  .gaming_request = h.gaming_request,
                                                  .curtain_request = h.curtain_request,
                                                  .input_flush = h.input_flush},
                            .count_av1_decoders = deps.count_av1_decoders,
                            .clock = deps.clock});

  // 10. The chat sender.
  spawn_call("chat-sender", run_chat_sender, std::move(chat.receiver), queue, cipher);

  // 11. The send pump.
  auto messages = base::make_channel<AppMessage>();
  // The queue and cipher are moved here because nothing after this uses them.
  h.message_tx = std::move(messages.sender);
  spawn_call("send-pump", run_send_pump, std::move(messages.receiver), std::move(queue),
             std::move(cipher));

  // 12. Everything the starting function still held goes with its locals.
  return h;
}

}  // namespace quonvel::viewer::pipeline
