#pragma once
// The hand-over of compressed video from a session's receive thread to the recorder thread.
// The receive thread offers frames without ever waiting; a shared byte budget caps what waits
// in the recorder's channel, and a dropped frame is flagged on the next one that gets through,
// so the recorder knows to wait for a key frame.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "base/channel.h"

namespace quonvel::recorder {

// Messages the recorder channel holds at most.
inline constexpr std::size_t RECORDER_CHANNEL_CAPACITY = 2048;
// Frame bytes that may be on their way to the recorder at once (64 MiB).
inline constexpr std::uint64_t RECORDER_INFLIGHT_LIMIT = 0x4000000;

struct RecorderMsg {
  // One access unit (Annex B) as the receive thread took it from the wire.
  struct Frame {
    std::vector<std::uint8_t> data;
    std::chrono::steady_clock::time_point arrival;
    bool key = false;
    bool h264 = false;
    // At least one frame was dropped since the last frame that reached the channel.
    bool dropped_before = false;
  };
  // The stream's parameter-set message (Annex B SPS and PPS).
  struct ParamSets {
    std::vector<std::uint8_t> bytes;
  };
  // Ends the recording; control_end is when remote control ended, when it has.
  struct Stop {
    std::optional<std::chrono::system_clock::time_point> control_end;
  };
  using Variant = std::variant<Frame, ParamSets, Stop>;

  Variant value;
};

// The receive thread's end of a running recording.
struct RecorderSink {
  base::Sender<RecorderMsg> sender;
  // Frame bytes sent and not yet taken by the recorder; the recorder subtracts as it receives.
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_bytes;
  // A frame was dropped; the next delivered frame carries dropped_before.
  std::shared_ptr<std::atomic<bool>> dropped;
};

// The session's slot for the sink: empty while no recording runs. The App fills and empties
// it; the receive thread offers under the lock (the offer never waits).
struct RecorderSinkSlot {
  std::mutex mutex;
  std::optional<RecorderSink> sink;
};

// What an offer of a frame did.
enum class FrameOffer { Sent, OverBudget, ChannelFull, Closed, NoSink };

// Offers one frame to the slot's sink, without waiting: over budget the frame is discarded and
// `dropped` set; otherwise `dropped` is taken into the frame's dropped_before, the length
// counted, and the frame offered; a failed offer takes the length back and leaves `dropped`
// set when the channel was full or a drop was already pending.
FrameOffer offer_recorder_frame(RecorderSinkSlot& slot, RecorderMsg::Frame frame);

// Offers parameter sets without waiting and outside the budget; a failure is ignored.
void offer_recorder_param_sets(RecorderSinkSlot& slot, const std::vector<std::uint8_t>& bytes);

}  // namespace quonvel::recorder
