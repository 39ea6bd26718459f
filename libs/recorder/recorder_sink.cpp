#include "recorder/recorder_sink.h"

namespace quonvel::recorder {

namespace {

// Under the slot's lock. `make` builds the frame once the offer is sure to be made.
template <typename Make>
FrameOffer offer_locked(RecorderSinkSlot& slot, std::uint64_t length, Make make) {
  if (!slot.sink) return FrameOffer::NoSink;
  RecorderSink& sink = *slot.sink;
  if (sink.in_flight_bytes->load() + length > RECORDER_INFLIGHT_LIMIT) {
    sink.dropped->store(true);
    return FrameOffer::OverBudget;
  }
  const bool dropped_before = sink.dropped->exchange(false);
  sink.in_flight_bytes->fetch_add(length);
  RecorderMsg::Frame frame = make();
  frame.dropped_before = dropped_before;
  switch (sink.sender.try_send(RecorderMsg{std::move(frame)})) {
    case base::SendStatus::Ok:
      return FrameOffer::Sent;
    case base::SendStatus::Full:
      sink.in_flight_bytes->fetch_sub(length);
      sink.dropped->store(true);
      return FrameOffer::ChannelFull;
    case base::SendStatus::Closed:
      break;
  }
  sink.in_flight_bytes->fetch_sub(length);
  sink.dropped->store(dropped_before);
  return FrameOffer::Closed;
}

}  // namespace

FrameOffer offer_recorder_frame(RecorderSinkSlot& slot, RecorderMsg::Frame frame) {
  std::lock_guard lock(slot.mutex);
  const std::uint64_t length = frame.data.size();
  return offer_locked(slot, length, [&] { return std::move(frame); });
}

FrameOffer offer_recorder_frame(RecorderSinkSlot& slot, std::span<const std::uint8_t> data,
                                std::chrono::steady_clock::time_point arrival, bool key,
                                bool h264) {
  std::lock_guard lock(slot.mutex);
  return offer_locked(slot, data.size(), [&] {
    return RecorderMsg::Frame{.data = std::vector<std::uint8_t>(data.begin(), data.end()),
                              .arrival = arrival,
                              .key = key,
                              .h264 = h264};
  });
}

void offer_recorder_param_sets(RecorderSinkSlot& slot, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(slot.mutex);
  if (!slot.sink) return;
  (void)slot.sink->sender.try_send(RecorderMsg{RecorderMsg::ParamSets{bytes}});
}

}  // namespace quonvel::recorder
