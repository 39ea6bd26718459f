#pragma once
// An AudioOutput that keeps what it is given, for tests of the audio thread. The device state is
// shared so a test can look at it (and change it) after the output went to the player.

#include <memory>
#include <mutex>
#include <vector>

#include "codec/audio_output.h"

namespace quonvel::codec::testing {

struct FakeAudioDevice {
  std::mutex mutex;
  MixFormat format;
  std::uint32_t buffer_frames = 4800;
  // Frames queued and not yet "played"; release_buffer adds to it, tests lower it.
  std::uint32_t padding = 0;
  bool fail_padding = false;
  // Every released region, in order.
  std::vector<std::uint8_t> played;
  int open_calls = 0;
  // Opens fail while this is above 0 (each failure counts it down).
  int open_failures_left = 0;
  bool closed = false;
};

class FakeAudioOutput final : public AudioOutput {
 public:
  explicit FakeAudioOutput(std::shared_ptr<FakeAudioDevice> device) : device_(std::move(device)) {}
  ~FakeAudioOutput() override;

  MixFormat mix_format() const override;
  std::uint32_t buffer_frames() const override;
  std::expected<std::uint32_t, AudioError> current_padding() override;
  std::expected<std::span<std::uint8_t>, AudioError> get_buffer(std::uint32_t frames) override;
  std::expected<void, AudioError> release_buffer(std::uint32_t frames_written) override;

 private:
  std::shared_ptr<FakeAudioDevice> device_;
  std::vector<std::uint8_t> region_;
};

// An opener that fails while device->open_failures_left > 0 and otherwise opens a FakeAudioOutput.
AudioOutputOpener fake_audio_opener(std::shared_ptr<FakeAudioDevice> device);

}  // namespace quonvel::codec::testing
