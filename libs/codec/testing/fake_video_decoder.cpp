/*
 * Records each call's input in the public vectors, then answers with the front of the matching
 * scripted queue and pops it. A test can queue results in order and later inspect what its driver
 * sent. Once a queue runs dry, set_input_type succeeds, feed reports Accepted and pull gives no
 * picture.
 */
#include "codec/testing/fake_video_decoder.h"

namespace quonvel::codec::testing {

std::expected<void, DecoderError> FakeVideoDecoder::set_input_type(
    std::uint32_t, std::optional<std::span<const std::uint8_t>> param_sets) {
  if (param_sets) {
    input_types.emplace_back(std::vector<std::uint8_t>(param_sets->begin(), param_sets->end()));
  } else {
    input_types.emplace_back(std::nullopt);
  }
  if (input_type_results.empty()) return {};
  auto result = std::move(input_type_results.front());
  input_type_results.pop_front();
  return result;
}

std::expected<FeedStatus, DecoderError> FakeVideoDecoder::feed(
    std::span<const std::uint8_t> access_unit) {
  fed.emplace_back(access_unit.begin(), access_unit.end());
  if (feed_results.empty()) return FeedStatus::Accepted;
  auto result = std::move(feed_results.front());
  feed_results.pop_front();
  return result;
}

std::expected<std::optional<DecodedFrame>, DecoderError> FakeVideoDecoder::pull() {
  // Counted before the queue check, so default answers count too.
  ++pulls;
  if (pull_results.empty()) return std::nullopt;
  auto result = std::move(pull_results.front());
  pull_results.pop_front();
  return result;
}

}  // namespace quonvel::codec::testing
