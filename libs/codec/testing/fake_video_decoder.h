#pragma once
// A VideoDecoder that answers from a script, for tests of the code that drives a decoder.

#include <deque>
#include <vector>

#include "codec/video_decoder.h"

namespace quonvel::codec::testing {

// Owned by the test thread; feed and pull answer from the queues below, then with their
// defaults (Accepted, no picture).
class FakeVideoDecoder final : public VideoDecoder {
 public:
  explicit FakeVideoDecoder(VideoCodec codec = VideoCodec::H264) : codec_(codec) {}

  VideoCodec codec() const override { return codec_; }
  std::expected<void, DecoderError> set_input_type(
      std::uint32_t fps, std::optional<std::span<const std::uint8_t>> param_sets) override;
  std::expected<FeedStatus, DecoderError> feed(std::span<const std::uint8_t> access_unit) override;
  std::expected<std::optional<DecodedFrame>, DecoderError> pull() override;

  std::deque<std::expected<FeedStatus, DecoderError>> feed_results;
  std::deque<std::expected<std::optional<DecodedFrame>, DecoderError>> pull_results;
  std::deque<std::expected<void, DecoderError>> input_type_results;

  std::vector<std::vector<std::uint8_t>> fed;
  // The parameter sets of each set_input_type call (nullopt: called without).
  std::vector<std::optional<std::vector<std::uint8_t>>> input_types;
  int pulls = 0;

 private:
  VideoCodec codec_;
};

}  // namespace quonvel::codec::testing
