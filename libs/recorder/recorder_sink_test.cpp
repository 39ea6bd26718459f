/*
 * Tests offer_recorder_frame and offer_recorder_param_sets against a real bounded channel, with
 * SinkBench standing in for both ends: it fills the slot with a sink sharing its counter and flag,
 * and take_frame plays the recorder by receiving a frame and subtracting its bytes. The tests
 * drive the byte budget, a full channel and a closed one, and check how the in-flight count and
 * the dropped flag change.
 */
#include "recorder/recorder_sink.h"

#include <gtest/gtest.h>

namespace quonvel::recorder {
namespace {

struct SinkBench {
  base::Channel<RecorderMsg> channel;
  RecorderSinkSlot slot;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);

  // A small capacity lets a test fill the channel with few messages.
  explicit SinkBench(std::size_t capacity = RECORDER_CHANNEL_CAPACITY)
      : channel(base::make_bounded_channel<RecorderMsg>(capacity)) {
    slot.sink = RecorderSink{channel.sender, in_flight, dropped};
  }

  FrameOffer offer(std::size_t length, bool key = false) {
    return offer_recorder_frame(
        slot,
        RecorderMsg::Frame{.data = std::vector<std::uint8_t>(length, 1), .key = key, .h264 = true});
  }

  // The recorder's side: takes the next frame and gives its bytes back to the budget.
  RecorderMsg::Frame take_frame() {
    // Messages come out in send order, so a test must take frames and parameter sets in the order
    // they were offered.
    auto m = channel.receiver.try_recv();
    EXPECT_TRUE(m);
    auto frame = std::get<RecorderMsg::Frame>(m.value->value);
    in_flight->fetch_sub(frame.data.size());
    return frame;
  }
};

TEST(RecorderSink, AtTheBudgetEdgeTheNextFrameIsDroppedAndTheFollowingOneSaysSo) {
  SinkBench bench;
  // 100 bytes below the limit, an offer of 100 reaches the limit exactly and is still sent.
  bench.in_flight->store(RECORDER_INFLIGHT_LIMIT - 100);
  EXPECT_EQ(bench.offer(100), FrameOffer::Sent);  // exactly at the limit: still fits
  EXPECT_EQ(bench.in_flight->load(), RECORDER_INFLIGHT_LIMIT);
  EXPECT_EQ(bench.offer(1), FrameOffer::OverBudget);
  EXPECT_TRUE(bench.dropped->load());
  EXPECT_EQ(bench.in_flight->load(), RECORDER_INFLIGHT_LIMIT);

  // Parameter sets never count against the budget.
  offer_recorder_param_sets(bench.slot, {0, 0, 0, 1, 0x67});
  EXPECT_EQ(bench.in_flight->load(), RECORDER_INFLIGHT_LIMIT);
  EXPECT_TRUE(bench.dropped->load());

  // This frame was sent before the drop, so it does not report it; the drop stays pending in the
  // flag.
  EXPECT_FALSE(bench.take_frame().dropped_before);
  auto params = bench.channel.receiver.try_recv();
  ASSERT_TRUE(params);
  EXPECT_TRUE(std::holds_alternative<RecorderMsg::ParamSets>(params.value->value));
  // Emptying the budget by hand lets the next frame through.
  bench.in_flight->store(0);

  EXPECT_EQ(bench.offer(10, true), FrameOffer::Sent);
  // The first frame after the drop carries dropped_before and clears the flag, so the one after it
  // does not.
  EXPECT_TRUE(bench.take_frame().dropped_before);
  EXPECT_EQ(bench.offer(10), FrameOffer::Sent);
  EXPECT_FALSE(bench.take_frame().dropped_before);
  EXPECT_FALSE(bench.dropped->load());
}

TEST(RecorderSink, AFullChannelGivesTheBytesBackAndMarksTheDrop) {
  // Capacity 1: the second frame finds the channel full.
  SinkBench bench(1);
  EXPECT_EQ(bench.offer(10), FrameOffer::Sent);
  EXPECT_EQ(bench.offer(20), FrameOffer::ChannelFull);
  EXPECT_EQ(bench.in_flight->load(), 10u);
  EXPECT_TRUE(bench.dropped->load());
  // With the channel still full the parameter sets are silently lost.
  offer_recorder_param_sets(bench.slot, {1});  // ignored when full
  EXPECT_FALSE(bench.take_frame().dropped_before);
  EXPECT_EQ(bench.offer(5), FrameOffer::Sent);
  EXPECT_TRUE(bench.take_frame().dropped_before);
}

TEST(RecorderSink, AGoneRecorderKeepsAPendingDropAndNoSinkOffersNothing) {
  SinkBench bench;
  bench.dropped->store(true);
  bench.channel.receiver.close();
  // The bytes are given back, and the drop that was pending before the offer is kept.
  EXPECT_EQ(bench.offer(10), FrameOffer::Closed);
  EXPECT_EQ(bench.in_flight->load(), 0u);
  EXPECT_TRUE(bench.dropped->load());

  RecorderSinkSlot empty;
  EXPECT_EQ(offer_recorder_frame(empty, RecorderMsg::Frame{.data = {1}}), FrameOffer::NoSink);
}

TEST(RecorderSink, AStalledRecorderNeverHoldsMoreThanTheBudget) {
  SinkBench bench;
  int sent = 0;
  for (int i = 0; i < 100; ++i) {
    // Each offer is 1 MiB and nothing is taken, so exactly 64 fit into the 64 MiB budget; the 64th
    // reaches the limit exactly, and each later one is over it.
    if (bench.offer(1 << 20) == FrameOffer::Sent) ++sent;
    EXPECT_LE(bench.in_flight->load(), RECORDER_INFLIGHT_LIMIT);
  }
  EXPECT_EQ(sent, 64);
  EXPECT_TRUE(bench.dropped->load());
}

}  // namespace
}  // namespace quonvel::recorder
