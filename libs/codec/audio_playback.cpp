/*
 * Decodes Opus packets into an AudioRing of 48 kHz interleaved stereo samples and copies them into
 * an AudioOutput's free space. Rate is converted by picking source frames; extra channels get
 * silence, and a single channel gets the mean of left and right. play_packet starts the decoder
 * and output lazily, spacing failed start-ups by next_start, then decodes and runs one
 * render_step. run_audio_playback blocks while there is no player, and after kIdleClose without
 * packets drops the player and empties the ring.
 */
#include "codec/audio_playback.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace quonvel::codec {

void AudioRing::append(std::span<const std::int16_t> samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  // Example: 47000 kept samples plus a 1920-sample packet make 48920, so the 920 oldest are
  // erased.
  if (samples_.size() > kRingMaxSamples) {
    // The oldest sound goes first, so playback after a stall resumes close to real time.
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(kRingMaxSamples));
  }
}

void AudioRing::drop_front(std::size_t count) {
  count = std::min(count, samples_.size());
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count));
}

std::uint64_t source_frame(std::uint64_t j, std::uint32_t mix_rate) {
  // A zero rate is treated as 48 kHz, which also keeps the division below from dividing by zero.
  if (mix_rate == kSourceRate || mix_rate == 0) return j;
  // Floors the scaled index: output frame 4409 at 44100 Hz gives 4409 * 48000 / 44100 = 4798.
  return j * kSourceRate / mix_rate;
}

std::uint64_t consumed_samples(std::uint64_t written, std::uint32_t mix_rate) {
  // Counts the source frames before the one that output frame `written` would start at. Example:
  // 441 frames at 44.1 kHz reach source frame 480, so 960 samples are consumed.
  return 2 * source_frame(written, mix_rate);
}

void write_render_sample(std::span<std::uint8_t> buffer, const MixFormat& format,
                         std::size_t frame_offset, std::uint16_t channel, std::int16_t sample) {
  const std::size_t width = format.bits_per_sample / 8;
  const std::size_t offset = frame_offset + std::size_t{channel} * width;
  auto put = [&](const void* bytes, std::size_t n) {
    // Checking `offset` first keeps `buffer.size() - offset` from wrapping.
    if (offset > buffer.size() || n > buffer.size() - offset) return;
    std::memcpy(buffer.data() + offset, bytes, n);
  };
  if (format.is_float) {
    const float value = static_cast<float>(sample) / 32768.0f;
    put(&value, sizeof value);
  } else if (format.bits_per_sample == 16) {
    put(&sample, sizeof sample);
  } else if (format.bits_per_sample == 32) {
    // Multiplying by 65536 is the 16-bit left shift: -3 becomes -196608.
    const std::int32_t value = std::int32_t{sample} * 65536;
    put(&value, sizeof value);
  }
}

std::uint32_t render_step(AudioRing& ring, AudioOutput& output) {
  const auto padding = output.current_padding();
  // A full device or a failing padding query leaves the ring untouched.
  if (!padding || *padding >= output.buffer_frames()) return 0;
  const std::uint32_t free = output.buffer_frames() - *padding;
  auto buffer = output.get_buffer(free);
  if (!buffer) return 0;

  const MixFormat format = output.mix_format();
  // With at least one channel, `frame_bytes` stays nonzero when a format reports zero channels,
  // and the mono branch writes channel 0.
  const std::size_t channels = std::max<std::size_t>(format.mix_channels, 1);
  const std::size_t frame_bytes = channels * (format.bits_per_sample / 8);
  std::uint32_t written = 0;
  for (; written < free; ++written) {
    const std::uint64_t src = source_frame(written, format.mix_rate);
    // Stops before a frame whose right sample is missing. With ring {1, 2, 3}, frame 1 would need
    // index 3, so one frame is written.
    if (2 * src + 1 >= ring.size()) break;
    const std::int16_t left = ring[2 * src];
    const std::int16_t right = ring[2 * src + 1];
    const std::size_t frame_offset = std::size_t{written} * frame_bytes;
    if (format.mix_channels >= 2) {
      write_render_sample(*buffer, format, frame_offset, 0, left);
      write_render_sample(*buffer, format, frame_offset, 1, right);
      for (std::uint16_t c = 2; c < format.mix_channels; ++c) {
        write_render_sample(*buffer, format, frame_offset, c, 0);
      }
    } else {
      // Summed in 32 bits so two loud samples cannot overflow; division truncates toward zero:
      // (1000 + -3) / 2 = 498.
      const auto mono = static_cast<std::int16_t>((std::int32_t{left} + right) / 2);
      write_render_sample(*buffer, format, frame_offset, 0, mono);
    }
  }
  // A failed release only loses this step's sound.
  (void)output.release_buffer(written);
  // Frames not written because the device was full stay at the ring's front for the next step.
  ring.drop_front(static_cast<std::size_t>(consumed_samples(written, format.mix_rate)));
  return written;
}

void AudioPlayer::OpusFree::operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }

std::expected<AudioPlayer, AudioError> AudioPlayer::start(const AudioOutputOpener& open) {
  int err = OPUS_OK;
  std::unique_ptr<OpusDecoder, OpusFree> opus(
      opus_decoder_create(static_cast<opus_int32>(kSourceRate), 2, &err));
  if (!opus || err != OPUS_OK) {
    return std::unexpected(AudioError{std::string("opus_decoder_create: ") + opus_strerror(err)});
  }
  auto output = open();
  if (!output) return std::unexpected(output.error());
  // A successful open that yields no object still counts as a failed start.
  if (!*output) return std::unexpected(AudioError{"no audio output"});
  return AudioPlayer(std::move(opus), std::move(*output));
}

bool AudioPlayer::decode(std::span<const std::uint8_t> packet, AudioRing& ring) {
  // An empty packet would make libopus conceal a lost one; a real one is never that long.
  if (packet.empty() || packet.size() > static_cast<std::size_t>(INT_MAX)) return false;
  // Room for exactly one 20 ms stereo packet. Since frame_size is 960, libopus rejects longer
  // packets with a negative result.
  std::array<std::int16_t, 2 * kOpusFrameSize> pcm{};
  const int frames = opus_decode(opus_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                                 pcm.data(), kOpusFrameSize, 0);
  if (frames < 0) return false;
  const std::size_t samples =
      std::min<std::size_t>(2 * static_cast<std::size_t>(frames), pcm.size());
  ring.append(std::span<const std::int16_t>(pcm.data(), samples));
  return true;
}

void play_packet(Playback& playback, std::span<const std::uint8_t> packet,
                 const AudioOutputOpener& open, const base::Clock& clock) {
  if (!playback.player) {
    const auto now = clock.steady_now();
    // Before the retry time the packet is dropped without trying to start.
    if (playback.next_start && now < *playback.next_start) return;
    auto started = AudioPlayer::start(open);
    if (!started) {
      // No device (yet): packets are dropped until the next try.
      playback.next_start = now + kStartRetryInterval;
      return;
    }
    playback.next_start.reset();
    playback.player.emplace(std::move(*started));
  }
  if (!playback.player->decode(packet, playback.ring)) return;
  render_step(playback.ring, playback.player->output());
}

void run_audio_playback(base::Receiver<std::vector<std::uint8_t>> packets, AudioOutputOpener open,
                        const base::Clock& clock) {
  Playback playback;
  for (;;) {
    if (!playback.player) {
      // No timeout is needed here, since there is no device to close.
      auto packet = packets.recv();
      if (!packet) return;
      play_packet(playback, *packet, open, clock);
      continue;
    }
    auto got = packets.recv_timeout(kIdleClose, clock);
    if (got.status == base::RecvStatus::Disconnected) return;
    if (got) {
      play_packet(playback, *got.value, open, clock);
    } else {
      // The sound stopped: nothing is left to play but what could not be written, which would
      // only come out late.
      playback.player.reset();
      // Stale samples would otherwise play late, at the start of the next sound.
      playback.ring = AudioRing();
    }
  }
}

}  // namespace quonvel::codec
