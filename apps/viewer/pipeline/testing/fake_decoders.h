#pragma once
// Test equipment: a decoder factory whose decoders tests can script and inspect after the
// receive thread has released them.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/testing/fake_video_decoder.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::viewer::pipeline::testing {

class FakeDecoders {
 public:
  // The factory to hand to the receive thread. It keeps this object alive.
  static DecoderFactory factory(std::shared_ptr<FakeDecoders> self);

  // Answers of the next creations: a text fails that creation with it; past the end, all succeed.
  std::deque<std::optional<std::string>> creations;
  // When set, every accepted access unit yields one 2x2 picture whose first byte is the access
  // unit's first byte (0 for an empty one), unless the decoder's own scripts say otherwise.
  bool picture_per_feed = true;
  // Runs on each new decoder before the receive thread gets it (scripts its answers).
  std::function<void(codec::testing::FakeVideoDecoder&)> on_create;
  // Runs at every feed (a test moves its clock here, as decoding takes time).
  std::function<void()> on_feed;

  struct Made {
    codec::VideoCodec codec;
    std::shared_ptr<codec::testing::FakeVideoDecoder> decoder;  // null: the creation failed
  };
  std::vector<Made> made() const;
  // The decoder created last (null when none was).
  std::shared_ptr<codec::testing::FakeVideoDecoder> last() const;

 private:
  friend class ProxyDecoder;
  mutable std::mutex mutex_;
  std::vector<Made> made_;
};

// A 2x2 NV12 picture whose first byte is `mark`.
codec::DecodedFrame small_picture(std::uint8_t mark);

// Pipeline dependencies without real media: FakeDecoders' decoders and a fake sound device.
PipelineDeps fake_media_deps();

}  // namespace quonvel::viewer::pipeline::testing
