#pragma once
// What the agent shows and plays: a moving test pattern encoded live as H.264 (libx264
// through libavcodec, Annex B, no B-frames) and a sine tone encoded as 20 ms Opus packets.
// Each encoder belongs to the agent's media thread.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "protocol/wire.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct OpusEncoder;

namespace quonvel::testnet {

struct VideoSettings {
  int width = 640;
  int height = 360;
  int fps = 30;
  std::int64_t bitrate = 2'000'000;
  int pattern = 0;  // colour variant of the pattern (each monitor of an agent has its own)
  // The picture's number drawn over the pattern as blocks a test reads back from the viewer's
  // window (counter_cell() says where).
  bool counter = false;
  int threads = 1;  // the encoder's threads (0: as many as the machine has)
  // libx264's preset: the fastest to encode live; a slower one makes a stream that costs the
  // viewer what a real PC's costs to decode (arithmetic coding, the deblocking filter).
  const char* preset = "ultrafast";
  // The share of the picture, from its bottom, where the bands move (above it they stand, as a
  // desktop around a playing video does).
  double moving_share = 1.0;
};

// The counter's blocks: bit `bit` (0 is the lowest of kCounterBits) is cell (3 + bit) of 16
// across the picture, in the row from 1/16 to 3/16 of its height; the row from 4/16 to 6/16
// holds the same bits inverted, so a reader can tell a clean picture from a torn or blurred one.
// A set bit is white, a clear one black.
inline constexpr int kCounterBits = 10;
struct CounterCell {
  double x0, x1, y0, y1;  // fractions of the picture
};
constexpr CounterCell counter_cell(int bit, bool inverted) {
  const double y0 = inverted ? 4.0 / 16 : 1.0 / 16;
  return {(3.0 + bit) / 16, (4.0 + bit) / 16, y0, y0 + 2.0 / 16};
}

struct EncodedPicture {
  protocol::Bytes data;  // Annex B access unit
  bool key = false;
};

class VideoSource {
 public:
  static std::expected<std::unique_ptr<VideoSource>, std::string> open(VideoSettings settings,
                                                                       std::uint64_t seed);
  ~VideoSource();

  // Encodes the next picture of the pattern; `force_key` makes it an IDR picture.
  std::expected<EncodedPicture, std::string> next(bool force_key);
  // New rate or frame rate: the encoder is opened again and the next picture is a key frame.
  std::expected<void, std::string> reconfigure(VideoSettings settings);
  const VideoSettings& settings() const { return settings_; }
  // Where the centre of the moving square of the last picture lies, as fractions of the picture.
  std::array<float, 2> marker_centre() const;
  // While still, every picture repeats the last one painted (the encoder keeps running, with a
  // floor on its quantiser). An error leaves the picture as it was.
  std::expected<void, std::string> set_still(bool still);

 private:
  VideoSource(VideoSettings settings, std::uint64_t seed) : settings_(settings), seed_(seed) {}
  std::expected<void, std::string> open_encoder();
  void close_encoder();
  void paint(std::int64_t index);
  void paint_counter(std::int64_t index);

  VideoSettings settings_;
  std::uint64_t seed_;
  std::int64_t index_ = 0;
  std::int64_t painted_ = 0;  // the pattern's step shown by the last picture
  bool still_ = false;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// The SPS and PPS units of an Annex B access unit, each with its 4-byte start code; empty when
// it holds none.
protocol::Bytes extract_parameter_sets(protocol::ByteView access_unit);

// Payload of a video message: frame number u32, key flag u8, time in ms u32, codec u8 (0 =
// H.264), then the picture.
protocol::Bytes video_payload(std::uint32_t number, bool key, std::uint32_t time_ms,
                              protocol::ByteView picture);
// Payload of a sound message: packet number u32, sample position u32, then one Opus packet.
protocol::Bytes audio_payload(std::uint32_t number, std::uint32_t samples,
                              protocol::ByteView packet);

class ToneSource {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kFrameSamples = kRate / 50;  // 20 ms

  static std::expected<std::unique_ptr<ToneSource>, std::string> open(double hz);
  ~ToneSource();
  // The next 20 ms of the tone as one Opus packet.
  std::expected<protocol::Bytes, std::string> next();
  std::uint32_t position() const { return static_cast<std::uint32_t>(position_); }

 private:
  explicit ToneSource(double hz) : hz_(hz) {}
  double hz_;
  std::uint64_t position_ = 0;
  OpusEncoder* encoder_ = nullptr;
};

}  // namespace quonvel::testnet
