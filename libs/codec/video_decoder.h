#pragma once
// Compressed video in, decoded pictures out (planar 4:2:0 passed on in place, else NV12). The
// receive thread owns one VideoDecoder at a time and calls it synchronously: set_input_type when
// parameter sets arrive, feed for each access unit, then pull until a picture (or none) comes back.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "codec/decoded_frame.h"
#include "codec/decoder_error.h"
#include "codec/picture_buffers.h"

namespace quonvel::codec {

enum class VideoCodec : std::uint8_t { H264 = 0, Av1 = 1 };

// What feed did with an access unit. NotAccepting: a picture must be pulled before the decoder
// takes more input; the caller pulls and feeds the same bytes again.
enum class FeedStatus { Accepted, NotAccepting };

// Used by one thread at a time (the receive thread); not thread-safe.
class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  virtual VideoCodec codec() const = 0;

  // Restarts the decoder for a stream at `fps` frames per second, with the H.264 parameter sets
  // (SPS/PPS, Annex B) when given; AV1 ignores them. On failure the previous state is kept.
  virtual std::expected<void, DecoderError> set_input_type(
      std::uint32_t fps, std::optional<std::span<const std::uint8_t>> param_sets) = 0;

  // Hands one access unit (Annex B for H.264, a temporal unit for AV1) to the decoder. An empty
  // access unit is accepted and dropped.
  virtual std::expected<FeedStatus, DecoderError> feed(
      std::span<const std::uint8_t> access_unit) = 0;

  // The next picture, or nullopt when the decoder needs more input.
  virtual std::expected<std::optional<DecodedFrame>, DecoderError> pull() = 0;

  // Where the decoder takes its pictures' memory from, for share_picture to give it back to;
  // none when it does not reuse memory.
  virtual std::shared_ptr<PictureBuffers> picture_buffers() const { return nullptr; }
};

// A libavcodec decoder for `codec`: the h264 decoder (VAAPI hardware decoding when a VAAPI device
// opens, software otherwise) or, for AV1, libdav1d else libaom-av1. `width`, `height` and `fps`
// are hints of the stream to come; the stream itself decides the picture size. Tuned for low
// delay: the picture of an access unit is available at the next pull.
std::expected<std::unique_ptr<VideoDecoder>, DecoderError> create_video_decoder(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, VideoCodec codec);

// How many AV1 decoders open on this machine (0 when none does).
int count_av1_transforms();

}  // namespace quonvel::codec
