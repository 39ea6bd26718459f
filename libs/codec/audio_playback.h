#pragma once
// The session's sound: Opus packets from the receive thread are decoded to 48 kHz stereo 16-bit
// samples, kept in a short ring and written into the output device after every packet. The
// device is open only while sound comes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "codec/audio_output.h"

struct OpusDecoder;

namespace quonvel::codec {

inline constexpr std::uint32_t kSourceRate = 48000;
// Samples (not frames) the ring keeps after each packet: half a second of stereo sound.
inline constexpr std::size_t kRingMaxSamples = 48000;
// One 20 ms packet per channel at 48 kHz; longer packets are refused.
inline constexpr int kOpusFrameSize = 960;

// Interleaved left, right samples at 48 kHz. Owned by the audio thread.
class AudioRing {
 public:
  // Appends, then drops the oldest samples until at most kRingMaxSamples remain.
  void append(std::span<const std::int16_t> samples);
  void drop_front(std::size_t count);
  std::size_t size() const { return samples_.size(); }
  std::int16_t operator[](std::size_t i) const { return samples_[i]; }

 private:
  std::deque<std::int16_t> samples_;
};

// The 48 kHz source frame that output frame `j` plays at `mix_rate` (picking, no filtering).
std::uint64_t source_frame(std::uint64_t j, std::uint32_t mix_rate);
// Ring samples used up by `written` output frames at `mix_rate`.
std::uint64_t consumed_samples(std::uint64_t written, std::uint32_t mix_rate);

// Writes one sample in the mix format at byte `frame_offset` + the channel's offset: float as
// sample / 32768, 16-bit as is, 32-bit integer shifted left by 16; other widths write nothing,
// and so does a write that would end beyond `buffer`.
void write_render_sample(std::span<std::uint8_t> buffer, const MixFormat& format,
                         std::size_t frame_offset, std::uint16_t channel, std::int16_t sample);

// Writes as many ring frames as the device has room for, releases them and drops the samples
// they used from the ring. Returns the frames written (0 when the device is full or fails).
std::uint32_t render_step(AudioRing& ring, AudioOutput& output);

// The Opus decoder and the open output, present once start-up has succeeded. Owned by the audio
// thread.
class AudioPlayer {
 public:
  // Creates the Opus decoder (48 kHz, stereo) and opens the output.
  static std::expected<AudioPlayer, AudioError> start(const AudioOutputOpener& open);

  // Decodes one packet into the ring; false when the packet was dropped (empty, undecodable,
  // longer than 20 ms).
  bool decode(std::span<const std::uint8_t> packet, AudioRing& ring);

  AudioOutput& output() { return *output_; }

 private:
  struct OpusFree {
    void operator()(OpusDecoder* d) const;
  };
  AudioPlayer(std::unique_ptr<OpusDecoder, OpusFree> opus, std::unique_ptr<AudioOutput> output)
      : opus_(std::move(opus)), output_(std::move(output)) {}

  std::unique_ptr<OpusDecoder, OpusFree> opus_;
  std::unique_ptr<AudioOutput> output_;
};

// After a failed start-up the next try waits this long: without a sound card every try is a
// whole driver start-up, and packets come 50 times a second.
inline constexpr std::chrono::seconds kStartRetryInterval{2};

// The audio thread's state between packets.
struct Playback {
  std::optional<AudioPlayer> player;
  AudioRing ring;
  // No start-up is tried before this (set by a failed one).
  std::optional<std::chrono::steady_clock::time_point> next_start;
};

// Everything one packet causes: start-up when there is no player yet (a failure drops the packet;
// a later packet tries again once kStartRetryInterval has passed, so a device that appears later
// is still found), decoding, the ring bound and one render step.
void play_packet(Playback& playback, std::span<const std::uint8_t> packet,
                 const AudioOutputOpener& open, const base::Clock& clock);

// After this long without a packet the output is closed (its 100 ms have long been played): an
// open device's mixing thread runs every period, sound or not. The next packet opens it again.
inline constexpr std::chrono::seconds kIdleClose{2};

// The audio thread: plays each packet from `packets` until the channel is disconnected, and
// closes the output whenever no packet came for kIdleClose (timed by `clock`).
void run_audio_playback(base::Receiver<std::vector<std::uint8_t>> packets,
                        AudioOutputOpener open = open_sdl_audio_output,
                        const base::Clock& clock = base::system_clock());

}  // namespace quonvel::codec
