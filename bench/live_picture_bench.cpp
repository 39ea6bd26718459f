// A session's picture on a machine that cannot both decode and draw every picture: a stream
// made in the run (H.264 and AV1, 4K at 60 and 30 pictures a second, 1080p at 60) sent at its
// own pace into the session's threads as the KCP driver delivers it (the sender waits while
// the incoming queue is full, as the PC does when KCP's window closes), decoded by the receive
// thread with the program's decoder, and drawn by this thread through the viewer's GUI host and
// renderer on the software rasteriser (Xvfb, llvmpipe) in a 1920x1080 window, with the toolbar.
// The whole process (the X server it starts included) runs on two cores.
//
// Two ways of drawing, on the same stream one after the other:
//  - every_picture: each changed view state is drawn as soon as the window's loop wakes for it;
//  - newest_wins: as the viewer draws (pipeline::draw_changed_view): a picture with messages
//    waiting behind it waits for the newer one, a few drawings' time at most.
// Figures: the lag of each drawn picture behind the moment the PC had it (p50, p95, after the
// stream's first second), how far the picture on screen was behind the newest one sent when the
// stream ended (it keeps growing when the viewer falls behind), pictures decoded and drawn a
// second, and beside them the pictures a second of plain decoding of the same stream on the
// same cores (the program's decoder, nothing drawn): the rate the stream could be kept up with.
//   live_picture_bench [--cores=N] [--seconds=S] [--benchmark_out=PATH] [--benchmark_filter=RE]

#include <SDL.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/testing/media_fixtures.h"
#include "codec/video_decoder.h"
#include "figures.h"
#include "platform/testing/xvfb.h"
#include "protocol/app_message.h"
#include "session_crypto/session_cipher.h"
#include "session_crypto/testing/session_pair.h"
#include "transport/incoming_queue.h"
#include "transport/kcp_driver.h"
#include "viewer/gui/host.h"
#include "viewer/gui/ui_state.h"
#include "viewer/pipeline/picture_pacing.h"
#include "viewer/pipeline/session_handle.h"
#include "viewer/screens/session_ui.h"

namespace {

namespace codec = quonvel::codec;
namespace pl = quonvel::viewer::pipeline;
namespace gui = quonvel::viewer::gui;
namespace gpu = quonvel::viewer::gpu;
using quonvel::protocol::Bytes;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kClipFrames = 120;  // two seconds at 60, looped; each loop starts at a key frame
constexpr std::uint32_t kWindowW = 1920, kWindowH = 1080;

struct Clip {
  std::string name;
  codec::VideoCodec codec;
  int width, height;
  std::vector<Bytes> units;
};

Clip make_clip(codec::VideoCodec which, int width, int height, const std::string& bitrate) {
  const bool h264 = which == codec::VideoCodec::H264;
  Clip clip{std::string(h264 ? "h264_" : "av1_") + std::to_string(height) + "p",
            which,
            width,
            height,
            {}};
  const auto dir = codec::testing::make_scratch_dir();
  const auto stream = dir / (h264 ? "clip.h264" : "clip.obu");
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=60",
      "-frames:v",
      std::to_string(kClipFrames),
      "-pix_fmt",
      "yuv420p",
      "-b:v",
      bitrate};
  // As a PC's live encoder makes them: no reordering, one key frame a clip.
  if (h264) {
    args.insert(args.end(), {"-maxrate", bitrate, "-bufsize", bitrate, "-c:v", "libx264", "-preset",
                             "veryfast", "-tune", "zerolatency", "-bf", "0", "-x264-params",
                             "aud=1:keyint=120", "-f", "h264"});
  } else {
    args.insert(args.end(), {"-c:v", "libsvtav1", "-preset", "12", "-g", "120", "-svtav1-params",
                             "pred-struct=1", "-f", "obu"});
  }
  args.push_back(stream.string());
  if (codec::testing::run_ffmpeg(args)) {
    const Bytes bytes = codec::testing::read_bytes(stream);
    clip.units = h264 ? codec::testing::split_h264_access_units(bytes)
                      : codec::testing::split_av1_temporal_units(bytes);
  }
  std::filesystem::remove_all(dir);
  return clip;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Which access unit each decoded picture came from, by the picture's memory: a picture's planes
// are not reused while anyone holds it, so the picture a drawing holds is found.
class PictureIndex {
 public:
  void add(const void* key, std::int64_t index) {
    std::lock_guard lock(mutex_);
    index_[key] = index;
  }
  std::int64_t find(const void* key) const {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    return it == index_.end() ? -1 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<const void*, std::int64_t> index_;
};

const void* picture_key(const codec::DecodedFrame& f) {
  return f.planes ? static_cast<const void*>(f.planes->data[0])
                  : static_cast<const void*>(f.bytes.data());
}

// The program's decoder, noting which access unit each picture came from.
class IndexingDecoder final : public codec::VideoDecoder {
 public:
  IndexingDecoder(std::unique_ptr<codec::VideoDecoder> inner, std::shared_ptr<PictureIndex> index)
      : inner_(std::move(inner)), index_(std::move(index)) {}
  codec::VideoCodec codec() const override { return inner_->codec(); }
  std::expected<void, codec::DecoderError> set_input_type(
      std::uint32_t fps, std::optional<std::span<const std::uint8_t>> params) override {
    return inner_->set_input_type(fps, params);
  }
  std::expected<codec::FeedStatus, codec::DecoderError> feed(
      std::span<const std::uint8_t> unit) override {
    auto fed = inner_->feed(unit);
    if (fed && *fed == codec::FeedStatus::Accepted) ++fed_;
    return fed;
  }
  std::expected<std::optional<codec::DecodedFrame>, codec::DecoderError> pull() override {
    auto pulled = inner_->pull();
    // Low delay: the picture of the access unit fed last.
    if (pulled && *pulled) index_->add(picture_key(**pulled), fed_ - 1);
    return pulled;
  }
  std::shared_ptr<codec::PictureBuffers> picture_buffers() const override {
    return inner_->picture_buffers();
  }

 private:
  std::unique_ptr<codec::VideoDecoder> inner_;
  std::shared_ptr<PictureIndex> index_;
  std::int64_t fed_ = 0;
};

// Wake-ups of the window's loop by the receive thread.
class Wakes {
 public:
  void wake() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_one();
  }
  void wait(std::uint64_t& seen, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, until, [&] { return count_ != seen; });
    seen = count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

struct RunFigures {
  std::vector<double> lag_ms;  // of each drawn picture after the stream's first second
  // How far the picture on screen was behind the stream when its last picture was sent.
  double behind_at_end_ms = 0;
  double decoded_per_s = 0, drawn_per_s = 0;
  double draw_ms = 0;      // the median time of a drawing (GUI pass, upload, draw, present)
  double max_held_ms = 0;  // the longest a unit waited at the sender for room
};

RunFigures live_run(gui::GuiHost& host, const Clip& clip, int fps, double seconds,
                    bool newest_wins) {
  auto ciphers = quonvel::session_crypto::testing::make_session_pair();
  auto incoming = quonvel::transport::make_incoming_queue();
  auto wire = quonvel::base::make_channel<Bytes>();
  quonvel::transport::OutboundQueue outbound{
      wire.sender, std::make_shared<std::atomic<std::uint64_t>>(0), nullptr};
  auto view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  auto index = std::make_shared<PictureIndex>();
  auto wakes = std::make_shared<Wakes>();
  pl::PipelineDeps deps;
  deps.create_decoder = [index](std::uint32_t w, std::uint32_t h, std::uint32_t f,
                                codec::VideoCodec c)
      -> std::expected<std::unique_ptr<codec::VideoDecoder>, codec::DecoderError> {
    auto made = codec::create_video_decoder(w, h, f, c);
    if (!made) return std::unexpected(made.error());
    return std::make_unique<IndexingDecoder>(std::move(*made), index);
  };
  deps.file_client = pl::PipelineDeps::drain_file_client_input;
  deps.clipboard = pl::PipelineDeps::drain_clipboard_input;
  deps.wake_ui = [wakes] { wakes->wake(); };
  const auto count = static_cast<std::int64_t>(seconds * fps);
  RunFigures out;
  std::vector<Clock::time_point> due(static_cast<std::size_t>(count));
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(300);
  for (std::int64_t k = 0; k < count; ++k) {
    due[k] = start + std::chrono::microseconds(k * 1'000'000 / fps);
  }
  std::atomic<bool> stop{false};
  std::atomic<double> max_held{0};
  {
    pl::SessionHandle handle = pl::start_session_pipeline(
        pl::PipelineParams{.width = static_cast<std::uint32_t>(clip.width),
                           .height = static_cast<std::uint32_t>(clip.height),
                           .fps = static_cast<std::uint32_t>(fps)},
        outbound, std::move(incoming.queue), ciphers.initiator, view, std::move(deps));
    // The PC: each picture at its time, held while the viewer's incoming queue is full.
    std::thread sender([&] {
      const std::uint8_t codec_byte = clip.codec == codec::VideoCodec::H264 ? 0 : 1;
      for (std::int64_t k = 0; k < count && !stop; ++k) {
        std::this_thread::sleep_until(due[k]);
        while (incoming.feed.room() == 0 && !stop) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        max_held = std::max(max_held.load(), Ms(Clock::now() - due[k]).count());
        const Bytes& unit = clip.units[static_cast<std::size_t>(k) % clip.units.size()];
        Bytes payload(10, 0);
        payload[4] = k % kClipFrames == 0 ? 1 : 0;
        payload[9] = codec_byte;
        payload.insert(payload.end(), unit.begin(), unit.end());
        auto sealed = quonvel::session_crypto::seal_batch(
            *ciphers.responder,
            quonvel::protocol::wrap_app_message(quonvel::protocol::AppMessageKind::Video, payload));
        (void)incoming.feed.push(std::move(*sealed));
      }
    });

    // The window's loop.
    gui::UiState ui = gui::new_ui_state("local", "482 913");
    std::uint64_t woken = 0, seen = 0;
    std::optional<Clock::time_point> drawn_at;
    std::int64_t drawn = 0;
    std::vector<double> draw_times;
    Clock::duration drawing_took{};
    const Clock::time_point end = due.back() + std::chrono::milliseconds(500);
    // The first second (the first key frame, the decoder's threads starting) is left out of the
    // lag's figures.
    const Clock::time_point settled = start + std::chrono::seconds(1);
    std::int64_t on_screen_at_end = -1;
    while (Clock::now() < end) {
      wakes->wait(woken, std::min(end, Clock::now() + std::chrono::seconds(1)));
      SDL_Event e;
      while (SDL_PollEvent(&e)) host.process_event(e);
      auto [counter, catching_up, frame] = view->with([](const pl::SessionViewState& v) {
        return std::tuple{v.change_counter, v.catching_up, v.frame};
      });
      if (counter == seen || !frame) continue;
      const auto now = Clock::now();
      if (newest_wins && !pl::draw_changed_view(catching_up, drawn_at, drawing_took, now)) {
        continue;
      }
      seen = counter;
      drawn_at = now;
      gpu::SessionFrameInputs in;
      in.geom = {0, 0, kWindowW, kWindowH, 0, 0, 1, 1};
      in.frame_width = frame->width;
      in.frame_height = frame->height;
      if (frame->planes) {
        gpu::PlanarPicture planes;
        for (int i = 0; i < 3; ++i) {
          planes.data[i] = frame->planes->data[i];
          planes.stride[i] = frame->planes->stride[i];
        }
        in.frame_planes = planes;
      } else {
        in.frame_bytes = std::span<const std::uint8_t>(frame->bytes);
      }
      in.new_frame = true;
      const auto draw_start = Clock::now();
      host.begin_frame();
      quonvel::viewer::screens::draw_session_ui(ui);
      in.gui = host.end_frame();
      host.renderer().render_session_frame(in);
      const auto shown = Clock::now();
      drawing_took = shown - draw_start;
      draw_times.push_back(Ms(drawing_took).count());
      const std::int64_t k = index->find(picture_key(*frame));
      if (k < 0 || k >= count) continue;
      ++drawn;
      if (shown <= due.back()) on_screen_at_end = k;
      if (due[static_cast<std::size_t>(k)] >= settled) {
        out.lag_ms.push_back(Ms(shown - due[static_cast<std::size_t>(k)]).count());
      }
    }
    stop = true;
    sender.join();
    incoming.feed.reset();
    // Over the stream's own length: the stream's rate when every picture was decoded by the end.
    const double span = seconds;
    out.draw_ms = percentile(draw_times, 0.5);
    std::int64_t decoded = 0;
    // The last picture's access unit tells how far decoding got.
    if (auto f = view->with([](const pl::SessionViewState& v) { return v.frame; })) {
      decoded = index->find(picture_key(*f)) + 1;
    }
    out.decoded_per_s = static_cast<double>(decoded) / span;
    out.drawn_per_s = static_cast<double>(drawn) / span;
    out.max_held_ms = max_held.load();
    out.behind_at_end_ms =
        on_screen_at_end < 0
            ? seconds * 1000
            : Ms(due.back() - due[static_cast<std::size_t>(on_screen_at_end)]).count();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return out;
}

// Pictures a second of the program's decoder alone on the same stream, as fast as it goes.
double plain_decoding_per_s(const Clip& clip, double seconds, int fps) {
  auto decoder = codec::create_video_decoder(clip.width, clip.height, fps, clip.codec);
  if (!decoder) return 0;
  const auto count = static_cast<std::int64_t>(seconds * fps);
  std::int64_t pictures = 0;
  const auto start = Clock::now();
  for (std::int64_t k = 0; k < count; ++k) {
    (void)(*decoder)->feed(clip.units[static_cast<std::size_t>(k) % clip.units.size()]);
    auto frame = (*decoder)->pull();
    if (frame && *frame) ++pictures;
  }
  return static_cast<double>(pictures) / (Ms(Clock::now() - start).count() / 1000.0);
}

// The first `cores` processors this process may run on become the only ones it (and what it
// starts) runs on.
void keep_to_cores(int cores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  std::string list;
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cores; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    list += (n++ ? "," : "") + std::to_string(cpu);
  }
  if (sched_setaffinity(0, sizeof chosen, &chosen) == 0) {
    std::printf("live_picture_bench: on processors %s\n", list.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int cores = 2;
  double seconds = 8;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cores=", 8) == 0) cores = std::max(1, std::atoi(argv[i] + 8));
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      seconds = std::max(2.0, std::atof(argv[i] + 10));
  }
  quonvel::bench::FigureFile figures(argc, argv);
  std::vector<Clip> clips;
  for (auto which : {codec::VideoCodec::H264, codec::VideoCodec::Av1}) {
    clips.push_back(make_clip(which, 3840, 2160, "16M"));
    clips.push_back(make_clip(which, 1920, 1080, "6M"));
  }
  for (const Clip& c : clips) {
    if (c.units.size() != kClipFrames) {
      std::fprintf(stderr, "live_picture_bench: %s has %zu pictures\n", c.name.c_str(),
                   c.units.size());
      return 1;
    }
  }
  keep_to_cores(cores);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  char dir[] = "/tmp/live_picture_bench.XXXXXX";
  if (::mkdtemp(dir) != nullptr) ::setenv("XDG_CONFIG_HOME", dir, 1);
  quonvel::platform::testing::Xvfb xvfb(2000, 1200);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "live_picture_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  gui::HostOptions options;
  options.window.width = kWindowW;
  options.window.height = kWindowH;
  options.window.hidden = false;
  options.exit_on_failure = false;
  auto host = gui::GuiHost::create(std::move(options));
  if (!host) {
    std::fprintf(stderr, "live_picture_bench: %s\n", host.error().c_str());
    return 1;
  }
  (*host)->renderer().resize_surface(kWindowW, kWindowH);

  std::printf("%-18s %-13s %8s %8s %9s %9s %8s %8s %8s %9s\n", "stream", "drawing", "lag p50",
              "lag p95", "end behind", "decoded/s", "drawn/s", "draw", "plain/s", "held max");
  for (const Clip& clip : clips) {
    for (int fps : {60, 30}) {
      if (clip.height < 2160 && fps == 30) continue;  // 1080p at 60 only
      const std::string stream = clip.name + std::to_string(fps);
      for (bool newest_wins : {false, true}) {
        const std::string name = stream + (newest_wins ? "/newest_wins" : "/every_picture");
        if (!figures.wanted(name)) continue;
        for (int r = 0; r < figures.repetitions(); ++r) {
          const RunFigures f = live_run(**host, clip, fps, seconds, newest_wins);
          const double plain = plain_decoding_per_s(clip, std::min(seconds, 4.0), fps);
          const double p50 = percentile(f.lag_ms, 0.5), p95 = percentile(f.lag_ms, 0.95);
          std::printf("%-18s %-13s %6.0fms %6.0fms %7.0fms %9.1f %8.1f %6.0fms %8.1f %7.0fms\n",
                      stream.c_str(), newest_wins ? "newest_wins" : "every_picture", p50, p95,
                      f.behind_at_end_ms, f.decoded_per_s, f.drawn_per_s, f.draw_ms, plain,
                      f.max_held_ms);
          std::fflush(stdout);
          figures.add(name, {{"lag_p50_ms", p50},
                             {"lag_p95_ms", p95},
                             {"behind_at_end_ms", f.behind_at_end_ms},
                             {"decoded_per_s", f.decoded_per_s},
                             {"drawn_per_s", f.drawn_per_s},
                             {"draw_ms", f.draw_ms},
                             {"plain_decoding_per_s", plain},
                             {"sender_held_max_ms", f.max_held_ms}});
        }
      }
    }
  }
  host->reset();
  SDL_Quit();
  return 0;
}
