// What a session's worker threads add on top of the work itself.
// (a) A video message from the peer's KCP driver through a loopback shim (which stamps the
//     message's last datagram) into the viewer's driver, receive thread and decoder, until its
//     picture is in the view state; one message in flight. Beside it the bare decoder's time on
//     the same access units (a decoder made as the program makes it, so with its thread count),
//     each decoded just before the pipeline gets it, so both see the same load. The added
//     latency is taken picture by picture: the pipeline's time for a picture less the time its
//     own decoder took on that very picture (which the receive thread puts in the view state).
//     Less the bare decoder's time on the same picture it would not be honest at the tail: the
//     two decodes are separate runs, and on a loaded machine either may lose the processor for
//     tens of milliseconds, so the 99th percentile of that difference is the decoder's own
//     spread, not anything the pipeline adds. The bare decoder still shows that the pipeline's
//     decoding is no slower than a decoder of its own. At 640x360 and 1080p, 300 pictures, so
//     the 99th percentile is not simply the slowest picture.
// (b) An InputEvent on input_tx until its sealed datagram is on the outbound queue, beside
//     encoding, sealing and queueing it inline.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/testing/media_fixtures.h"
#include "codec/video_decoder.h"
#include "figures.h"
#include "protocol/app_message.h"
#include "protocol/input_msg.h"
#include "session_crypto/session_cipher.h"
#include "session_crypto/testing/session_pair.h"
#include "transport/kcp_driver.h"
#include "transport/testing/udp_shim.h"
#include "viewer/pipeline/senders.h"
#include "viewer/pipeline/session_handle.h"

namespace {

namespace codec = quonvel::codec;
namespace pl = quonvel::viewer::pipeline;
namespace transport = quonvel::transport;
namespace sc = quonvel::session_crypto;
using quonvel::protocol::Bytes;
using SteadyClock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kFrames = 300;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<Bytes> make_clip(int width, int height) {
  const auto dir = codec::testing::make_scratch_dir();
  const auto stream = dir / "bench.h264";
  std::vector<Bytes> units;
  if (codec::testing::run_ffmpeg(
          {"-f",
           "lavfi",
           "-i",
           "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
           "-frames:v",
           std::to_string(kFrames),
           "-pix_fmt",
           "yuv420p",
           "-c:v",
           "libx264",
           "-preset",
           "veryfast",
           "-tune",
           "zerolatency",
           "-bf",
           "0",
           "-x264-params",
           "aud=1:keyint=30",
           "-f",
           "h264",
           stream.string()})) {
    units = codec::testing::split_h264_access_units(codec::testing::read_bytes(stream));
  }
  std::filesystem::remove_all(dir);
  return units;
}

// The bare decoder's time for one access unit, made with the settings the program uses.
class BareDecoder {
 public:
  BareDecoder(int width, int height) {
    if (auto d = codec::create_video_decoder(width, height, 30, codec::VideoCodec::H264)) {
      decoder_ = std::move(*d);
    }
  }
  // Microseconds to the picture of `unit`, or nothing when it gave none.
  std::optional<double> decode(const Bytes& unit) {
    if (!decoder_) return std::nullopt;
    const auto t0 = SteadyClock::now();
    (void)decoder_->feed(unit);
    auto picture = decoder_->pull();
    if (!picture || !*picture) return std::nullopt;
    return Micros(SteadyClock::now() - t0).count();
  }

 private:
  std::unique_ptr<codec::VideoDecoder> decoder_;
};

transport::UdpSocket bind_loopback() {
  auto s =
      transport::UdpSocket::bind(transport::Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return std::move(*s);
}

transport::KcpSession start(transport::UdpSocket socket, transport::Endpoint peer) {
  transport::KcpConnection c;
  c.socket = std::move(socket);
  c.peer_addr = peer;
  c.path_label = "PUNCH";
  return std::move(*transport::start_kcp_driver(std::move(c)));
}

// When the receive thread last woke the window's loop, in steady-clock ticks.
class WakeStamp {
 public:
  void stamp() {
    {
      std::lock_guard lock(mutex_);
      at_ = SteadyClock::now().time_since_epoch().count();
    }
    woken_.notify_one();
  }

  // The last wake-up so far; taken before the message is sent.
  std::int64_t last() {
    std::lock_guard lock(mutex_);
    return at_;
  }

  struct Shown {
    std::int64_t at = 0;   // the wake-up, in steady-clock ticks
    double decode_us = 0;  // the receive thread's decoding of the picture
  };

  // The first wake-up after `previous` that finds a picture other than `before` in `view`, or
  // nothing within 2 s.
  std::optional<Shown> wait_until_shown(pl::SharedViewState& view,
                                        const codec::DecodedFrame* before, std::int64_t previous) {
    std::unique_lock lock(mutex_);
    // The receive thread wakes the loop after it put the picture in: a wake-up that finds the
    // new picture there is the one for it.
    double decode_ms = 0;
    const bool shown = woken_.wait_for(lock, std::chrono::seconds(2), [&] {
      return at_ != previous && view.with([&](pl::SessionViewState& v) {
        decode_ms = v.decode_ms;
        return v.frame.get() != before;
      });
    });
    if (!shown) return std::nullopt;
    return Shown{.at = at_, .decode_us = decode_ms * 1000.0};
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::int64_t at_ = 0;
};

// Each picture's time through the pipeline and through the bare decoder, in microseconds.
struct PictureTimes {
  std::vector<double> pipeline, bare;
  std::vector<double> own_decode;  // the pipeline's decoder on the picture
};

PictureTimes pipeline_us(const std::vector<Bytes>& units, int width, int height,
                         BareDecoder& bare) {
  PictureTimes times;
  auto ciphers = sc::testing::make_session_pair();
  auto sa = bind_loopback();
  auto sb = bind_loopback();
  const auto a_addr = sa.local_endpoint().value();
  const auto b_addr = sb.local_endpoint().value();
  std::atomic<std::int64_t> last_stamp{0};
  transport::testing::UdpShim shim(
      a_addr, b_addr,
      [&](std::string_view datagram, std::size_t) {
        // Acknowledgements of the viewer's keep-alives are small; only message data counts.
        if (datagram.size() > 100) last_stamp = SteadyClock::now().time_since_epoch().count();
        return true;
      },
      [](std::string_view, std::size_t) { return true; });
  auto peer = start(std::move(sa), shim.a_side());
  auto viewer = start(std::move(sb), shim.b_side());
  auto view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  // The picture counts as shown when the receive thread wakes the window's loop for it, as in
  // the program. Stamping it there, and waiting for it asleep, keeps this thread's own
  // scheduling out of the figure and leaves the processors to the pipeline's threads.
  WakeStamp woken;
  pl::PipelineDeps deps;
  deps.wake_ui = [&woken] { woken.stamp(); };
  {
    pl::SessionHandle handle = pl::start_session_pipeline(
        pl::PipelineParams{.width = static_cast<std::uint32_t>(width),
                           .height = static_cast<std::uint32_t>(height),
                           .fps = 30},
        viewer.outbound, std::move(viewer.incoming), ciphers.initiator, view, std::move(deps));
    for (std::size_t i = 0; i < units.size(); ++i) {
      Bytes payload(10, 0);
      payload[4] = i % 30 == 0 ? 1 : 0;
      payload.insert(payload.end(), units[i].begin(), units[i].end());
      auto sealed = sc::seal_batch(
          *ciphers.responder,
          quonvel::protocol::wrap_app_message(quonvel::protocol::AppMessageKind::Video, payload));
      const std::optional<double> bare_us = bare.decode(units[i]);
      const auto* before = view->with([](pl::SessionViewState& v) { return v.frame.get(); });
      const std::int64_t previous = woken.last();
      (void)transport::queue_datagram(peer.outbound, std::move(*sealed));
      const auto shown = woken.wait_until_shown(*view, before, previous);
      if (shown && bare_us) {
        times.pipeline.push_back(static_cast<double>(shown->at - last_stamp.load()) / 1000.0);
        times.bare.push_back(*bare_us);
        times.own_decode.push_back(shown->decode_us);
      }
    }
  }
  peer.stop->store(true);
  viewer.stop->store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return times;
}

// Times the pipeline and the bare decoder on `units` and records the figures under `name`.
void video_run(const std::vector<Bytes>& units, int width, int height,
               quonvel::bench::FigureFile& figures) {
  BareDecoder bare_decoder(width, height);
  const PictureTimes t = pipeline_us(units, width, height, bare_decoder);
  std::vector<double> added(t.pipeline.size()), over_bare(t.pipeline.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    added[i] = t.pipeline[i] - t.own_decode[i];
    over_bare[i] = t.pipeline[i] - t.bare[i];
  }
  const double p50 = percentile(t.pipeline, 0.5), p99 = percentile(t.pipeline, 0.99);
  const double b50 = percentile(t.bare, 0.5), b99 = percentile(t.bare, 0.99);
  const double d50 = percentile(t.own_decode, 0.5), d99 = percentile(t.own_decode, 0.99);
  const double a50 = percentile(added, 0.5), a99 = percentile(added, 0.99);
  const double o50 = percentile(over_bare, 0.5), o99 = percentile(over_bare, 0.99);
  std::printf(
      "(a) %dx%d, %zu pictures: last datagram to picture p50 %.0f us p99 %.0f us; its decoding "
      "p50 %.0f us p99 %.0f us; bare decoder p50 %.0f us p99 %.0f us; added per picture p50 "
      "%.0f us p99 %.0f us (goals < 1000, < 2000); less the bare decoder p50 %.0f us p99 %.0f "
      "us\n",
      width, height, added.size(), p50, p99, d50, d99, b50, b99, a50, a99, o50, o99);
  if (added.size() != units.size()) return;  // not a full run
  figures.add("video_" + std::to_string(width) + "x" + std::to_string(height),
              {{"pipeline_p50_us", p50},
               {"pipeline_p99_us", p99},
               {"bare_p50_us", b50},
               {"bare_p99_us", b99},
               {"decode_p50_us", d50},
               {"decode_p99_us", d99},
               {"over_bare_p50_us", o50},
               {"over_bare_p99_us", o99},
               {"added_p50_us", a50},
               {"added_p99_us", a99}});
}

void input_run() {
  constexpr int kEvents = 2000;
  auto ciphers = sc::testing::make_session_pair();
  auto wire = quonvel::base::make_channel<Bytes>();
  transport::OutboundQueue queue{wire.sender, std::make_shared<std::atomic<std::uint64_t>>(0),
                                 nullptr};
  auto incoming = transport::make_incoming_queue();
  std::vector<double> piped, inline_times;
  {
    pl::PipelineDeps deps;
    deps.count_av1_decoders = [] { return 0; };
    pl::SessionHandle handle =
        pl::start_session_pipeline(pl::PipelineParams{.width = 640, .height = 360, .fps = 30},
                                   queue, std::move(incoming.queue), ciphers.initiator,
                                   std::make_shared<pl::SharedViewState>(), deps);
    (void)wire.receiver.recv();  // the announcement
    (void)wire.receiver.recv();
    for (int i = 0; i < kEvents; ++i) {
      const auto t0 = SteadyClock::now();
      handle.input_tx.send(quonvel::protocol::InputEvent::key_down(65));
      (void)wire.receiver.recv();
      piped.push_back(Micros(SteadyClock::now() - t0).count());
    }
  }
  for (int i = 0; i < kEvents; ++i) {
    const auto t0 = SteadyClock::now();
    auto bytes = quonvel::protocol::encode_input_event(quonvel::protocol::InputEvent::key_down(65));
    (void)pl::send_app_message(*ciphers.initiator, queue, 1, bytes);
    (void)wire.receiver.recv();
    inline_times.push_back(Micros(SteadyClock::now() - t0).count());
  }
  incoming.feed.reset();
  std::printf(
      "(b) input event to sealed datagram: p50 %.1f us p99 %.1f us; inline encode + seal + queue "
      "p50 %.1f us p99 %.1f us\n",
      percentile(piped, 0.5), percentile(piped, 0.99), percentile(inline_times, 0.5),
      percentile(inline_times, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  quonvel::bench::FigureFile figures(argc, argv);
  const int repetitions = std::min(figures.repetitions(), 5);
  for (const auto& [width, height] : {std::pair{640, 360}, std::pair{1920, 1080}}) {
    const auto units = make_clip(width, height);
    if (units.size() != static_cast<std::size_t>(kFrames)) {
      std::fprintf(stderr, "could not make the %dx%d clip with ffmpeg\n", width, height);
      return 1;
    }
    for (int r = 0; r < repetitions; ++r) video_run(units, width, height, figures);
  }
  input_run();
  return 0;
}
