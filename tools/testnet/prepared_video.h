#pragma once
// A stream made before it is needed: a loop of pictures of the test pattern, each with its
// number drawn in (media.h, counter_cell), encoded once at start-up and then sent as often as
// the viewer's frame rate asks. Encoding a large picture live at 60 a second costs more than a
// loaded test machine has; sending a prepared one costs nothing, so the PC side keeps its pace
// and what is measured is the viewer. The loop is encoded as a PC's encoder would (arithmetic
// coding, the deblocking filter: x264's veryfast), so it costs the viewer as much to decode;
// with libx264's fastest preset a 3840x2160 stream was so cheap to decode that even drawing
// every picture kept up with it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "testnet/media.h"

namespace quonvel::testnet {

struct PreparedVideoSpec {
  int width = 0;
  int height = 0;
  int count = 240;     // pictures in the loop (at most 1 << kCounterBits)
  int key_every = 30;  // a key picture every this many, the loop's first among them
  // What the encoder aims at, at 60 pictures a second; 0: 10 Mbit/s for a 3840x2160 picture and
  // as much a pixel for other sizes (at least 1 Mbit/s).
  std::int64_t bitrate = 0;
};

struct PreparedVideo {
  PreparedVideoSpec spec;
  std::vector<EncodedPicture> pictures;  // picture i shows the number i
  std::size_t bytes = 0;

  bool fits(const VideoSettings& shown) const {
    return shown.width == spec.width && shown.height == spec.height;
  }
  // The position to send when a key picture is wanted at `position`: the next key picture of
  // the loop (the number jumps ahead, never back).
  int key_at_or_after(int position) const;
};

// "WxH" or "WxH:N" (the --prepared-video option).
std::expected<PreparedVideoSpec, std::string> parse_prepared_video(const std::string& text);

// Encodes the loop with as many threads as the machine has.
std::expected<PreparedVideo, std::string> prepare_video(const PreparedVideoSpec& spec,
                                                        std::uint64_t seed);

}  // namespace quonvel::testnet
