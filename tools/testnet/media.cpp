#include "testnet/media.h"

#include <algorithm>
#include <cmath>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}
#include <opus/opus.h>

#include <fmt/format.h>

namespace quonvel::testnet {

namespace {

// The still picture's least quantiser: a good picture, and the same picture again encodes to
// next to nothing once it is reached.
constexpr int kStillQpMin = 24;

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

}  // namespace

std::expected<std::unique_ptr<VideoSource>, std::string> VideoSource::open(VideoSettings settings,
                                                                           std::uint64_t seed) {
  if (settings.width < 16 || settings.height < 16 || settings.width % 2 || settings.height % 2 ||
      settings.fps < 1 || settings.fps > 240) {
    return std::unexpected("unsupported picture size or frame rate");
  }
  std::unique_ptr<VideoSource> v(new VideoSource(settings, seed));
  if (auto r = v->open_encoder(); !r) return std::unexpected(r.error());
  return v;
}

VideoSource::~VideoSource() { close_encoder(); }

void VideoSource::close_encoder() {
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

std::expected<void, std::string> VideoSource::open_encoder() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return std::unexpected("libx264 encoder not available");
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!ctx_ || !frame_ || !packet_) return std::unexpected("out of memory");
  ctx_->width = settings_.width;
  ctx_->height = settings_.height;
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx_->time_base = AVRational{1, settings_.fps};
  ctx_->framerate = AVRational{settings_.fps, 1};
  ctx_->bit_rate = settings_.bitrate;
  ctx_->gop_size = settings_.fps * 10;  // key frames mostly on request
  ctx_->max_b_frames = 0;
  ctx_->thread_count = settings_.threads;
  av_opt_set(ctx_->priv_data, "preset", settings_.preset, 0);
  av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
  av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
  if (still_) ctx_->qmin = kStillQpMin;
  if (int err = avcodec_open2(ctx_, codec, nullptr); err < 0) {
    return std::unexpected("open libx264: " + av_text(err));
  }
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = settings_.width;
  frame_->height = settings_.height;
  if (int err = av_frame_get_buffer(frame_, 0); err < 0) {
    return std::unexpected("frame buffer: " + av_text(err));
  }
  return {};
}

std::expected<void, std::string> VideoSource::reconfigure(VideoSettings settings) {
  if (settings.width < 16 || settings.height < 16 || settings.fps < 1 || settings.fps > 240) {
    return std::unexpected("unsupported picture size or frame rate");
  }
  close_encoder();
  settings_ = settings;
  return open_encoder();
}

namespace {

struct Marker {
  int x, y, side;
};

// The bright square of picture `index`.
Marker marker_of(const VideoSettings& s, std::int64_t index) {
  const int side = std::max(8, s.height / 6);
  return Marker{static_cast<int>((index * 6) % std::max(1, s.width - side)), (s.height - side) / 2,
                side};
}

}  // namespace

std::array<float, 2> VideoSource::marker_centre() const {
  const Marker m = marker_of(settings_, painted_);
  return {(static_cast<float>(m.x) + static_cast<float>(m.side) / 2) /
              static_cast<float>(settings_.width),
          (static_cast<float>(m.y) + static_cast<float>(m.side) / 2) /
              static_cast<float>(settings_.height)};
}

// A still picture is encoded with a floor on its quantiser. At the stream's bit rate the encoder
// would otherwise go on refining the same picture, kilobytes a picture at every frame rate (more
// than a 1 Mbit/s link carries, and what the PC sends besides waits behind it), where a screen
// that does not change costs next to nothing. The encoder is opened anew for the change, so the
// next picture is a key frame.
std::expected<void, std::string> VideoSource::set_still(bool still) {
  if (still == still_) return {};
  still_ = still;
  close_encoder();
  if (auto opened = open_encoder(); !opened) {
    still_ = !still;  // the picture goes on as it was
    close_encoder();
    (void)open_encoder();
    return opened;
  }
  return {};
}

void VideoSource::paint(std::int64_t index) {
  // Diagonal bands that move one step per picture and a bright square that crosses the
  // picture, so every picture differs and motion is easy to see.
  const int w = settings_.width, h = settings_.height;
  const int shift = static_cast<int>((index * 4 + static_cast<std::int64_t>(seed_ % 256)) & 0xff);
  const Marker m = marker_of(settings_, index);
  const int box = m.side, bx = m.x, by = m.y;
  const int tint = settings_.pattern * 40;
  // The bands move in the picture's lower `moving_share`; above it they stand.
  const int still_rows = static_cast<int>((1.0 - settings_.moving_share) * h) & ~1;
  const int still_shift = static_cast<int>(seed_ % 256);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
    const int s = y < still_rows ? still_shift : shift;
    for (int x = 0; x < w; ++x) {
      bool in_box = x >= bx && x < bx + box && y >= by && y < by + box;
      row[x] = in_box ? 235 : static_cast<std::uint8_t>(16 + ((x + y + s) & 0x7f));
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    std::uint8_t* u = frame_->data[1] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[1];
    std::uint8_t* v = frame_->data[2] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[2];
    const int s = y * 2 < still_rows ? still_shift : shift;
    for (int x = 0; x < w / 2; ++x) {
      u[x] = static_cast<std::uint8_t>(64 + ((x * 2 + s + tint) & 0x7f));
      v[x] = static_cast<std::uint8_t>(64 + ((y * 2 + s + tint * 3) & 0x7f));
    }
  }
  if (settings_.counter) paint_counter(index);
}

void VideoSource::paint_counter(std::int64_t index) {
  const int w = settings_.width, h = settings_.height;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const bool set = ((index >> bit) & 1) != 0;
    for (bool inverted : {false, true}) {
      const CounterCell c = counter_cell(bit, inverted);
      // Even bounds, so the colour planes cover the same blocks.
      const int x0 = static_cast<int>(c.x0 * w) & ~1, x1 = static_cast<int>(c.x1 * w) & ~1;
      const int y0 = static_cast<int>(c.y0 * h) & ~1, y1 = static_cast<int>(c.y1 * h) & ~1;
      const std::uint8_t luma = set != inverted ? 235 : 16;
      for (int y = y0; y < y1; ++y) {
        std::fill_n(frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0] + x0,
                    x1 - x0, luma);
      }
      for (int y = y0 / 2; y < y1 / 2; ++y) {
        for (int plane : {1, 2}) {
          std::fill_n(frame_->data[plane] +
                          static_cast<std::ptrdiff_t>(y) * frame_->linesize[plane] + x0 / 2,
                      (x1 - x0) / 2, std::uint8_t{128});
        }
      }
    }
  }
}

std::expected<EncodedPicture, std::string> VideoSource::next(bool force_key) {
  if (int err = av_frame_make_writable(frame_); err < 0) return std::unexpected(av_text(err));
  if (!still_ || index_ == 0) painted_ = index_;
  paint(painted_);
  frame_->pts = index_++;
  frame_->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (int err = avcodec_send_frame(ctx_, frame_); err < 0) {
    return std::unexpected("encode: " + av_text(err));
  }
  // zerolatency without B-frames gives one packet per picture at once.
  int err = avcodec_receive_packet(ctx_, packet_);
  if (err < 0) return std::unexpected("encode: " + av_text(err));
  EncodedPicture out;
  out.data.assign(packet_->data, packet_->data + packet_->size);
  out.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(packet_);
  return out;
}

protocol::Bytes extract_parameter_sets(protocol::ByteView au) {
  protocol::Bytes out;
  // Start positions of NAL units (after their start code).
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (std::size_t n = 0; n < starts.size(); ++n) {
    std::size_t begin = starts[n];
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : au.size();
    // A 4-byte start code leaves a zero byte at the end of the previous unit.
    while (n + 1 < starts.size() && end > begin && au[end - 1] == 0) --end;
    if (begin >= end) continue;
    int type = au[begin] & 0x1f;
    if (type == 7 || type == 8) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), au.begin() + static_cast<std::ptrdiff_t>(begin),
                 au.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  return out;
}

protocol::Bytes video_payload(std::uint32_t number, bool key, std::uint32_t time_ms,
                              protocol::ByteView picture) {
  protocol::Bytes out;
  out.reserve(10 + picture.size());
  protocol::put_u32_be(out, number);
  protocol::put_u8(out, key ? 1 : 0);
  protocol::put_u32_be(out, time_ms);
  protocol::put_u8(out, 0);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

protocol::Bytes audio_payload(std::uint32_t number, std::uint32_t samples,
                              protocol::ByteView packet) {
  protocol::Bytes out;
  out.reserve(8 + packet.size());
  protocol::put_u32_be(out, number);
  protocol::put_u32_be(out, samples);
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

std::expected<std::unique_ptr<ToneSource>, std::string> ToneSource::open(double hz) {
  std::unique_ptr<ToneSource> t(new ToneSource(hz));
  int err = OPUS_OK;
  t->encoder_ = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || t->encoder_ == nullptr) {
    return std::unexpected(fmt::format("opus encoder: {}", opus_strerror(err)));
  }
  opus_encoder_ctl(t->encoder_, OPUS_SET_BITRATE(64000));
  return t;
}

ToneSource::~ToneSource() {
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
}

std::expected<protocol::Bytes, std::string> ToneSource::next() {
  std::int16_t pcm[kFrameSamples * kChannels];
  for (int i = 0; i < kFrameSamples; ++i) {
    double t = static_cast<double>(position_ + static_cast<std::uint64_t>(i)) / kRate;
    auto s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz_ * t));
    pcm[2 * i] = s;
    pcm[2 * i + 1] = s;
  }
  position_ += kFrameSamples;
  unsigned char packet[1500];
  int n = opus_encode(encoder_, pcm, kFrameSamples, packet, sizeof packet);
  if (n < 0) return std::unexpected(fmt::format("opus encode: {}", opus_strerror(n)));
  return protocol::Bytes(packet, packet + n);
}

}  // namespace quonvel::testnet
