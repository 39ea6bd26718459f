#pragma once
// The agent's side of copied file sets through the clipboard, on its served folder:
//   "!clip files PATH…"  offers files and folders of the served folder (paths relative to it,
//                        separated by spaces); the viewer's FilesRequest gets the bundle
//   "!clip paste"        asks for the set the viewer offered last (FilesRequest)
//   "!clip cancel"       cancels the transfer that runs, either way (FilesCancel)
//   "!clip files-begin-delay MS"  answers the viewer's FilesRequest MS milliseconds late (a
//                        slow link); 0 answers at once again
//   "!clip refuse-push on|off"  answers a set the viewer pushes with FilesCancel (an agent that
//                        cannot take it), or takes such sets again
//   "!clip ignore-push on|off"  leaves a set the viewer pushes unanswered: no acknowledgement,
//                        no FilesReady, no FilesCancel (an agent that hangs), or takes such
//                        sets again
//   "!clip slow-ack MS"  acknowledges the chunks of a set the viewer sends one every MS
//                        milliseconds (a slow link); FilesReady follows the last
//                        acknowledgement. 0 acknowledges at once again
// A bundle of the viewer's offer, asked for or pushed by a paste, is extracted under
// clipboard/GEN of the served folder and answered with FilesReady. On a relayed session the
// agent keeps its own budget (the one its file service uses): a set beyond it is answered with
// FilesCancel. A send the viewer stops acknowledging for 15 s is cancelled. Log lines ("clip files
// …") give lengths, counts and hashes, never contents.
//
// Owned and driven by the agent's clipboard, on the agent's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "clipfiles/bundle_apply.h"
#include "filexfer/queue_pacing.h"
#include "filexfer/reliable.h"
#include "platform/clipboard_backend.h"
#include "protocol/clip_bundle.h"
#include "protocol/clip_msg.h"
#include "protocol/message_sink.h"
#include "protocol/relay_quota.h"

namespace quonvel::testnet {

// Where the set of generation `gen` is extracted, relative to the served folder.
std::filesystem::path agent_clip_extract_dir(std::uint32_t gen);

class AgentClipFiles {
 public:
  // `note` gets the text after "clip ".
  AgentClipFiles(protocol::AppMessageSink& sink, std::filesystem::path root,
                 std::shared_ptr<protocol::RelayQuota> quota, platform::MemoryClipboard& clipboard,
                 std::function<void(std::string)> note);
  ~AgentClipFiles();  // an unfinished archive is removed
  AgentClipFiles(const AgentClipFiles&) = delete;
  AgentClipFiles& operator=(const AgentClipFiles&) = delete;

  // FilesOffer … FilesReady from the viewer.
  void handle(const protocol::ClipMsg& msg);
  // "!clip files …": offers the paths under generation `gen`.
  void offer(std::string_view paths, std::uint32_t gen);
  void paste();
  void cancel();
  // The test switches above (0: no delay).
  void delay_begin(std::chrono::milliseconds delay) { begin_delay_ = delay; }
  void refuse_pushes(bool refuse) { refuse_pushes_ = refuse; }
  void ignore_pushes(bool ignore) { ignore_pushes_ = ignore; }
  void ack_every(std::chrono::milliseconds interval) { ack_every_ = interval; }
  void pump();
  bool busy() const {
    return outgoing_.has_value() || incoming_.has_value() || delayed_request_.has_value();
  }
  // The incoming set's bytes written so far and its length; none while no set comes in.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> coming_in() const {
    if (!incoming_) return std::nullopt;
    return std::pair{incoming_->written, incoming_->len};
  }
  // Sends pace on the session's queued bytes (none: not paced).
  void pace_on(std::shared_ptr<const std::atomic<std::uint64_t>> queued) {
    queued_ = std::move(queued);
  }

 private:
  struct Offer {
    std::uint32_t gen = 0, count = 0;
    std::uint64_t total = 0, hash = 0;
    protocol::ClipBundlePlan plan;
  };
  struct RemoteOffer {
    std::uint32_t gen = 0, count = 0;
    std::uint64_t total = 0, hash = 0;
  };
  struct Outgoing {
    std::uint32_t gen = 0;
    std::uint64_t len = 0, reserved = 0;
    filexfer::ReliableSender sender;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_progress;  // the last new acknowledgement
    filexfer::QueuePacer pacer;
  };
  struct Incoming {
    std::uint32_t gen = 0;
    std::uint64_t len = 0, written = 0, reserved = 0;
    std::uint64_t hash = protocol::FNV1A_OFFSET_BASIS;  // of the bundle's bytes, in order
    std::filesystem::path archive;
    std::unique_ptr<clipfiles::ArchiveWriter> writer;
    filexfer::ReorderBuffer reorder;
    bool acks_told = false;  // the first acknowledgement's moment went to the log
  };

  void send(protocol::ClipMsg::Body body);
  // Reserves `n` of the relay budget; false (and the refusal noted) when it does not fit.
  bool reserve(std::uint32_t gen, std::uint64_t n, std::uint64_t& reserved);
  void release(std::uint64_t reserved, std::uint64_t used);
  void take_request(std::uint32_t gen);
  void answer_request(std::uint32_t gen);
  void take_begin(const protocol::ClipMsg::FilesBegin& begin);
  void take_chunk(protocol::ClipMsg::FilesChunk chunk);
  // Sends the acknowledgements that are due (all of them without slow-ack) and completes the
  // set once they are out.
  void send_due_acks();
  void finish_incoming();
  void drop_incoming(const std::string& why);
  void drop_outgoing(const std::string& why);

  protocol::AppMessageSink& sink_;
  std::filesystem::path root_;
  std::shared_ptr<protocol::RelayQuota> quota_;
  platform::MemoryClipboard& clipboard_;
  std::function<void(std::string)> note_;
  std::optional<Offer> offered_;
  std::optional<RemoteOffer> remote_;
  std::uint32_t asked_gen_ = 0;  // the viewer's set "!clip paste" asked for
  std::uint64_t asked_reserved_ = 0;
  std::optional<Outgoing> outgoing_;
  std::optional<Incoming> incoming_;
  std::shared_ptr<const std::atomic<std::uint64_t>> queued_;
  std::chrono::milliseconds begin_delay_{0};
  bool refuse_pushes_ = false;
  bool ignore_pushes_ = false;
  std::chrono::milliseconds ack_every_{0};
  // The chunks of the incoming set not yet acknowledged (slow-ack), in arrival order, and when
  // the next acknowledgement may go.
  std::deque<std::uint32_t> pending_acks_;
  std::chrono::steady_clock::time_point next_ack_at_;
  struct DelayedRequest {
    std::uint32_t gen = 0;
    std::chrono::steady_clock::time_point due;
  };
  std::optional<DelayedRequest> delayed_request_;
};

}  // namespace quonvel::testnet
