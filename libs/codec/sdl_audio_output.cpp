// AudioOutput on SDL2's audio queue.

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/diag.h"
#include "codec/audio_output.h"

namespace quonvel::codec {
namespace {

AudioError sdl_error(const char* step) { return AudioError{std::string(step) + SDL_GetError()}; }

// SDL's audio start-up and shut-down are not safe to run on two threads at once (with ALSA a
// second thread's start-up meets the first one's teardown and crashes), and a session's audio
// thread may still be closing its device while the next session's opens one.
std::mutex& sdl_audio_mutex() {
  static std::mutex m;
  return m;
}

constexpr std::string_view kAudioLog = "quonvel_viewer_audio.txt";

// The ALSA library reports every failed start-up (no card, no configuration) on stderr by
// default, eight lines each time; a developer finds them in the audio debug log instead.
void alsa_error_to_debug_log(const char* file, int line, const char* function, int err,
                             const char* format, ...) {
  if (!base::debug_log_enabled()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  base::debug_log_line(kAudioLog,
                       fmt::format("ALSA {}:{} ({}) {}{}{}", file, line, function, text,
                                   err != 0 ? ": " : "", err != 0 ? snd_strerror(err) : ""));
}

// One line in the audio debug log for every device start, whatever its outcome: how often the
// program tried shows there, beside what the sound library said each time.
constexpr std::string_view kStartLine = "device start: ";

AudioError logged_start(AudioError error) {
  base::debug_log_line(kAudioLog, fmt::format("{}failed: {}", kStartLine, error.text));
  return error;
}

// Owned by the audio thread. SDL plays the queue on its own thread; we only append to it.
class SdlAudioOutput final : public AudioOutput {
 public:
  SdlAudioOutput(SDL_AudioDeviceID device, MixFormat format)
      : device_(device),
        format_(format),
        frame_bytes_(std::uint32_t{format.mix_channels} * (format.bits_per_sample / 8)),
        // The 100 ms the device may hold ahead of playback.
        buffer_frames_(std::max<std::uint32_t>(format.mix_rate / 10, 1)) {}

  ~SdlAudioOutput() override {
    std::lock_guard lock(sdl_audio_mutex());
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  MixFormat mix_format() const override { return format_; }
  std::uint32_t buffer_frames() const override { return buffer_frames_; }

  std::expected<std::uint32_t, AudioError> current_padding() override {
    const std::uint32_t queued = SDL_GetQueuedAudioSize(device_) / frame_bytes_;
    return std::min(queued, buffer_frames_);
  }

  std::expected<std::span<std::uint8_t>, AudioError> get_buffer(std::uint32_t frames) override {
    if (frames > buffer_frames_) return std::unexpected(AudioError{"GetBuffer: too many frames"});
    staging_.assign(std::size_t{frames} * frame_bytes_, 0);
    return std::span<std::uint8_t>(staging_);
  }

  std::expected<void, AudioError> release_buffer(std::uint32_t frames_written) override {
    const std::size_t bytes = std::min(std::size_t{frames_written} * frame_bytes_, staging_.size());
    if (bytes > 0 && SDL_QueueAudio(device_, staging_.data(), static_cast<Uint32>(bytes)) != 0) {
      return std::unexpected(sdl_error("ReleaseBuffer: "));
    }
    return {};
  }

 private:
  SDL_AudioDeviceID device_;
  MixFormat format_;
  std::uint32_t frame_bytes_;
  std::uint32_t buffer_frames_;
  std::vector<std::uint8_t> staging_;
};

// The sample formats the render step can write; SDL converts anything else for us.
std::optional<MixFormat> mix_format_of(const SDL_AudioSpec& spec) {
  MixFormat f;
  f.mix_rate = static_cast<std::uint32_t>(spec.freq);
  f.mix_channels = spec.channels;
  switch (spec.format) {
    case AUDIO_F32SYS:
      f.bits_per_sample = 32;
      f.is_float = true;
      return f;
    case AUDIO_S32SYS:
      f.bits_per_sample = 32;
      return f;
    case AUDIO_S16SYS:
      f.bits_per_sample = 16;
      return f;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, AudioError> open_sdl_audio_output() {
  std::lock_guard lock(sdl_audio_mutex());
  // SDL loads the same ALSA library, so its start-up reports through this handler.
  static std::once_flag alsa_errors;
  std::call_once(alsa_errors, [] { snd_lib_error_set_handler(alsa_error_to_debug_log); });
  const bool was_up = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return std::unexpected(logged_start(sdl_error("SDL audio: ")));
  }
  // The start that brings SDL's audio up keeps it up: in the program, for the life of the
  // process. A device that fails to open is tried again every 2 s; taking the driver down
  // between tries would start it (and let it report its start-up) anew each time. Whoever takes
  // SDL's audio down completely (a test that restores SDL) gets it kept up by the next start.
  if (!was_up) (void)SDL_InitSubSystem(SDL_INIT_AUDIO);
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 960;  // SDL's own period; our buffer is the 100 ms queue limit
  want.callback = nullptr;
  SDL_AudioSpec got{};
  const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  // The device's own rate and channel count are taken as they are (the render step maps them);
  // the sample format stays 16-bit and SDL converts it if the device wants another.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, allowed);
  if (device == 0) {
    AudioError error = sdl_error("SDL_OpenAudioDevice: ");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return std::unexpected(logged_start(std::move(error)));
  }
  auto format = mix_format_of(got);
  if (!format || format->mix_rate == 0 || format->mix_channels == 0) {
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return std::unexpected(logged_start(AudioError{"SDL_OpenAudioDevice: unusable mix format"}));
  }
  auto output = std::make_unique<SdlAudioOutput>(device, *format);
  SDL_PauseAudioDevice(device, 0);
  base::debug_log_line(kAudioLog, fmt::format("{}opened, {} Hz, {} channels", kStartLine,
                                              format->mix_rate, format->mix_channels));
  return output;
}

}  // namespace quonvel::codec
