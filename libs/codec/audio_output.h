#pragma once
// The sound device as the audio thread sees it: a shared buffer of `buffer_frames` frames in the
// device's mix format, of which `current_padding` frames are still waiting to be played. The
// thread asks for a region of the free part, fills it and releases it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quonvel::codec {

struct MixFormat {
  std::uint32_t mix_rate = 48000;  // frames per second
  std::uint16_t mix_channels = 2;
  std::uint16_t bits_per_sample = 16;
  bool is_float = false;
  friend bool operator==(const MixFormat&, const MixFormat&) = default;
};

struct AudioError {
  std::string text;
  const std::string& message() const { return text; }
};

// Used only by the audio thread. An open output is playing; destroying it stops the device.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual MixFormat mix_format() const = 0;
  virtual std::uint32_t buffer_frames() const = 0;
  // Frames queued and not yet played.
  virtual std::expected<std::uint32_t, AudioError> current_padding() = 0;
  // A writable region of `frames` frames in the mix format, zero-filled; valid until
  // release_buffer.
  virtual std::expected<std::span<std::uint8_t>, AudioError> get_buffer(std::uint32_t frames) = 0;
  // Queues the first `frames_written` frames of the region from get_buffer.
  virtual std::expected<void, AudioError> release_buffer(std::uint32_t frames_written) = 0;
};

// Opens and starts an output; the audio thread calls it again after every failure.
using AudioOutputOpener = std::function<std::expected<std::unique_ptr<AudioOutput>, AudioError>()>;

// The default SDL audio device through SDL's queue: 48 kHz asked for (SDL may give another rate
// or channel count), a buffer of 100 ms. SDL_AUDIODRIVER picks the driver ("dummy" in tests).
std::expected<std::unique_ptr<AudioOutput>, AudioError> open_sdl_audio_output();

}  // namespace quonvel::codec
