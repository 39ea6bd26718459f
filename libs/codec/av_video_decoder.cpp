// The libavcodec implementation of VideoDecoder.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "codec/av_library.h"
#include "codec/av_settings.h"
#include "codec/nv12.h"
#include "codec/video_decoder.h"

namespace quonvel::codec {
namespace {

// Parameter sets are a few hundred bytes; anything far beyond that is not a parameter set.
constexpr std::size_t kMaxParamSetBytes = 1 << 20;

std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  av_strerror(code, buf.data(), buf.size());
  return std::string(buf.data());
}

// The libavcodec functions are reached through the table the decoders were made with.
struct ContextFree {
  const AvCodecApi* av;
  void operator()(AVCodecContext* c) const { av->free_context(&c); }
};
struct PacketFree {
  const AvCodecApi* av;
  void operator()(AVPacket* p) const { av->packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

// AV1 decoders in order of preference; both are software decoders.
constexpr std::array<const char*, 2> kAv1Decoders = {"libdav1d", "libaom-av1"};

// The decoders to try for `codec`, best first.
std::vector<const AVCodec*> candidate_decoders(const AvCodecApi& av, VideoCodec codec) {
  std::vector<const AVCodec*> found;
  if (codec == VideoCodec::H264) {
    if (const AVCodec* c = av.find_decoder_by_name("h264")) found.push_back(c);
    return found;
  }
  for (const char* name : kAv1Decoders) {
    if (const AVCodec* c = av.find_decoder_by_name(name)) found.push_back(c);
  }
  return found;
}

// Prefers VAAPI surfaces; when libavcodec cannot use them for this stream it calls again
// without them and we take the first software format.
AVPixelFormat pick_vaapi_format(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == AV_PIX_FMT_VAAPI) return *p;
  }
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) return *p;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

// Example, with both sides within kMaxPictureSide: 1920 x 1080 rounds to 1920 x 1152, which is
// 2,211,840 pixels, so the 16,777,216 default wins. 5000 x 5000 rounds to 5120 x 5120, which is
// 26,214,400 pixels, and that becomes the cap. An unannounced 0 x 0 gives 0 and so the default.
std::int64_t decoded_pixel_cap(std::uint32_t announced_width, std::uint32_t announced_height) {
  if (announced_width > kMaxPictureSide || announced_height > kMaxPictureSide) {
    return kDefaultMaxPixels;
  }
  // libavcodec checks the cap against the row length rounded up for its vector code; rounding
  // both sides up to 128 leaves room for that.
  auto rounded = [](std::uint32_t side) { return (std::int64_t{side} + 127) / 128 * 128; };
  return std::max(kDefaultMaxPixels, rounded(announced_width) * rounded(announced_height));
}

// thread_count 0 lets libavcodec pick the number of slice threads. max_frame_delay is a libdav1d
// private option, so it is set on priv_data only when the context was allocated for that decoder.
// For any other codec those options belong to something else.
void apply_low_delay_settings(AVCodecContext* ctx, std::uint32_t announced_width,
                              std::uint32_t announced_height) {
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Frame threading holds pictures back by one per thread; slice threading does not.
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = 0;
  ctx->max_pixels = decoded_pixel_cap(announced_width, announced_height);
  if (ctx->codec && std::strcmp(ctx->codec->name, "libdav1d") == 0) {
    av_opt_set_int(ctx->priv_data, "max_frame_delay", 1, 0);
  }
}

namespace {

// Owned by the receive thread.
class AvVideoDecoder final : public VideoDecoder {
 public:
  // Sides above kMaxPictureSide become 0 hints, that is "not announced", just as decoded_pixel_cap
  // treats them. The constructor cannot fail, so a failed packet or frame allocation shows only
  // through allocated(). ctx_ stays null until set_input_type opens a context.
  AvVideoDecoder(const AvCodecApi& av, const AVCodec* impl, VideoCodec codec, std::uint32_t width,
                 std::uint32_t height, BufferPtr hw_device)
      : av_(av),
        impl_(impl),
        codec_(codec),
        width_hint_(width <= kMaxPictureSide ? width : 0),
        height_hint_(height <= kMaxPictureSide ? height : 0),
        hw_device_(std::move(hw_device)),
        ctx_(nullptr, ContextFree{&av}),
        packet_(av.packet_alloc(), PacketFree{&av}),
        frame_(av_frame_alloc()),
        sw_frame_(av_frame_alloc()) {}

  // sws_ is created lazily by pack_nv12 through sws_getCachedContext and is freed only here.
  ~AvVideoDecoder() override {
    if (sws_) sws_freeContext(sws_);
  }

  bool allocated() const { return packet_ && frame_ && sw_frame_; }

  VideoCodec codec() const override { return codec_; }

  std::shared_ptr<PictureBuffers> picture_buffers() const override { return buffers_; }

  // Parameter sets are used only for H.264; for AV1 they are ignored. If the VAAPI attempt fails,
  // the device is dropped for the rest of this decoder's life and a software context is tried. On
  // success any earlier context is freed by the move. On a failure ctx_ keeps what it had, which
  // is null on the first call.
  std::expected<void, DecoderError> set_input_type(
      std::uint32_t fps, std::optional<std::span<const std::uint8_t>> param_sets) override {
    std::span<const std::uint8_t> extradata;
    if (param_sets && codec_ == VideoCodec::H264) extradata = *param_sets;
    if (extradata.size() > kMaxParamSetBytes) {
      return std::unexpected(DecoderError{
          fmt::format("decoder SetInputType: parameter sets of {} bytes", extradata.size())});
    }
    auto ctx = open_context(fps, extradata, hw_device_.get());
    if (!ctx && hw_device_) {
      // The hardware path did not open; software decoding from here on.
      hw_device_.reset();
      ctx = open_context(fps, extradata, nullptr);
    }
    if (!ctx) return std::unexpected(ctx.error());
    ctx_ = std::move(*ctx);
    return {};
  }

  // Needs a context opened by set_input_type. The size check keeps the size plus padding within
  // int. The packet is unreferenced whatever send_packet returned, so after NotAccepting the
  // caller must pull frames and then feed the same access unit again.
  std::expected<FeedStatus, DecoderError> feed(std::span<const std::uint8_t> access_unit) override {
    // An empty packet would mean end of stream to libavcodec and stop the decoder for good.
    if (access_unit.empty()) return FeedStatus::Accepted;
    if (access_unit.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
      return std::unexpected(DecoderError{"decoder ProcessInput: access unit too large"});
    }
    // av_new_packet adds libavcodec's zeroed input padding after the bytes.
    if (int err = av_.new_packet(packet_.get(), static_cast<int>(access_unit.size())); err < 0) {
      return std::unexpected(DecoderError{"decoder ProcessInput: " + av_error_text(err)});
    }
    std::memcpy(packet_->data, access_unit.data(), access_unit.size());
    const int err = av_.send_packet(ctx_.get(), packet_.get());
    av_.packet_unref(packet_.get());
    if (err == AVERROR(EAGAIN)) return FeedStatus::NotAccepting;
    if (err < 0)
      return std::unexpected(DecoderError{"decoder ProcessInput: " + av_error_text(err)});
    return FeedStatus::Accepted;
  }

  // EAGAIN means more input is needed and EOF means the decoder has been drained; neither is an
  // error. Both frames are unreferenced before any return, including a packing failure, so the
  // next receive_frame and transfer start from empty frames. The returned frame owns the bytes
  // pack_current wrote and does not keep the AVFrame.
  std::expected<std::optional<DecodedFrame>, DecoderError> pull() override {
    const int err = av_.receive_frame(ctx_.get(), frame_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return std::nullopt;
    if (err < 0) {
      return std::unexpected(DecoderError{"decoder ProcessOutput: " + av_error_text(err)});
    }
    auto packed = pack_current();
    av_frame_unref(frame_.get());
    av_frame_unref(sw_frame_.get());
    if (!packed) return std::unexpected(packed.error());
    return std::optional<DecodedFrame>(std::move(*packed));
  }

 private:
  // Every error return frees the context through ContextPtr, and the extradata with it. Zero size
  // hints leave the size to the stream, and a frame rate that does not fit int is left unset. The
  // context takes its own reference to the device, so dropping hw_device_ later does not pull it
  // from under a context that is still open.
  std::expected<ContextPtr, DecoderError> open_context(std::uint32_t fps,
                                                       std::span<const std::uint8_t> extradata,
                                                       AVBufferRef* hw_device) {
    ContextPtr ctx(av_.alloc_context3(impl_), ContextFree{&av_});
    if (!ctx) return std::unexpected(DecoderError{"decoder ActivateObject: out of memory"});
    ctx->width = static_cast<int>(width_hint_);
    ctx->height = static_cast<int>(height_hint_);
    if (fps > 0 && fps <= INT_MAX) ctx->framerate = AVRational{static_cast<int>(fps), 1};
    apply_low_delay_settings(ctx.get(), width_hint_, height_hint_);
    // We crop ourselves so the visible size follows our even-size rule.
    ctx->apply_cropping = 0;
    if (!extradata.empty()) {
      // av_mallocz zeroes the padding bytes that libavcodec requires after extradata.
      ctx->extradata =
          static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx->extradata) {
        return std::unexpected(DecoderError{"decoder SetInputType: out of memory"});
      }
      std::memcpy(ctx->extradata, extradata.data(), extradata.size());
      ctx->extradata_size = static_cast<int>(extradata.size());
    }
    if (hw_device) {
      ctx->hw_device_ctx = av_buffer_ref(hw_device);
      ctx->get_format = pick_vaapi_format;
    }
    if (int err = av_.open2(ctx.get(), impl_, nullptr); err < 0) {
      return std::unexpected(DecoderError{"decoder SetInputType: " + av_error_text(err)});
    }
    return ctx;
  }

  // A VAAPI surface is first downloaded into sw_frame_ as NV12, and the size is read from
  // whichever frame holds the pixels. Example: a 1920 x 1088 picture with crop_bottom 8 gives the
  // aperture (0, 0, 1920, 1080), then the rectangle 1920 x 1080, then 3,110,400 bytes requested
  // from buffers_.
  std::expected<DecodedFrame, DecoderError> pack_current() {
    AVFrame* picture = frame_.get();
    if (picture->format == AV_PIX_FMT_VAAPI) {
      sw_frame_->format = AV_PIX_FMT_NV12;
      if (int err = av_hwframe_transfer_data(sw_frame_.get(), picture, 0); err < 0) {
        return std::unexpected(DecoderError{"decoder ProcessOutput: " + av_error_text(err)});
      }
      picture = sw_frame_.get();
    }
    if (picture->width <= 0 || picture->height <= 0) {
      return std::unexpected(DecoderError{"decoder ProcessOutput: picture without a size"});
    }
    const auto width = static_cast<std::uint32_t>(picture->width);
    const auto height = static_cast<std::uint32_t>(picture->height);
    // The crop travels on the decoded frame, not on the transferred copy.
    const AVFrame* coded = frame_.get();
    std::optional<Aperture> aperture;
    if (coded->crop_left || coded->crop_right || coded->crop_top || coded->crop_bottom) {
      // size_t fields from the stream; a nonsensical crop turns into a negative size here and
      // is then not used.
      auto clamp = [](std::size_t v) {
        // Capping each crop value at kMaxPictureSide + 1 keeps the int64 subtraction from
        // overflowing while still making an oversized crop come out negative.
        return static_cast<std::int64_t>(std::min<std::size_t>(v, kMaxPictureSide + 1));
      };
      aperture =
          Aperture{clamp(coded->crop_left), clamp(coded->crop_top),
                   std::int64_t{width} - clamp(coded->crop_left) - clamp(coded->crop_right),
                   std::int64_t{height} - clamp(coded->crop_top) - clamp(coded->crop_bottom)};
    }
    PictureView view;
    view.format = static_cast<AVPixelFormat>(picture->format);
    view.width = width;
    view.height = height;
    // NV12 uses only the first two planes, but all four pointers are copied so the swscale path
    // sees the frame's full layout.
    for (int i = 0; i < 4; ++i) {
      view.data[i] = picture->data[i];
      view.linesize[i] = picture->linesize[i];
    }
    const CropRect rect = visible_rect(width, height, choose_crop(width, height, aperture));
    const std::size_t bytes = std::size_t{rect.width} * rect.height * 3 / 2;
    return pack_nv12(view, rect, &sws_, buffers_->take(bytes));
  }

  const AvCodecApi& av_;
  const AVCodec* impl_;
  VideoCodec codec_;
  std::uint32_t width_hint_;
  std::uint32_t height_hint_;
  BufferPtr hw_device_;
  ContextPtr ctx_;
  PacketPtr packet_;
  FramePtr frame_;
  FramePtr sw_frame_;
  SwsContext* sws_ = nullptr;
  std::shared_ptr<PictureBuffers> buffers_ = std::make_shared<PictureBuffers>();
};

// Opens the default VAAPI device. A null result just means the decoder is made without hardware
// and decodes in software.
BufferPtr open_vaapi_device() {
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    return nullptr;
  }
  return BufferPtr(device);
}

}  // namespace

// Each candidate gets its own VAAPI device, for H.264 only. A failed allocation ends the search at
// once, while a failed open moves on to the next candidate. The context is opened with no
// parameter sets; set_input_type may be called again later with them. Because the list is not
// empty, last_error is always set when the loop ends without returning.
std::expected<std::unique_ptr<VideoDecoder>, DecoderError> create_video_decoder(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, VideoCodec codec) {
  auto av = avcodec_api();
  if (!av) return std::unexpected(DecoderError{"no decoder MFT: " + av.error()});
  const auto candidates = candidate_decoders(**av, codec);
  if (candidates.empty()) return std::unexpected(DecoderError{"no decoder MFT"});
  std::optional<DecoderError> last_error;
  for (const AVCodec* impl : candidates) {
    // libdav1d and libaom are software decoders; only h264 can take VAAPI surfaces.
    BufferPtr hw_device = codec == VideoCodec::H264 ? open_vaapi_device() : nullptr;
    auto decoder =
        std::make_unique<AvVideoDecoder>(**av, impl, codec, width, height, std::move(hw_device));
    if (!decoder->allocated()) {
      return std::unexpected(DecoderError{"decoder ActivateObject: out of memory"});
    }
    auto opened = decoder->set_input_type(fps, std::nullopt);
    if (opened) return decoder;
    last_error = opened.error();
  }
  return std::unexpected(*last_error);
}

// Counts the AV1 decoders that this libavcodec both has and can open with default settings. If the
// library cannot be loaded the count is 0. Each context is freed at the end of its iteration.
int count_av1_transforms() {
  auto av = avcodec_api();
  if (!av) return 0;
  int count = 0;
  for (const char* name : kAv1Decoders) {
    const AVCodec* impl = (*av)->find_decoder_by_name(name);
    if (!impl) continue;
    ContextPtr ctx((*av)->alloc_context3(impl), ContextFree{*av});
    if (ctx && (*av)->open2(ctx.get(), impl, nullptr) == 0) ++count;
  }
  return count;
}

}  // namespace quonvel::codec
