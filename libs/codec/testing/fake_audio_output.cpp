/*
 * Each FakeAudioOutput method takes the shared FakeAudioDevice's mutex and reads or updates its
 * fields, so a test holding the same device can check and change them from its own thread.
 * get_buffer hands out a zeroed region sized by frames; release_buffer appends the written part to
 * played and adds to padding.
 */
#include "codec/testing/fake_audio_output.h"

namespace quonvel::codec::testing {

FakeAudioOutput::~FakeAudioOutput() {
  std::lock_guard lock(device_->mutex);
  // The opener clears closed again on its next successful open.
  device_->closed = true;
}

MixFormat FakeAudioOutput::mix_format() const {
  std::lock_guard lock(device_->mutex);
  return device_->format;
}

std::uint32_t FakeAudioOutput::buffer_frames() const {
  std::lock_guard lock(device_->mutex);
  return device_->buffer_frames;
}

std::expected<std::uint32_t, AudioError> FakeAudioOutput::current_padding() {
  std::lock_guard lock(device_->mutex);
  if (device_->fail_padding) return std::unexpected(AudioError{"GetCurrentPadding: failed"});
  return device_->padding;
}

std::expected<std::span<std::uint8_t>, AudioError> FakeAudioOutput::get_buffer(
    std::uint32_t frames) {
  std::lock_guard lock(device_->mutex);
  // The channel count is raised to at least 1; for 16-bit stereo a frame is 2 * 2 = 4 bytes.
  const std::size_t frame_bytes =
      std::size_t{std::max<std::uint16_t>(device_->format.mix_channels, 1)} *
      (device_->format.bits_per_sample / 8);
  region_.assign(frames * frame_bytes, 0);
  return std::span<std::uint8_t>(region_);
}

std::expected<void, AudioError> FakeAudioOutput::release_buffer(std::uint32_t frames_written) {
  std::lock_guard lock(device_->mutex);
  const std::size_t frame_bytes =
      std::size_t{std::max<std::uint16_t>(device_->format.mix_channels, 1)} *
      (device_->format.bits_per_sample / 8);
  // Copied bytes are capped at the region handed out, yet padding still grows by the full
  // frames_written.
  const std::size_t bytes = std::min(frames_written * frame_bytes, region_.size());
  device_->played.insert(device_->played.end(), region_.begin(), region_.begin() + bytes);
  device_->padding += frames_written;
  return {};
}

AudioOutputOpener fake_audio_opener(std::shared_ptr<FakeAudioDevice> device) {
  return [device]() -> std::expected<std::unique_ptr<AudioOutput>, AudioError> {
    std::lock_guard lock(device->mutex);
    ++device->open_calls;
    // With open_failures_left = 2 the first two calls fail and the third succeeds; open_calls
    // counts all three.
    if (device->open_failures_left > 0) {
      --device->open_failures_left;
      return std::unexpected(AudioError{"no default render device"});
    }
    device->closed = false;
    return std::make_unique<FakeAudioOutput>(device);
  };
}

}  // namespace quonvel::codec::testing
