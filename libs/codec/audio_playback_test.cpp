#include "codec/audio_playback.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/fake_clock.h"
#include "codec/testing/fake_audio_output.h"
#include "codec/testing/media_fixtures.h"

namespace quonvel::codec {
namespace {

using testing::FakeAudioDevice;

// Encodes a stereo sine tone into Opus packets of `frames_per_packet` frames at 48 kHz.
class ToneEncoder {
 public:
  explicit ToneEncoder(double hz, int frames_per_packet = kOpusFrameSize)
      : hz_(hz), frames_(frames_per_packet) {
    int err = 0;
    enc_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    EXPECT_EQ(err, OPUS_OK);
  }
  ~ToneEncoder() { opus_encoder_destroy(enc_); }

  std::vector<std::uint8_t> next() {
    std::vector<opus_int16> pcm(2 * frames_);
    for (int i = 0; i < frames_; ++i, ++t_) {
      const auto s = static_cast<opus_int16>(
          8000 * std::sin(2 * std::numbers::pi * hz_ * static_cast<double>(t_) / 48000));
      pcm[2 * i] = pcm[2 * i + 1] = s;
    }
    std::vector<std::uint8_t> packet(4000);
    const int n = opus_encode(enc_, pcm.data(), frames_, packet.data(),
                              static_cast<opus_int32>(packet.size()));
    EXPECT_GT(n, 0);
    packet.resize(n > 0 ? n : 0);
    return packet;
  }

 private:
  OpusEncoder* enc_ = nullptr;
  double hz_;
  int frames_;
  std::int64_t t_ = 0;
};

AudioRing ring_of(std::initializer_list<std::int16_t> samples) {
  AudioRing ring;
  std::vector<std::int16_t> v(samples);
  ring.append(v);
  return ring;
}

AudioRing counting_ring(std::size_t samples) {
  AudioRing ring;
  std::vector<std::int16_t> v(samples);
  for (std::size_t i = 0; i < samples; ++i) v[i] = static_cast<std::int16_t>(i);
  ring.append(v);
  return ring;
}

// One test's SDL audio driver (and its output file, for the disk driver). The program keeps
// SDL's audio up once a start brought it up, with the driver it started: a later test would get
// that driver whatever it asks for. At its end the test leaves SDL's audio down, as it found it,
// and the environment as it was.
class SdlAudioDriver {
 public:
  explicit SdlAudioDriver(const char* driver, const char* file = nullptr) {
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "an earlier test left SDL's audio up";
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    if (file != nullptr) ::setenv("SDL_DISKAUDIOFILE", file, 1);
  }
  ~SdlAudioDriver() {
    while (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    restore("SDL_AUDIODRIVER", driver_);
    restore("SDL_DISKAUDIOFILE", file_);
  }
  SdlAudioDriver(const SdlAudioDriver&) = delete;
  SdlAudioDriver& operator=(const SdlAudioDriver&) = delete;

 private:
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> driver_ = saved("SDL_AUDIODRIVER");
  std::optional<std::string> file_ = saved("SDL_DISKAUDIOFILE");
};

template <typename T>
T read_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST(AudioPlaybackTest, RateMappingPicksSourceFrames) {
  EXPECT_EQ(source_frame(4409, 44100), 4798u);
  EXPECT_EQ(consumed_samples(441, 44100), 960u);
  EXPECT_EQ(source_frame(4409, 48000), 4409u);
  EXPECT_EQ(consumed_samples(441, 48000), 882u);
  EXPECT_EQ(source_frame(100, 96000), 50u);
}

TEST(AudioPlaybackTest, WriteRenderSampleByMixFormat) {
  struct Case {
    const char* name;
    MixFormat format;
    std::size_t frame_offset;
    std::uint16_t channel;
    std::int16_t sample;
    std::vector<std::uint8_t> expected;  // the whole 8-byte buffer afterwards, from 0xAA
  };
  const float half = 0.5f;
  std::vector<std::uint8_t> half_bytes(8, 0xAA);
  std::memcpy(half_bytes.data() + 4, &half, 4);
  const std::int32_t shifted = -3 * 65536;
  std::vector<std::uint8_t> shifted_bytes(8, 0xAA);
  std::memcpy(shifted_bytes.data(), &shifted, 4);
  const std::vector<std::uint8_t> untouched(8, 0xAA);
  const Case cases[] = {
      {"float: sample / 32768", {48000, 6, 32, true}, 0, 1, 16384, half_bytes},
      {"16-bit as is",
       {48000, 2, 16, false},
       4,
       1,
       -2,
       {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xFE, 0xFF}},
      {"32-bit integer shifted by 16", {48000, 2, 32, false}, 0, 0, -3, shifted_bytes},
      {"24-bit writes nothing", {48000, 2, 24, false}, 0, 0, 1234, untouched},
      {"write past the end is skipped", {48000, 2, 32, false}, 4, 1, 77, untouched},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(8, 0xAA);
    write_render_sample(buffer, c.format, c.frame_offset, c.channel, c.sample);
    EXPECT_EQ(buffer, c.expected) << c.name;
  }
}

TEST(AudioPlaybackTest, RenderStepWritesWhatTheDeviceTakesAndConsumesTheRing) {
  auto device = std::make_shared<FakeAudioDevice>();
  testing::FakeAudioOutput output(device);

  // 48 kHz stereo: a packet's 1920 samples fit 4800 free frames; 2 samples per frame consumed.
  AudioRing ring = counting_ring(1920);
  EXPECT_EQ(render_step(ring, output), 960u);
  EXPECT_EQ(ring.size(), 0u);
  ASSERT_EQ(device->played.size(), 1920u * 2);
  EXPECT_EQ(read_at<std::int16_t>(device->played, 2 * 1919), 1919);

  // Only the free space is written; the rest waits in the ring.
  device->played.clear();
  device->padding = 4700;
  ring = counting_ring(1920);
  EXPECT_EQ(render_step(ring, output), 100u);
  EXPECT_EQ(ring.size(), 1720u);
  EXPECT_EQ(ring[0], 200);

  // A full device or a failing one takes nothing and leaves the ring alone.
  device->padding = 4800;
  EXPECT_EQ(render_step(ring, output), 0u);
  device->padding = 0;
  device->fail_padding = true;
  EXPECT_EQ(render_step(ring, output), 0u);
  EXPECT_EQ(ring.size(), 1720u);
}

TEST(AudioPlaybackTest, RenderStepConvertsRateAndChannels) {
  auto device = std::make_shared<FakeAudioDevice>();
  testing::FakeAudioOutput output(device);

  // 44.1 kHz: 441 free frames use 480 source frames; output frame 440 plays source frame 478.
  device->format = {44100, 2, 16, false};
  device->buffer_frames = 441;
  AudioRing ring = counting_ring(1920);
  EXPECT_EQ(render_step(ring, output), 441u);
  EXPECT_EQ(ring.size(), 1920u - 960);
  EXPECT_EQ(read_at<std::int16_t>(device->played, 440 * 4), 2 * 478);
  EXPECT_EQ(read_at<std::int16_t>(device->played, 440 * 4 + 2), 2 * 478 + 1);

  // Mono: the mean of left and right, truncated toward zero.
  device->played.clear();
  device->padding = 0;
  device->buffer_frames = 4800;
  device->format = {48000, 1, 16, false};
  ring = ring_of({1000, -3, -1001, 0});
  EXPECT_EQ(render_step(ring, output), 2u);
  EXPECT_EQ(read_at<std::int16_t>(device->played, 0), 498);
  EXPECT_EQ(read_at<std::int16_t>(device->played, 2), -500);

  // Six float channels: left and right, then silence.
  device->played.clear();
  device->padding = 0;
  device->format = {48000, 6, 32, true};
  ring = ring_of({16384, -32768});
  EXPECT_EQ(render_step(ring, output), 1u);
  ASSERT_EQ(device->played.size(), 24u);
  EXPECT_EQ(read_at<float>(device->played, 0), 0.5f);
  EXPECT_EQ(read_at<float>(device->played, 4), -1.0f);
  for (int c = 2; c < 6; ++c) EXPECT_EQ(read_at<float>(device->played, 4 * c), 0.0f);

  // A right sample missing at the ring's end stops the step before that frame.
  device->played.clear();
  device->padding = 0;
  device->format = {48000, 2, 16, false};
  ring = ring_of({1, 2, 3});
  EXPECT_EQ(render_step(ring, output), 1u);
  EXPECT_EQ(ring.size(), 1u);
}

TEST(AudioPlaybackTest, PacketsIntoAFullDeviceLeaveHalfASecondInTheRing) {
  auto device = std::make_shared<FakeAudioDevice>();
  device->padding = device->buffer_frames;
  const AudioOutputOpener open = testing::fake_audio_opener(device);
  base::testing::FakeClock clock;
  Playback playback;
  ToneEncoder tone(440);
  play_packet(playback, tone.next(), open, clock);
  EXPECT_EQ(playback.ring.size(), 1920u);
  for (int i = 1; i < 30; ++i) play_packet(playback, tone.next(), open, clock);
  EXPECT_EQ(playback.ring.size(), 48000u);
  EXPECT_TRUE(device->played.empty());
  EXPECT_EQ(device->open_calls, 1);
}

TEST(AudioPlaybackTest, LongOrEmptyPacketsAreDropped) {
  auto device = std::make_shared<FakeAudioDevice>();
  const AudioOutputOpener open = testing::fake_audio_opener(device);
  base::testing::FakeClock clock;
  Playback playback;
  ToneEncoder forty_ms(440, 2 * kOpusFrameSize);
  play_packet(playback, forty_ms.next(), open, clock);
  play_packet(playback, {}, open, clock);
  EXPECT_EQ(playback.ring.size(), 0u);
  EXPECT_TRUE(device->played.empty());
  // The decoder is still good for the next proper packet.
  ToneEncoder twenty_ms(440);
  play_packet(playback, twenty_ms.next(), open, clock);
  EXPECT_EQ(device->played.size(), 1920u * 2);
}

// Without a device every start-up fails; packets keep coming every 20 ms. Start-up is tried again
// only every two seconds, and a device that appears later plays.
TEST(AudioPlaybackTest, AFailingStartIsRetriedEveryTwoSecondsUntilADeviceOpens) {
  auto device = std::make_shared<FakeAudioDevice>();
  device->open_failures_left = 3;
  const AudioOutputOpener open = testing::fake_audio_opener(device);
  base::testing::FakeClock clock;
  Playback playback;
  ToneEncoder tone(440);
  std::vector<int> opened_at_packet;
  for (int packet = 0; packet < 350; ++packet) {
    const int before = device->open_calls;
    play_packet(playback, tone.next(), open, clock);
    if (device->open_calls != before) opened_at_packet.push_back(packet);
    clock.advance(std::chrono::milliseconds(20));
  }
  // Tries at 0, 2, 4 and 6 s (packets 0, 100, 200, 300); the fourth opens.
  EXPECT_EQ(opened_at_packet, (std::vector<int>{0, 100, 200, 300}));
  ASSERT_TRUE(playback.player.has_value());
  EXPECT_FALSE(device->played.empty());
}

// Polls (10 s at most) until `done` holds, read under the device's lock.
template <typename F>
bool device_shows(FakeAudioDevice& device, F done) {
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(device.mutex);
      if (done()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(AudioPlaybackTest, TheThreadLivesOnWithoutADeviceAndClosesItAtTheEnd) {
  auto device = std::make_shared<FakeAudioDevice>();
  device->open_failures_left = 1;
  base::testing::FakeClock clock;
  auto [tx, rx] = base::make_channel<std::vector<std::uint8_t>>();
  std::thread thread([rx = std::move(rx), open = testing::fake_audio_opener(device),
                      &clock]() mutable { run_audio_playback(std::move(rx), open, clock); });
  auto wait_for = [&](auto done) { return device_shows(*device, done); };
  ToneEncoder tone(440);
  ASSERT_TRUE(tx.send(tone.next()));
  EXPECT_TRUE(wait_for([&] { return device->open_calls == 1; }));
  clock.advance(kStartRetryInterval);
  ASSERT_TRUE(tx.send(tone.next()));
  EXPECT_TRUE(wait_for([&] { return !device->played.empty(); }));
  {
    std::lock_guard lock(device->mutex);
    EXPECT_EQ(device->open_calls, 2);
    // The packet that met the failing open was dropped; only the second was played.
    EXPECT_EQ(device->played.size(), 1920u * 2);
  }
  tx.reset();
  thread.join();
  EXPECT_TRUE(device->closed);
}

// While sound comes the device stays open; a pause of kIdleClose closes it (its mixing thread
// would run on for nothing) and the next packet opens it again.
TEST(AudioPlaybackTest, TheDeviceClosesWhenTheSoundStopsAndOpensWithTheNext) {
  auto device = std::make_shared<FakeAudioDevice>();
  base::testing::FakeClock clock;
  auto [tx, rx] = base::make_channel<std::vector<std::uint8_t>>();
  std::thread thread([rx = std::move(rx), open = testing::fake_audio_opener(device),
                      &clock]() mutable { run_audio_playback(std::move(rx), open, clock); });
  ToneEncoder tone(440);
  // Five seconds of sound, a packet every 20 ms, each taken before the clock moves on.
  for (int packet = 0; packet < 250; ++packet) {
    ASSERT_TRUE(tx.send(tone.next()));
    ASSERT_TRUE(
        device_shows(*device, [&] { return device->played.size() >= 1920u * 2 * (packet + 1); }));
    {
      std::lock_guard lock(device->mutex);
      device->padding = 0;  // played
    }
    clock.advance(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard lock(device->mutex);
    EXPECT_EQ(device->open_calls, 1);
    EXPECT_FALSE(device->closed);
  }

  clock.advance(kIdleClose);
  EXPECT_TRUE(device_shows(*device, [&] { return device->closed; }));
  ASSERT_TRUE(tx.send(tone.next()));
  EXPECT_TRUE(device_shows(*device, [&] { return device->open_calls == 2; }));
  tx.reset();
  thread.join();
}

TEST(AudioPlaybackTest, SdlDummyDeviceOpensAt48kHzWithA100msBuffer) {
  SdlAudioDriver driver("dummy");
  auto output = open_sdl_audio_output();
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ((*output)->mix_format(), (MixFormat{48000, 2, 16, false}));
  EXPECT_EQ((*output)->buffer_frames(), 4800u);
  auto region = (*output)->get_buffer(4800);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->size(), 4800u * 4);
  ASSERT_TRUE((*output)->release_buffer(4800).has_value());
  auto padding = (*output)->current_padding();
  ASSERT_TRUE(padding.has_value());
  EXPECT_GT(*padding, 0u);
  EXPECT_LE(*padding, 4800u);
}

// Sessions follow one another with detached audio threads, so one may still close its device
// while the next opens one. With the ALSA driver (and no sound card, as here) unguarded SDL
// start-ups and shut-downs on several threads crash within a few rounds.
TEST(AudioPlaybackTest, OpensAndClosesOnSeveralThreadsAtOnce) {
  SdlAudioDriver driver("alsa");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) {
        auto output = open_sdl_audio_output();  // fails without a card; either way is fine
      }
    });
  }
  for (auto& t : threads) t.join();
}

// Strength of `hz` in a mono signal (Goertzel).
double power_at(const std::vector<double>& signal, double hz, double rate) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (double x : signal) {
    const double s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Waits until the device's queue holds at most `frames`; false after ten seconds.
bool wait_for_padding_at_most(AudioOutput& output, std::uint32_t frames) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto padding = output.current_padding();
    if (!padding) return false;
    if (*padding <= frames) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(AudioPlaybackTest, ToneThroughSdlDiskDriverPeaksAt440Hz) {
  const auto dir = testing::make_scratch_dir();
  const auto file = dir / "out.raw";
  MixFormat format;
  {
    SdlAudioDriver driver("disk", file.c_str());
    Playback playback;
    ToneEncoder tone(440);
    // Each packet goes in once the device has room for it, so every render step takes the
    // whole packet and nothing is dropped from the ring, however late this thread runs.
    for (int i = 0; i < 40; ++i) {
      if (playback.player) {
        auto& out = playback.player->output();
        const std::uint32_t packet_frames = kOpusFrameSize * out.mix_format().mix_rate / 48000;
        ASSERT_TRUE(wait_for_padding_at_most(out, out.buffer_frames() - packet_frames));
      }
      play_packet(playback, tone.next(), open_sdl_audio_output, base::system_clock());
    }
    ASSERT_TRUE(playback.player.has_value());
    format = playback.player->output().mix_format();
    ASSERT_TRUE(wait_for_padding_at_most(playback.player->output(), 0))
        << "the queue was not played";
  }
  ASSERT_EQ(format.bits_per_sample, 16);
  ASSERT_FALSE(format.is_float);
  const auto bytes = testing::read_bytes(file);
  std::filesystem::remove_all(dir);
  const std::size_t frame_bytes = std::size_t{format.mix_channels} * 2;
  std::vector<double> left;
  for (std::size_t off = 0; off + frame_bytes <= bytes.size(); off += frame_bytes) {
    left.push_back(read_at<std::int16_t>(bytes, off));
  }
  // The device plays silence whenever its queue runs dry (before the first packet, after the
  // last, and while this thread was not scheduled on a loaded machine). Runs of silence are
  // cut out so the tone is analysed as the continuous signal it was sent as.
  std::vector<double> sound;
  std::size_t zeros = 0;
  constexpr std::size_t kSilentRun = 32;
  for (std::size_t i = 0; i < left.size(); ++i) {
    zeros = left[i] == 0 ? zeros + 1 : 0;
    sound.push_back(left[i]);
    if (zeros == kSilentRun) sound.resize(sound.size() - kSilentRun);
    if (zeros > kSilentRun) sound.pop_back();
  }
  ASSERT_GT(sound.size(), format.mix_rate / 2) << "less than half a second was played";
  double best_hz = 0, best = -1;
  for (double hz = 100; hz <= 4000; hz += 5) {
    const double p = power_at(sound, hz, format.mix_rate);
    if (p > best) {
      best = p;
      best_hz = hz;
    }
  }
  EXPECT_NEAR(best_hz, 440, 5);
}

}  // namespace
}  // namespace quonvel::codec
