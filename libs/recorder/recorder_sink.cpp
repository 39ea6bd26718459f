/*
 * Hands frames from the receive thread into the recorder channel under the slot's mutex, counting
 * frame bytes against the shared in-flight budget and moving the shared dropped flag into each
 * frame that is sent. Parameter sets go through the same sender outside the budget.
 */
#include "recorder/recorder_sink.h"

namespace quonvel::recorder {

FrameOffer offer_recorder_frame(RecorderSinkSlot& slot, RecorderMsg::Frame frame) {
  std::lock_guard lock(slot.mutex);
  if (!slot.sink) return FrameOffer::NoSink;
  RecorderSink& sink = *slot.sink;
  const std::uint64_t length = frame.data.size();
  // The test uses >, so a frame that brings the count exactly to the limit still fits.
  if (sink.in_flight_bytes->load() + length > RECORDER_INFLIGHT_LIMIT) {
    sink.dropped->store(true);
    return FrameOffer::OverBudget;
  }
  // The pending drop is cleared here and carried by this frame, so the recorder learns of it from
  // the frame itself.
  const bool dropped_before = sink.dropped->exchange(false);
  sink.in_flight_bytes->fetch_add(length);
  frame.dropped_before = dropped_before;
  switch (sink.sender.try_send(RecorderMsg{std::move(frame)})) {
    case base::SendStatus::Ok:
      return FrameOffer::Sent;
    case base::SendStatus::Full:
      // The frame is lost, so its bytes go back and the next delivered frame will report the drop.
      sink.in_flight_bytes->fetch_sub(length);
      sink.dropped->store(true);
      return FrameOffer::ChannelFull;
    case base::SendStatus::Closed:
      break;
  }
  sink.in_flight_bytes->fetch_sub(length);
  // A closed channel restores the flag as it was: a pending drop survives, but this frame does not
  // add a new one.
  sink.dropped->store(dropped_before);
  return FrameOffer::Closed;
}

void offer_recorder_param_sets(RecorderSinkSlot& slot, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(slot.mutex);
  if (!slot.sink) return;
  (void)slot.sink->sender.try_send(RecorderMsg{RecorderMsg::ParamSets{bytes}});
}

}  // namespace quonvel::recorder
