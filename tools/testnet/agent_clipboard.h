#pragma once
// The agent's side of the clipboard exchange for texts and images, on a MemoryClipboard:
// stores what the viewer sends, requests every image the viewer offers, answers the viewer's
// requests for its own offers in acknowledged chunks, and offers content of its own when the
// operator's chat asks for it:
//   "!clip text …"      the rest of the line becomes the agent's clipboard text, sent at once
//   "!clip image WxH"   a test pattern of that size, offered as an image
//   "!clip files …", "!clip paste", "!clip cancel", "!clip files-begin-delay MS",
//   "!clip refuse-push on|off": copied file sets (agent_clip_files.h), once serve_files() gave
//                       it a folder
// Log lines start "agent {}: clip" and give lengths and hashes, never clipboard text.
//
// Owned and driven by one agent's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "filexfer/queue_pacing.h"
#include "filexfer/reliable.h"
#include "platform/clipboard_backend.h"
#include "protocol/clip_msg.h"
#include "protocol/message_sink.h"
#include "protocol/relay_quota.h"
#include "testnet/agent_clip_files.h"

namespace quonvel::testnet {

// The test pattern "!clip image" offers: every byte a function of its position and the size.
platform::ClipImage agent_clip_pattern(std::uint32_t width, std::uint32_t height);

class AgentClipboard {
 public:
  using LogFn = std::function<void(std::string_view)>;
  // `log` defaults to the service's log.
  AgentClipboard(protocol::AppMessageSink& sink, std::string device_id, LogFn log = {});

  // Copied file sets come from and go to `root`; `quota` is the agent's relay budget.
  void serve_files(std::filesystem::path root, std::shared_ptr<protocol::RelayQuota> quota);

  // Image and file sends pace on the session's queued bytes, as the viewer's do (none: not
  // paced).
  void pace_on(std::shared_ptr<const std::atomic<std::uint64_t>> queued) {
    queued_ = std::move(queued);
    if (files_) files_->pace_on(queued_);
  }

  // A clipboard message from the viewer.
  void handle(const protocol::ClipMsg& msg);
  // A chat line from the viewer; true when it was a clipboard command.
  bool command(std::string_view chat_text);
  // Sends and resends image chunks; call often (every few milliseconds while busy).
  void pump();
  bool busy() const {
    return outgoing_.has_value() || incoming_.has_value() || (files_ && files_->busy());
  }

  // The bytes of the file set the viewer is pushing that are in so far, and its length; none
  // while no set comes in.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> files_coming_in() const {
    return files_ ? files_->coming_in() : std::nullopt;
  }

  platform::MemoryClipboard& clipboard() { return clipboard_; }

 private:
  struct Outgoing {
    std::uint32_t gen = 0;
    filexfer::ReliableSender sender;
    std::chrono::steady_clock::time_point started;
    filexfer::QueuePacer pacer;
  };
  struct Incoming {
    std::uint32_t gen = 0, width = 0, height = 0;
    protocol::Bytes pixels;
    filexfer::ReorderBuffer reorder;
  };

  void send(protocol::ClipMsg::Body body);
  void note(std::string text);
  void offer_image(platform::ClipImage image);
  void start_image_send(std::uint32_t gen);
  void take_chunk(const protocol::ClipMsg::ImageChunk& chunk);

  protocol::AppMessageSink& sink_;
  std::string device_id_;
  LogFn log_;
  platform::MemoryClipboard clipboard_;
  std::uint32_t next_gen_ = 0;
  std::optional<std::pair<std::uint32_t, platform::ClipImage>> offered_;
  std::optional<Outgoing> outgoing_;
  std::optional<Incoming> incoming_;
  std::unique_ptr<AgentClipFiles> files_;
  std::shared_ptr<const std::atomic<std::uint64_t>> queued_;
};

}  // namespace quonvel::testnet
